#include "MergeOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "ClusterMap.h"
#include "LevelsTestSupport.h"
#include "Run.h"
#include "TestSupport.h"
#include "Threads.h"

using namespace coarsen;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr MergeOrder kOrders[] = {MergeOrder::heavy, MergeOrder::random, MergeOrder::matching,
                                  MergeOrder::clusters};

TEST(MergeOrder, NamesReadBackAndNothingElseIsAnOrder) {
    for (const MergeOrder order : kOrders) {
        EXPECT_EQ(parseMergeOrder(mergeOrderName(order)), order) << mergeOrderName(order);
    }
    for (const char* text : {"", "Heavy", "match", "heavy ", "file.tsv", "cluster"}) {
        EXPECT_EQ(parseMergeOrder(text), std::nullopt) << text;
    }
    for (const Rating rating : {Rating::heavy, Rating::expansion2, Rating::innerOuter, Rating::graclus}) {
        EXPECT_EQ(parseRating(ratingName(rating)), rating) << ratingName(rating);
    }
    for (const char* text : {"", "innerOuter", "inner_outer", "Heavy", "expansion"}) {
        EXPECT_EQ(parseRating(text), std::nullopt) << text;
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
        EXPECT_EQ(idsOf(graph, labelPropagationClusters(graph, {}, Rating::heavy, 0, 0)), c.expected)
            << c.label;
    }
}

TEST(MergeOrder, AGraphWithoutEdgesGivesEmptyLists) {
    const Graph none;
    const Graph loops = graphOf({{1, 1, 1}, {2, 3, 0}});
    for (const Graph* graph : {&none, &loops}) {
        for (const MergeOrder order : kOrders) {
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

// Pairs that are each other's heaviest free neighbour match first, whatever
// the seed; the best pair comes first:
//   10 --0.5-- 20 --0.5-- 30       30 and 40 are each other's heaviest; then
//    \--0.25-- 40 --0.75-- 30       10 and 20 are.
TEST(MergeOrder, MatchingPairsMutuallyHeaviestNeighbours) {
    const Graph graph = graphOf({{10, 20, 0.5}, {20, 30, 0.5}, {10, 40, 0.25}, {40, 30, 0.75}});
    std::set<IdPairs> seen;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        seen.insert(idsOf(graph, heavyEdgeMatching(graph, seed)));
    }
    EXPECT_EQ(seen, (std::set<IdPairs>{{{30, 40}, {10, 20}}}));
}

// Vertex 1 chooses between 2 (weight 1) and 3 (weight 0.6); 3 has no other
// neighbour. In "heavy 2" vertex 2 stands for 4 input vertices; in "busy 2" it
// also has an edge of weight 3 to vertex 4, which weighs 100 and so never fits
// the bound of 10, but makes 2's degree 4.
TEST(MergeOrder, TheRatingDecidesTheMatch) {
    struct Case {
        const char* label;
        bool busy;
        Rating rating;
        IdPairs expected;
    };
    const Case cases[] = {
        {"heavy 2, heavy", false, Rating::heavy, {{1, 2}}},
        {"heavy 2, expansion2", false, Rating::expansion2, {{1, 3}}},
        {"heavy 2, inner-outer", false, Rating::innerOuter, {{1, 2}}},
        {"heavy 2, graclus", false, Rating::graclus, {{1, 2}}},
        {"busy 2, heavy", true, Rating::heavy, {{1, 2}}},
        {"busy 2, expansion2", true, Rating::expansion2, {{1, 2}}},
        {"busy 2, inner-outer", true, Rating::innerOuter, {{1, 3}}},
        {"busy 2, graclus", true, Rating::graclus, {{1, 3}}},
    };
    for (const Case& c : cases) {
        Lines lines = {{1, 2, 1.0}, {1, 3, 0.6}};
        if (c.busy) {
            lines.emplace_back(2, 4, 3.0);
        }
        const Graph graph = graphOf(lines);
        std::vector<std::int64_t> weights(graph.getNumOfIndices(), 1);
        weights[*graph.indexOf(2)] = c.busy ? 1 : 4;
        if (c.busy) {
            weights[*graph.indexOf(4)] = 100;
        }
        EXPECT_EQ(idsOf(graph, ratedMatching(graph, weights, c.rating, 10, 0)), c.expected) << c.label;
    }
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
        for (const MergeOrder order : kOrders) {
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
    EXPECT_EQ(idsOf(graph, heavyEdgeMatching(graph, 0)), (IdPairs{{1, 8}, {6, 7}, {4, 5}, {2, 3}}));
    // Equal weights: the seeded hash of the ids decides.
    Lines even;
    for (int i = 1; i <= 8; ++i) {
        even.emplace_back(i, i % 8 + 1, 0.5);
    }
    const Graph evenRing = graphOf(even);
    EXPECT_EQ(idsOf(evenRing, heavyEdgeMatching(evenRing, 0)), (IdPairs{{6, 7}, {2, 3}, {4, 5}, {1, 8}}));
    EXPECT_EQ(idsOf(evenRing, heavyEdgeMatching(evenRing, 1)), (IdPairs{{3, 4}, {7, 8}, {5, 6}, {1, 2}}));
    // Clusters of at most 3: {6, 7, 8} and {2, 3, 4}, their first entries first.
    EXPECT_EQ(idsOf(evenRing, labelPropagationClusters(evenRing, {}, Rating::heavy, 3, 0)),
              (IdPairs{{6, 7}, {2, 3}, {7, 8}, {3, 4}}));
}

}  // namespace

namespace {

// The weight of each cluster the list makes, contracted with percent 100, and
// how many of its entries contracted.
struct Contracted {
    long long contractions = 0;
    std::vector<std::int64_t> clusterWeights;  // of the clusters of two or more vertices
};

Contracted contractAll(const Graph& graph, const std::vector<MergeEntry>& list,
                       const std::vector<std::int64_t>& weights) {
    RunInputs inputs;
    inputs.graph = std::make_unique<Graph>(graph);
    inputs.initialVertices = vertexIndices(graph);
    inputs.mergeList = list;
    const Coarsening result = computeCoarsening(inputs, 100, 0);
    Contracted contracted;
    contracted.contractions = result.stats.contractions;
    for (Graph::Index u = 0; u < result.graph->getNumOfIndices(); ++u) {
        if (result.graph->isVertex(u) && result.clusters.membersOf(u).size() > 1) {
            std::int64_t sum = 0;
            for (const Graph::Index member : result.clusters.membersOf(u)) {
                sum += weights[member];
            }
            contracted.clusterWeights.push_back(sum);
        }
    }
    return contracted;
}

}  // namespace

// On random graphs of positive weights, with vertex weights from 1 to 3 and
// every rating: each entry of a clusters list joins a new vertex to its
// cluster, so every one contracts, and no cluster outweighs the bound; a
// matching's pairs fit it too.
TEST(MergeOrder, ClustersContractWholeAndStayWithinTheBound) {
    std::mt19937 random(29);
    constexpr Rating kRatings[] = {Rating::heavy, Rating::expansion2, Rating::innerOuter, Rating::graclus};
    for (int round = 0; round < 200; ++round) {
        const Graph graph = graphOf(randomLines(random, 40, 160));
        std::vector<std::int64_t> weights(graph.getNumOfIndices());
        for (std::int64_t& weight : weights) {
            weight = 1 + static_cast<std::int64_t>(random() % 3);
        }
        const double bound = 2 + static_cast<double>(random() % 8);
        const Rating rating = kRatings[round % 4];
        const auto seed = static_cast<std::uint64_t>(round);
        const std::string label = std::string(ratingName(rating)) + ", round " + std::to_string(round);
        for (const bool clusters : {true, false}) {
            const std::vector<MergeEntry> list =
                clusters ? labelPropagationClusters(graph, weights, rating, bound, seed)
                         : ratedMatching(graph, weights, rating, bound, seed);
            const Contracted contracted = contractAll(graph, list, weights);
            EXPECT_EQ(contracted.contractions, static_cast<long long>(list.size())) << label;
            for (const std::int64_t weight : contracted.clusterWeights) {
                EXPECT_LE(static_cast<double>(weight), bound) << label;
            }
        }
    }
}

// A graph large enough to be split among threads: a hub with many leaves on
// top of random edges. Every thread count gives the same lists.
TEST(MergeOrder, TheThreadCountChangesNoList) {
    std::mt19937 random(31);
    Lines lines;
    for (int i = 2; i <= 3000; ++i) {
        lines.emplace_back(1, i, 0.5);
    }
    for (int k = 0; k < 40000; ++k) {
        const int u = 1 + static_cast<int>(random() % 20000);
        const int v = 1 + static_cast<int>(random() % 20000);
        if (u != v) {
            lines.emplace_back(u, v, 0.0625 * static_cast<double>(1 + random() % 16));
        }
    }
    const Graph graph = graphOf(lines);
    std::vector<std::int64_t> weights(graph.getNumOfIndices());
    for (std::size_t i = 0; i < weights.size(); ++i) {
        weights[i] = 1 + static_cast<std::int64_t>(i % 2);
    }
    const auto lists = [&] {
        return std::pair(idsOf(graph, labelPropagationClusters(graph, weights, Rating::expansion2, 12, 3)),
                         idsOf(graph, ratedMatching(graph, weights, Rating::graclus, 12, 3)));
    };
    const ThreadLimit one(1);
    const auto expected = lists();
    EXPECT_GT(expected.first.size(), 10000U);
    for (const int threads : {2, 4, 8}) {
        const ThreadLimit limit(threads);
        EXPECT_EQ(lists(), expected) << threads << " threads";
    }
}

// The same graph in two layouts, each split among threads: loaded, with its
// ids in index order, and built pair by pair in a shuffled order. Rows that
// no order rates or lists sit among the rest: self-loops, pairs of weight
// zero, negative and NaN weights. Vertex weights go by id; edge weights are
// tenths, whose sums round, so that a cluster's degree summed in another
// order changes the lists. Every layout and thread count gives the lists of
// the loaded graph on one thread, long enough for a turn's moves to be fitted
// and applied on threads.
TEST(MergeOrder, NeitherTheLayoutNorTheThreadCountChangesAList) {
    std::mt19937 random(37);
    std::map<std::pair<int, int>, double> weightOf;
    for (int i = 2; i <= 2000; ++i) {
        weightOf[{1, i}] = 0.5;
    }
    constexpr double kOdd[] = {0.0, -1.0, kNaN};
    for (int k = 0; k < 60000; ++k) {
        const int u = 1 + static_cast<int>(random() % 24000);
        const int v = 1 + static_cast<int>(random() % 24000);
        weightOf[{std::min(u, v), std::max(u, v)}] =
            k % 16 == 0 ? kOdd[k / 16 % 3] : 0.1 * static_cast<double>(1 + random() % 4);
    }
    Lines lines;
    for (const auto& [pair, w] : weightOf) {
        lines.emplace_back(pair.first, pair.second, w);
    }
    const Graph loaded = graphOf(lines);
    std::shuffle(lines.begin(), lines.end(), random);
    // A line is both directions; a pair of weight zero is no edge, built
    // without it.
    Graph built;
    for (const auto& [u, v, w] : lines) {
        if (w != 0.0) {
            built.addEdge(u, v, w);
            built.addEdge(v, u, w);
        }
    }
    const auto lists = [](const Graph& graph) {
        std::vector<std::int64_t> weights(graph.getNumOfIndices());
        for (Graph::Index i = 0; i < weights.size(); ++i) {
            weights[i] = 1 + graph.idOf(i) % 3;
        }
        return std::pair(idsOf(graph, labelPropagationClusters(graph, weights, Rating::innerOuter, 24, 5)),
                         idsOf(graph, ratedMatching(graph, weights, Rating::heavy, 24, 5)));
    };
    const auto expected = [&] {
        const ThreadLimit one(1);
        return lists(loaded);
    }();
    EXPECT_GT(expected.first.size(), 12000U);
    struct Case {
        const char* label;
        const Graph& graph;
    };
    for (const Case& c : {Case{"loaded", loaded}, Case{"built", built}}) {
        for (const int threads : {1, 2, 5, 8}) {
            const ThreadLimit limit(threads);
            EXPECT_EQ(lists(c.graph), expected) << c.label << ", " << threads << " threads";
        }
    }
}

// A vertex's ratings are summed in a small hash table of its own or in a
// table over all indices; both give every list, on random graphs with weights
// of every kind (NaN, infinities, zero, negative, ties) and on one with a hub
// and rows that round.
TEST(MergeOrder, EitherTableOfRatingsGivesTheClustersList) {
    std::mt19937 random(41);
    constexpr Rating kRatings[] = {Rating::heavy, Rating::expansion2, Rating::innerOuter, Rating::graclus};
    constexpr int kRandomGraphs = 80;
    std::vector<std::pair<std::string, Lines>> graphs;
    graphs.reserve(kRandomGraphs + 1);
    for (int round = 0; round < kRandomGraphs; ++round) {
        graphs.emplace_back("random graph " + std::to_string(round), randomLinesOfAnyWeight(random, 60, 400));
    }
    Lines hub;
    for (int i = 2; i <= 1500; ++i) {
        hub.emplace_back(1, i, 0.3);
    }
    for (int k = 0; k < 30000; ++k) {
        hub.emplace_back(1 + static_cast<int>(random() % 12000), 1 + static_cast<int>(random() % 12000),
                         0.1 * static_cast<double>(1 + random() % 4));
    }
    graphs.emplace_back("a hub among random edges", hub);
    for (std::size_t g = 0; g < graphs.size(); ++g) {
        const Graph graph = graphOf(graphs[g].second);
        std::vector<std::int64_t> weights(graph.getNumOfIndices());
        for (std::int64_t& weight : weights) {
            weight = 1 + static_cast<std::int64_t>(random() % 3);
        }
        const Rating rating = kRatings[g % 4];
        const double bound = 3 + static_cast<double>(random() % 20);
        const std::vector<MergeEntry> hashed = labelPropagationClusters(graph, weights, rating, bound, g, 0);
        EXPECT_EQ(idsOf(graph, labelPropagationClusters(graph, weights, rating, bound, g, SIZE_MAX)),
                  idsOf(graph, hashed))
            << graphs[g].first << ", " << ratingName(rating);
    }
}
