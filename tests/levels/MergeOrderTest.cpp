#include "MergeOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "LevelsTestSupport.h"
#include "TestSupport.h"

using namespace coarsen;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MergeOrder, NamesReadBackAndNothingElseIsAnOrder) {
    for (const MergeOrder order : {MergeOrder::heavy, MergeOrder::random, MergeOrder::matching}) {
        EXPECT_EQ(parseMergeOrder(mergeOrderName(order)), order) << mergeOrderName(order);
    }
    for (const char* text : {"", "Heavy", "match", "heavy ", "file.tsv"}) {
        EXPECT_EQ(parseMergeOrder(text), std::nullopt) << text;
    }
}

// 1 --0.5-- 2 --2-- 3 --0.5-- 4,  3 --nan-- 5,  4 --(-1)-- 1,  2 -> 2 loop,
// and 7 -> 6 only (6 -> 7 is a back-reference).
TEST(MergeOrder, HeavyListsEveryEdgeOnceHeaviestFirstThenByIds) {
    Graph graph = graphOf({{1, 2, 0.5}, {3, 2, 2}, {3, 4, 0.5}, {3, 5, kNaN}, {4, 1, -1}, {2, 2, 4}});
    graph.addEdge(7, 6, 0.25);
    EXPECT_EQ(idsOf(graph, heavyFirstList(graph)), (IdPairs{{2, 3}, {1, 2}, {3, 4}, {7, 6}, {1, 4}, {3, 5}}));
}

TEST(MergeOrder, AnEdgeOfOneDirectionIsListedInThatDirection) {
    struct Case {
        const char* label;
        int u;
        int v;
        IdPairs expected;
    };
    const Case cases[] = {
        {"from the smaller id", 3, 9, {{3, 9}}},
        {"from the larger id", 9, 3, {{9, 3}}},
        {"negative ids", -1, -8, {{-1, -8}}},
    };
    for (const Case& c : cases) {
        Graph graph;
        graph.addEdge(c.u, c.v, 1.0);
        EXPECT_EQ(idsOf(graph, heavyFirstList(graph)), c.expected) << c.label;
        EXPECT_EQ(idsOf(graph, randomList(graph, 0)), c.expected) << c.label;
        EXPECT_EQ(idsOf(graph, heavyEdgeMatching(graph, 0)), c.expected) << c.label;
    }
}

TEST(MergeOrder, AGraphWithoutEdgesGivesEmptyLists) {
    const Graph none;
    const Graph loops = graphOf({{1, 1, 1}, {2, 3, 0}});
    for (const Graph* graph : {&none, &loops}) {
        for (const MergeOrder order : {MergeOrder::heavy, MergeOrder::random, MergeOrder::matching}) {
            EXPECT_TRUE(makeMergeList(*graph, order, 0).empty()) << mergeOrderName(order);
        }
    }
}

// Every order on random graphs: entries are edges in an accepted direction;
// heavy and random list each edge exactly once; a matching puts each vertex in
// at most one entry and leaves no edge between two unmatched vertices.
TEST(MergeOrder, ListsOnRandomGraphsHoldWhatEachOrderPromises) {
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        const Graph graph = graphOf(randomLines(random, 40, 120));
        std::set<std::pair<int, int>> edges;  // unordered pairs, smaller id first
        for (Graph::Index u = 0; u < graph.getNumOfIndices(); ++u) {
            for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
                const int a = graph.idOf(u);
                const int b = graph.idOf(entry.neighbor);
                if (a != b && (entry.toNeighbor != 0.0 || entry.fromNeighbor != 0.0)) {
                    edges.emplace(std::min(a, b), std::max(a, b));
                }
            }
        }
        const auto unordered = [](const IdPairs& pairs) {
            std::multiset<std::pair<int, int>> result;
            for (const auto& [a, b] : pairs) {
                result.emplace(std::min(a, b), std::max(a, b));
            }
            return result;
        };
        const std::multiset<std::pair<int, int>> everyEdgeOnce(edges.begin(), edges.end());
        const IdPairs heavy = idsOf(graph, heavyFirstList(graph));
        const IdPairs shuffled = idsOf(graph, randomList(graph, static_cast<std::uint64_t>(round)));
        const IdPairs matching = idsOf(graph, heavyEdgeMatching(graph, static_cast<std::uint64_t>(round)));
        EXPECT_EQ(unordered(heavy), everyEdgeOnce) << round;
        EXPECT_EQ(unordered(shuffled), everyEdgeOnce) << round;
        for (const IdPairs* list : {&heavy, &shuffled, &matching}) {
            for (const auto& [a, b] : *list) {
                EXPECT_NE(graph.getAdjacency().at(a).at(b), 0.0) << "entry " << a << " " << b;
            }
        }
        for (std::size_t i = 1; i < heavy.size(); ++i) {
            EXPECT_GE(graph.getAdjacency().at(heavy[i - 1].first).at(heavy[i - 1].second),
                      graph.getAdjacency().at(heavy[i].first).at(heavy[i].second))
                << round;
        }
        std::map<int, int> timesMatched;
        for (const auto& [a, b] : matching) {
            ++timesMatched[a];
            ++timesMatched[b];
            EXPECT_TRUE(edges.count({std::min(a, b), std::max(a, b)}) == 1) << round;
        }
        for (const auto& [vertex, times] : timesMatched) {
            EXPECT_EQ(times, 1) << "vertex " << vertex << " in " << times << " entries, round " << round;
        }
        for (const auto& [a, b] : edges) {
            EXPECT_TRUE(timesMatched.count(a) == 1 || timesMatched.count(b) == 1)
                << "edge " << a << " " << b << " between two unmatched vertices, round " << round;
        }
    }
}

// A vertex takes its heaviest unmatched neighbour, the smaller id among
// equals, whichever vertex the seeded order visits first:
//   10 --0.5-- 20 --0.5-- 30       20 is everyone's heaviest neighbour and
//    \--0.25-- 40 --0.75-- 30       ties between 10 and 30 from its side.
TEST(MergeOrder, MatchingTakesTheHeaviestUnmatchedNeighbour) {
    const Graph graph = graphOf({{10, 20, 0.5}, {20, 30, 0.5}, {10, 40, 0.25}, {40, 30, 0.75}});
    std::set<IdPairs> seen;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        seen.insert(idsOf(graph, heavyEdgeMatching(graph, seed)));
    }
    // Visited first, 10 takes 20 (then 30 takes 40), 20 takes 10 (tie, smaller
    // id), 30 takes 40, and 40 takes 30 (then 10 takes 20).
    EXPECT_EQ(seen, (std::set<IdPairs>{{{10, 20}, {30, 40}}, {{30, 40}, {10, 20}}}));
}

// The same graph built in another order gives the same lists: they depend on
// ids and weights, not on the store's layout.
TEST(MergeOrder, ListsDependOnIdsAndWeightsOnly) {
    std::mt19937 random(23);
    for (int round = 0; round < 50; ++round) {
        Lines lines = randomLines(random, 30, 80);
        // One weight per pair, so that the order of the lines does not matter.
        std::map<std::pair<int, int>, double> weightOf;
        for (auto& [u, v, w] : lines) {
            w = weightOf.try_emplace({std::min(u, v), std::max(u, v)}, w).first->second;
        }
        const Graph loaded = graphOf(lines);
        std::shuffle(lines.begin(), lines.end(), random);
        Graph built;
        for (const auto& [u, v, w] : lines) {
            built.addEdge(u, v, w);
            built.addEdge(v, u, w);
        }
        for (const MergeOrder order : {MergeOrder::heavy, MergeOrder::random, MergeOrder::matching}) {
            EXPECT_EQ(idsOf(built, makeMergeList(built, order, 5)),
                      idsOf(loaded, makeMergeList(loaded, order, 5)))
                << mergeOrderName(order) << ", round " << round;
        }
    }
}

// The seeded orders pinned: the same lists from every standard library and
// every thread count. A change here changes every hierarchy users have made.
TEST(MergeOrder, SeededOrdersArePinned) {
    // A ring 1 .. 8 with weights that all differ.
    Lines ring;
    for (int i = 1; i <= 8; ++i) {
        ring.emplace_back(i, i % 8 + 1, 0.0625 * i);
    }
    const Graph graph = graphOf(ring);
    EXPECT_EQ(idsOf(graph, randomList(graph, 0)),
              (IdPairs{{5, 6}, {7, 8}, {1, 2}, {2, 3}, {4, 5}, {1, 8}, {3, 4}, {6, 7}}));
    EXPECT_EQ(idsOf(graph, randomList(graph, 1)),
              (IdPairs{{5, 6}, {3, 4}, {4, 5}, {1, 8}, {7, 8}, {2, 3}, {6, 7}, {1, 2}}));
    EXPECT_EQ(idsOf(graph, heavyEdgeMatching(graph, 0)), (IdPairs{{6, 7}, {1, 8}, {3, 4}}));
    EXPECT_EQ(idsOf(graph, heavyEdgeMatching(graph, 1)), (IdPairs{{6, 7}, {4, 5}, {2, 3}, {1, 8}}));
}

}  // namespace
