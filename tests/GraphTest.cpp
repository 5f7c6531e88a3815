#include "Contraction.h"
#include "DisjointSets.h"
#include "Graph.h"
#include "MergeList.h"
#include "Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "Threads.h"

#include "MergeKernel.h"
#include "TestSupport.h"

using namespace coarsen;

namespace coarsen {

// Sets the merge kernel's epoch, which 2^31 contractions would take to wrap,
// and its cut-offs; shows the compaction and the marker of weightsBetween.
class GraphInternals {
public:
    static void setEpoch(Graph& graph, std::uint32_t epoch) { graph.kernel().m_epoch = epoch; }
    static void compactArena(Graph& graph) { graph.compactArena(); }
    static void setParallelCutOffs(Graph& graph, std::size_t rescaleSlots, std::size_t compactionSlots) {
        graph.kernel().m_parallelRescaleSlots = rescaleSlots;
        graph.m_parallelCompactionSlots = compactionSlots;
    }
    static Graph::Index markedVertex(const Graph& graph) { return graph.m_marker.vertex; }
    static std::vector<std::size_t> listOffsets(const Graph& graph) {
        std::vector<std::size_t> offsets;
        for (const auto& head : graph.m_heads) {
            offsets.push_back(head.offset);
        }
        return offsets;
    }
};

}  // namespace coarsen

namespace {

// Tells an entry of weight zero from no entry at all. getEdgeWeight returns 0.0 for both.
bool hasEntry(const Graph& graph, int u, int v) {
    const Graph::AdjacencyMap adjacency = graph.getAdjacency();
    const auto found = adjacency.find(u);
    return found != adjacency.end() && found->second.count(v) == 1;
}

class GraphTest : public ::testing::Test {
protected:
    // Each call writes to the same file name. That works because the constructor reads the file
    // before load returns, so several graphs can be alive at once.
    Graph load(const std::string& content) { return Graph(dir.write("graph.tsv", content)); }
    Graph empty() { return load(""); }
    TempDir dir;
};

TEST_F(GraphTest, LoadingStoresEachLineInBothDirections) {
    Graph graph = load("1\t2\t0.5\n2\t3\t1.5\n");
    EXPECT_EQ(
        entriesOf(graph),
        (Entries{
            {{1, 2}, bitsOf(0.5)}, {{2, 1}, bitsOf(0.5)}, {{2, 3}, bitsOf(1.5)}, {{3, 2}, bitsOf(1.5)}}));
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{1, 2, 3}));
    // The counter counts directions, not lines: two lines with two directions each.
    EXPECT_EQ(graph.getNumOfEdges(), 4);
    EXPECT_EQ(graph.getNumOfVertices(), 3);
}

// A default-constructed graph has read no file, so addEdge has to create both the vertices and
// their indices.
TEST_F(GraphTest, AnEmptyGraphHasNoVertexAndGrowsByAddEdge) {
    Graph graph;
    EXPECT_EQ(graph.getNumOfVertices(), 0);
    EXPECT_EQ(graph.getNumOfEdges(), 0);
    EXPECT_EQ(graph.getNumOfIndices(), 0u);
    std::ostringstream out;
    graph.writeToFile(out);
    EXPECT_EQ(out.str(), "");
    // -3 --2-- 8, and 8 -> 8 of weight 1
    graph.addEdge(8, -3, 2.0);
    graph.addEdge(-3, 8, 2.0);
    graph.addEdge(8, 8, 1.0);
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{-3, 8}));
    // The pair counts once per direction and the self-loop once: 2 + 1.
    EXPECT_EQ(graph.getNumOfEdges(), 3);
    EXPECT_EQ(entriesOf(graph), entriesOf(load("8\t-3\t2\n8\t8\t1\n")));
}

// fromEdges against loading a file of the same lines: the same entries, edge
// count, vertices and numbering, and the same written file byte for byte.
TEST_F(GraphTest, FromEdgesEqualsLoadingTheSameLines) {
    struct Case {
        const char* label;
        std::vector<std::tuple<int, int, double>> lines;
    };
    std::vector<Case> cases = {
        {"no line", {}},
        {"one edge", {{1, 2, 0.5}}},
        {"later line wins in either order", {{1, 2, 0.5}, {2, 1, 3}, {1, 2, 0}}},
        {"self-loops and zero weights", {{4, 4, 2}, {4, 5, 0}, {5, 5, 0}}},
        {"sparse and negative ids", {{-2147483647 - 1, 7, 1}, {2147483647, -5, 0.25}, {7, -5, -1}}},
        {"nan and inf",
         {{1, 2, std::numeric_limits<double>::quiet_NaN()}, {2, 3, std::numeric_limits<double>::infinity()}}},
    };
    std::mt19937 random(11);
    const double weights[] = {0.0, 0.5, 2.0, -1.0, 0.25, 1e-05};
    // The generated ids are multiples of 13 shifted by -100, so they have gaps and start negative.
    // With up to 59 lines over 2 to 31 ids, pairs repeat often and the rule that the later line
    // wins is exercised.
    for (int round = 0; round < 40; ++round) {
        Case generated{"random", {}};
        const int range = 2 + static_cast<int>(random() % 30);
        for (int i = static_cast<int>(random() % 60); i > 0; --i) {
            generated.lines.emplace_back(static_cast<int>(random() % range) * 13 - 100,
                                         static_cast<int>(random() % range) * 13 - 100,
                                         weights[random() % std::size(weights)]);
        }
        cases.push_back(generated);
    }
    for (const Case& c : cases) {
        std::vector<int> first;
        std::vector<int> second;
        std::vector<double> weight;
        std::string text;
        for (const auto& [u, v, w] : c.lines) {
            first.push_back(u);
            second.push_back(v);
            weight.push_back(w);
            // Each weight used here has few significant digits, so its text reads back as the very
            // bits that fromEdges receives directly.
            text += std::to_string(u) + "\t" + std::to_string(v) + "\t" + formatWeight(w) + "\n";
        }
        const Graph built = Graph::fromEdges(first, second, weight);
        Graph loaded = load(text);
        EXPECT_EQ(entriesOf(built), entriesOf(loaded)) << c.label;
        EXPECT_EQ(built.getNumOfEdges(), loaded.getNumOfEdges()) << c.label;
        EXPECT_EQ(built.getVertices(), loaded.getVertices()) << c.label;
        // Fatal on a difference, because the loop below asks both graphs for every index of the
        // first.
        ASSERT_EQ(built.getNumOfIndices(), loaded.getNumOfIndices()) << c.label;
        for (Graph::Index i = 0; i < built.getNumOfIndices(); ++i) {
            // Equal numbering matters beyond equal entries: callers address vertices by index, and
            // the order of written lines is compared below as well.
            EXPECT_EQ(built.idOf(i), loaded.idOf(i)) << c.label;
        }
        // built is const, so the writer runs on a copy.
        Graph copy = built;
        std::ostringstream builtText;
        std::ostringstream loadedText;
        copy.writeToFile(builtText);
        loaded.writeToFile(loadedText);
        EXPECT_EQ(builtText.str(), loadedText.str()) << c.label;

        // The same ids as 64-bit integers must give the same graph, down to the written bytes.
        const std::vector<std::int64_t> wideFirst(first.begin(), first.end());
        const std::vector<std::int64_t> wideSecond(second.begin(), second.end());
        Graph wide = Graph::fromEdges(wideFirst, wideSecond, weight);
        EXPECT_EQ(entriesOf(wide), entriesOf(loaded)) << c.label;
        EXPECT_EQ(wide.getNumOfEdges(), loaded.getNumOfEdges()) << c.label;
        std::ostringstream wideText;
        wide.writeToFile(wideText);
        EXPECT_EQ(wideText.str(), loadedText.str()) << c.label;
    }
}

TEST_F(GraphTest, FromEdgesNamesTheFirstLineWithAnIdBeyondInt) {
    const std::vector<double> weights{1.0, 1.0, 1.0};
    const struct {
        std::vector<std::int64_t> first;
        std::vector<std::int64_t> second;
        const char* message;
    } cases[] = {
        {{1, 2147483648LL, 3}, {2, 3, -2147483649LL}, "id '2147483648' on line 2 does not fit in an int"},
        {{1, 2, 3}, {2, 3, -2147483649LL}, "id '-2147483649' on line 3 does not fit in an int"},
    };
    for (const auto& c : cases) {
        try {
            Graph::fromEdges(c.first, c.second, weights);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The first call has a short second array, the second call a short weight array.
TEST_F(GraphTest, FromEdgesRefusesArraysOfDifferentLengths) {
    const std::vector<int> two{1, 2};
    const std::vector<int> one{3};
    const std::vector<double> weights{1.0, 1.0};
    EXPECT_THROW(Graph::fromEdges(two, one, weights), std::invalid_argument);
    EXPECT_THROW(Graph::fromEdges(two, two, std::vector<double>{1.0}), std::invalid_argument);
}

// The view of each list against the copy of the whole graph, on graphs whose
// directions differ and whose pairs have their weights at either end, before
// and after contractions move them.
TEST_F(GraphTest, NeighborsOfReadsBothWeightsOfEveryEntryInPlace) {
    std::mt19937 random(5);
    const double weights[] = {0.0, 1.0, 0.5, 2.0, -1.0, 0.25};
    // Builds two maps for each vertex, one from the view and one from the adjacency copy, each
    // holding the weight to the neighbour and the weight back. Comparing the maps makes the order
    // of slots irrelevant.
    const auto expectViewsMatch = [](const Graph& graph, int round) {
        const Graph::AdjacencyMap adjacency = graph.getAdjacency();
        for (Graph::Index u = 0; u < graph.getNumOfIndices(); ++u) {
            std::map<int, std::pair<std::uint64_t, std::uint64_t>> viewed;
            std::size_t count = 0;
            for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
                ++count;
                viewed[graph.idOf(entry.neighbor)] = {bitsOf(entry.toNeighbor), bitsOf(entry.fromNeighbor)};
            }
            EXPECT_EQ(count, graph.neighborsOf(u).size()) << round;
            // The map keeps one value per neighbour, so a neighbour listed twice would leave it
            // smaller than the count of slots visited.
            EXPECT_EQ(viewed.size(), count) << "a neighbour listed twice, round " << round;
            std::map<int, std::pair<std::uint64_t, std::uint64_t>> copied;
            const auto found = adjacency.find(graph.idOf(u));
            if (found != adjacency.end()) {
                for (const auto& [v, w] : found->second) {
                    // The weight back is found in the neighbour's own map. at() throws if the
                    // reverse key is absent, so a one-sided pair cannot pass unnoticed.
                    copied[v] = {bitsOf(w), bitsOf(adjacency.at(v).at(graph.idOf(u)))};
                }
            }
            EXPECT_EQ(viewed, copied) << "vertex " << graph.idOf(u) << ", round " << round;
        }
    };
    for (int round = 0; round < 300; ++round) {
        const int range = 2 + static_cast<int>(random() % 8);
        std::string content;
        for (int i = static_cast<int>(random() % 20); i >= 0; --i) {
            content += std::to_string(random() % range) + "\t" + std::to_string(random() % range) + "\t" +
                       formatWeight(weights[1 + random() % (std::size(weights) - 1)]) + "\n";
        }
        Graph graph = load(content);
        for (int i = static_cast<int>(random() % 8); i > 0; --i) {
            const int u = static_cast<int>(random() % range);
            const int v = static_cast<int>(random() % range);
            if (random() % 3 == 0) {
                graph.deleteEdge(u, v);
            } else {
                graph.addEdge(u, v, weights[random() % std::size(weights)]);
            }
        }
        expectViewsMatch(graph, round);
        const auto a = graph.indexOf(static_cast<int>(random() % range));
        const auto b = graph.indexOf(static_cast<int>(random() % range));
        // An id that no line or operation named has no index, and one index cannot be both ends of
        // a merge. Both ends must also still be vertices.
        if (a && b && *a != *b && graph.isVertex(*a) && graph.isVertex(*b)) {
            const Graph::PairWeights pair = graph.weightsBetween(*a, *b);
            // The first argument is absorbed and the second survives. The weights were read from a
            // to b, so the survivor is the rule's first vertex.
            graph.mergeInto(*b, *a, CombinationRule{pair.forward, pair.backward, true, 0.0});
            expectViewsMatch(graph, round);
        }
    }
}

// A buildGraph call raises the counter when the entry it writes held zero or did not exist,
// whatever weight it writes. Two calls with weight 0 therefore count 2, while writing 3 and then 5
// counts 1. In the case with both orders, the first two calls each meet a zero entry and the last
// two overwrite edges, which gives 2.
TEST_F(GraphTest, BuildGraphCountsWritesIntoZeroEntries) {
    struct Case {
        const char* label;
        std::vector<std::tuple<int, int, double>> calls;
        Entries entries;
        int edges;
        std::unordered_set<int> vertices;
    };
    const Case cases[] = {
        {"one direction leaves a back-reference",
         {{1, 2, 3.0}},
         {{{1, 2}, bitsOf(3.0)}, {{2, 1}, bitsOf(0.0)}},
         1,
         {1, 2}},
        {"repeat overwrites",
         {{1, 2, 3.0}, {1, 2, 5.0}},
         {{{1, 2}, bitsOf(5.0)}, {{2, 1}, bitsOf(0.0)}},
         1,
         {1, 2}},
        {"zero weight counts each time",
         {{1, 2, 0.0}, {1, 2, 0.0}},
         {{{1, 2}, bitsOf(0.0)}, {{2, 1}, bitsOf(0.0)}},
         2,
         {1, 2}},
        {"line pair in both orders keeps the later weight",
         {{1, 2, 0.5}, {2, 1, 0.5}, {2, 1, 0.8}, {1, 2, 0.8}},
         {{{1, 2}, bitsOf(0.8)}, {{2, 1}, bitsOf(0.8)}},
         2,
         {1, 2}},
        {"self-loop is one entry", {{4, 4, 2.0}, {4, 4, 2.0}}, {{{4, 4}, bitsOf(2.0)}}, 1, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Graph graph = empty();
        for (const auto& [u, v, w] : c.calls) {
            graph.buildGraph(u, v, w);
        }
        EXPECT_EQ(entriesOf(graph), c.entries);
        EXPECT_EQ(graph.getNumOfEdges(), c.edges);
        EXPECT_EQ(graph.getVertices(), c.vertices);
        // The self-loop case has no vertex 2, where the answer must be 0.0. The stored bits are
        // turned back into a double for the comparison.
        EXPECT_EQ(graph.getEdgeWeight(2, 1),
                  c.entries.count({2, 1}) ? std::bit_cast<double>(c.entries.at({2, 1})) : 0.0);
    }
}

TEST_F(GraphTest, GetEdgeWeightCreatesNothing) {
    Graph graph = load("1\t2\t0.5\n");
    const Entries before = entriesOf(graph);
    EXPECT_EQ(graph.getEdgeWeight(7, 1), 0.0);
    EXPECT_EQ(graph.getEdgeWeight(1, 7), 0.0);
    EXPECT_EQ(graph.getEdgeWeight(1, 2), 0.5);
    EXPECT_EQ(entriesOf(graph), before);
    // Vertices 1 and 2 have a map each. A lookup that inserted what it did not find would show
    // here as a third one.
    EXPECT_EQ(graph.getAdjacency().size(), 2u);
}

// An entry can vanish only together with its reverse. Deleting 1->2 while 2->1 is an edge sets it
// to zero, and the counter goes from 2 to 1. Deleting 2->1 then leaves no edge either way, so both
// entries go, and their maps with them.
TEST_F(GraphTest, DeleteEdgeTurnsADirectionIntoABackReferenceThenRemovesBoth) {
    Graph graph = load("1\t2\t0.5\n");
    graph.deleteEdge(1, 2);
    EXPECT_EQ(entriesOf(graph), (Entries{{{1, 2}, bitsOf(0.0)}, {{2, 1}, bitsOf(0.5)}}));
    EXPECT_EQ(graph.getNumOfEdges(), 1);
    graph.deleteEdge(1, 2);  // a back-reference: nothing changes
    EXPECT_EQ(graph.getNumOfEdges(), 1);
    EXPECT_TRUE(hasEntry(graph, 1, 2));
    graph.deleteEdge(2, 1);
    EXPECT_TRUE(graph.getAdjacency().empty());
    EXPECT_EQ(graph.getNumOfEdges(), 0);
    // Vertices outlive their last entry; only deleteVertex removes them.
    EXPECT_EQ(graph.getNumOfVertices(), 2);
    graph.deleteEdge(5, 6);  // no entry at all
    EXPECT_EQ(graph.getNumOfEdges(), 0);
}

// Once the pair 1, 2 has lost both edges it goes entirely. Vertex 1 keeps its map for the sake of
// 3, while 2 is left without one.
TEST_F(GraphTest, DeleteEdgeKeepsMapsThatHoldOtherEntries) {
    Graph graph = load("1\t2\t0.5\n1\t3\t0.5\n");
    graph.deleteEdge(2, 1);
    graph.deleteEdge(1, 2);
    EXPECT_EQ(entriesOf(graph), (Entries{{{1, 3}, bitsOf(0.5)}, {{3, 1}, bitsOf(0.5)}}));
    EXPECT_EQ(graph.getNumOfEdges(), 2);
    expectInvariants(graph);
}

// A self-loop is its own reverse, so it does not follow the rule for pairs: its entry stays, with
// weight zero. The second call finds no edge and must not push the counter below zero.
TEST_F(GraphTest, DeleteEdgeOnASelfLoopLeavesItsEntryAtZero) {
    Graph graph = load("4\t4\t2\n");
    graph.deleteEdge(4, 4);
    EXPECT_EQ(entriesOf(graph), (Entries{{{4, 4}, bitsOf(0.0)}}));
    EXPECT_EQ(graph.getNumOfEdges(), 0);
    graph.deleteEdge(4, 4);
    EXPECT_EQ(graph.getNumOfEdges(), 0);
}

TEST_F(GraphTest, AddEdgeMakesMissingVerticesAndLeavesAnExistingReverseAlone) {
    Graph graph = load("1\t2\t0.5\n");
    graph.addEdge(1, 3, 2.0);
    EXPECT_EQ(graph.getEdgeWeight(1, 3), 2.0);
    EXPECT_TRUE(hasEntry(graph, 3, 1));
    EXPECT_EQ(graph.getEdgeWeight(3, 1), 0.0);
    // Two directions come from the file and one from addEdge; the back-reference 3->1 does not
    // count.
    EXPECT_EQ(graph.getNumOfEdges(), 3);
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{1, 2, 3}));
    EXPECT_EQ(graph.getNumOfVertices(), 3);

    graph.addEdge(1, 2, 7.0);
    EXPECT_EQ(graph.getEdgeWeight(1, 2), 7.0);
    EXPECT_EQ(graph.getEdgeWeight(2, 1), 0.5);
    // Overwriting an edge leaves the counter alone.
    EXPECT_EQ(graph.getNumOfEdges(), 3);
    expectInvariants(graph);
}

TEST_F(GraphTest, GetVerticesIsACopy) {
    Graph graph = load("1\t2\t0.5\n");
    // Taken before the deletion below; a reference into the store would lose vertex 1 along with
    // it.
    const std::unordered_set<int> vertices = graph.getVertices();
    graph.deleteVertex(1);
    EXPECT_EQ(vertices, (std::unordered_set<int>{1, 2}));
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{2}));
}

// Triangle 1 --a-- 2 --b-- 3 --c-- 1, every edge in both directions.
constexpr const char* kTriangle = "1\t2\t0.5\n2\t3\t0.25\n1\t3\t0.75\n";

TEST_F(GraphTest, NeighbourQueriesAccumulateIntoTheCallersContainers) {
    Graph graph = load(kTriangle);
    std::list<int> list{9};
    graph.getNeighborVertices(1, &list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.front(), 9);
    // The element held before stays at the front. The rest is compared without order, as the query
    // promises none.
    EXPECT_EQ(std::multiset<int>(std::next(list.begin()), list.end()), (std::multiset<int>{2, 3}));
    std::unordered_set<int> set{7};
    graph.getAllNeighborVerticesAsSet(1, &set);
    EXPECT_EQ(set, (std::unordered_set<int>{7, 2, 3}));

    // 2->1 is still an edge, so 1->2 stays as a back-reference: the list of edge targets drops 2,
    // the full set keeps it.
    graph.deleteEdge(1, 2);
    std::list<int> out;
    graph.getNeighborVertices(1, &out);
    EXPECT_EQ(out, (std::list<int>{3}));
    std::unordered_set<int> all;
    graph.getAllNeighborVerticesAsSet(1, &all);
    EXPECT_EQ(all, (std::unordered_set<int>{2, 3}));

    std::list<int> none{5};
    // An id the graph never saw adds nothing and leaves the containers as they were.
    graph.getNeighborVertices(42, &none);
    graph.getAllNeighborVerticesAsSet(42, &all);
    EXPECT_EQ(none, (std::list<int>{5}));
    EXPECT_EQ(all, (std::unordered_set<int>{2, 3}));
}

// addEdge(1, 4) writes a single direction. Seen from 4 the entry is a back-reference, which only
// the full set reports; seen from 1 it is an edge like the others.
TEST_F(GraphTest, BackReferencesAreNeighboursOnlyForTheFullSet) {
    Graph graph = load(kTriangle);
    graph.addEdge(1, 4, 2.0);
    std::list<int> outOf4;
    graph.getNeighborVertices(4, &outOf4);
    EXPECT_TRUE(outOf4.empty());
    std::unordered_set<int> all;
    graph.getAllNeighborVerticesAsSet(4, &all);
    EXPECT_EQ(all, (std::unordered_set<int>{1}));
    std::list<int> outOf1;
    graph.getNeighborVertices(1, &outOf1);
    EXPECT_EQ(std::multiset<int>(outOf1.begin(), outOf1.end()), (std::multiset<int>{2, 3, 4}));
}

TEST_F(GraphTest, DeleteVertexRemovesEveryEntryThatNamesIt) {
    Graph graph = load(kTriangle);
    graph.deleteVertex(2);
    EXPECT_EQ(entriesOf(graph), (Entries{{{1, 3}, bitsOf(0.75)}, {{3, 1}, bitsOf(0.75)}}));
    // The triangle counts 6 directions, and vertex 2 takes part in 4 of them.
    EXPECT_EQ(graph.getNumOfEdges(), 2);
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{1, 3}));
    EXPECT_EQ(graph.getNumOfVertices(), 2);
}

// The counter must fall by the number of entries with a weight, not by the number of entries. Both
// cases remove two entries, but where 2->1 is a back-reference only one of them counts.
TEST_F(GraphTest, DeleteVertexCounterFollowsTheRemovedWeights) {
    struct Case {
        const char* label;
        bool reverseIsEdge;
        int expectedDrop;
    };
    for (const Case c : {Case{"both directions", true, 2}, Case{"reverse is a back-reference", false, 1}}) {
        SCOPED_TRACE(c.label);
        Graph graph = load("1\t2\t0.5\n");
        if (!c.reverseIsEdge) {
            graph.deleteEdge(2, 1);
        }
        // Read after the optional deletion above, so that the drop measures deleteVertex alone.
        const long long before = graph.getNumOfEdges();
        graph.deleteVertex(1);
        EXPECT_EQ(before - graph.getNumOfEdges(), c.expectedDrop);
        // 2's only entry named 1: its map goes, the id stays a vertex.
        EXPECT_TRUE(graph.getAdjacency().empty());
        EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{2}));
    }
}

TEST_F(GraphTest, DeleteVertexWithASelfLoopIsSafeAndCountsItOnce) {
    Graph graph = load("1\t1\t2\n1\t2\t0.5\n1\t3\t0.5\n3\t3\t1\n");
    // The self-loops 1-1 and 3-3 count once each, the pairs 1-2 and 1-3 twice each.
    EXPECT_EQ(graph.getNumOfEdges(), 6);
    graph.deleteVertex(1);
    EXPECT_EQ(entriesOf(graph), (Entries{{{3, 3}, bitsOf(1.0)}}));
    // Deleting vertex 1 takes 1 + 2 + 2 = 5 off the 6. Taking its self-loop off twice would give 0
    // here.
    EXPECT_EQ(graph.getNumOfEdges(), 1);
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{2, 3}));
    graph.deleteVertex(3);  // only a self-loop left
    EXPECT_TRUE(graph.getAdjacency().empty());
    EXPECT_EQ(graph.getNumOfEdges(), 0);
}

// After the two deletions vertex 1 has no map, so there is no neighbour to visit and only the
// vertex set changes. An unknown id changes nothing.
TEST_F(GraphTest, DeleteVertexWithoutEntries) {
    Graph graph = load("1\t2\t0.5\n");
    graph.deleteEdge(1, 2);
    graph.deleteEdge(2, 1);
    graph.deleteVertex(1);
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{2}));
    graph.deleteVertex(99);
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{2}));
    EXPECT_EQ(graph.getNumOfEdges(), 0);
}

TEST_F(GraphTest, FileLevelLoadingRules) {
    // Empty and comment lines are skipped and make no vertex.
    EXPECT_EQ(load("# c\n1\t2\t0.5\n\n \t\n% m\n").getVertices(), (std::unordered_set<int>{1, 2}));
    // A header of words reads as 0 0 0: vertex 0 with a zero self entry, never written.
    Graph graph = load("1\t2\t0.5\n\n2\t3\t0\r\nu\tv\tw");
    EXPECT_EQ(graph.getVertices(), (std::unordered_set<int>{0, 1, 2, 3}));
    // The carriage return that follows the weight does not disturb its reading.
    EXPECT_EQ(graph.getEdgeWeight(2, 3), 0.0);
    EXPECT_TRUE(hasEntry(graph, 0, 0));
    std::ostringstream out;
    graph.writeToFile(out);
    // The pair 2, 3 and the self entry of vertex 0 have weight zero, which leaves one pair to
    // write.
    EXPECT_EQ(linesOf(out.str()), (std::multiset<std::string>{"1\t2\t0.5", "2\t1\t0.5"}));
}

// Loading splits its work by the data: one thread and several build the same
// store, down to the order in which it writes its lines. Hubs (vertex 0 and a
// sparse id), repeated pairs in both orders, self-loops, and ids dense or
// spread out, so that both ways of numbering ids run.
TEST_F(GraphTest, LoadingBuildsTheSameStoreOnAnyNumberOfThreads) {
    std::mt19937_64 random(4242);
    // The spread must keep ids within an int: the largest, 7777 * 100000, is 777,700,000.
    for (const int spread : {1, 100000}) {
        SCOPED_TRACE(spread);
        std::string content;
        for (int i = 0; i < 120000; ++i) {
            const auto pick = random() % 10;
            // Six lines in ten start at vertex 0 and one in ten at id 7777 * spread. That id lies
            // above the range the other ends are drawn from, so it meets itself only through the
            // self-loops of the next line.
            const int u =
                pick < 6 ? 0 : (pick < 7 ? 7777 * spread : static_cast<int>(random() % 5000) * spread);
            const int v = random() % 50 == 0 ? u : static_cast<int>(random() % 5000) * spread;
            // Weights 0 to 3, so a repeated pair can turn an edge into a zero entry or back, and
            // the outcome depends on which line is applied last.
            const int weight = static_cast<int>(random() % 4);
            content += std::to_string(u) + "\t" + std::to_string(v) + "\t" + std::to_string(weight) + "\n";
        }
        const std::string path = dir.write("big.tsv", content);
        std::string written[2];
        long long edges[2] = {};
        Entries entries[2];
        const int threads[2] = {1, 4};
        for (int k = 0; k < 2; ++k) {
            // The limit holds until the end of the loop body, so it covers loading and writing
            // alike.
            const ThreadLimit limit(threads[k]);
            const Graph graph(path);
            edges[k] = graph.getNumOfEdges();
            entries[k] = entriesOf(graph);
            std::ostringstream out;
            Graph copy = graph;
            copy.writeToFile(out);
            written[k] = out.str();
        }
        EXPECT_EQ(edges[0], edges[1]);
        EXPECT_EQ(entries[0], entries[1]);
        // Stricter than the comparison of entries: the text also fixes the order of lists and of
        // the slots within them.
        EXPECT_EQ(written[0], written[1]);
        // Two empty texts would be equal as well, so this rules out a pass without any output.
        EXPECT_FALSE(written[0].empty());
    }
}

// Ids are any int: a negative one, and one beyond the number of vertices,
// stay as they are, each with one dense index.
TEST_F(GraphTest, IdsNeedBeNeitherPositiveNorDense) {
    struct Case {
        const char* file;
        std::unordered_set<int> vertices;
        std::multiset<std::string> written;
    };
    const Case cases[] = {
        {"negative_id.tsv", {-1, 1, 2}, {"1\t2\t0.5", "2\t1\t0.5", "-1\t2\t1", "2\t-1\t1"}},
        {"id_beyond_count.tsv", {1, 2, 4}, {"1\t2\t0.5", "2\t1\t0.5", "2\t4\t1", "4\t2\t1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Graph graph(dataFile(c.file));
        EXPECT_EQ(graph.getVertices(), c.vertices);
        // Exactly one index per vertex: the gap between 2 and 4, or an id below zero, costs none.
        EXPECT_EQ(graph.getNumOfIndices(), c.vertices.size());
        std::ostringstream out;
        graph.writeToFile(out);
        EXPECT_EQ(linesOf(out.str()), c.written);
    }
}

TEST_F(GraphTest, ALaterZeroWeightLineRemovesAPairFromTheOutput) {
    Graph graph = load("1\t2\t0.5\n2\t1\t0\n");
    std::ostringstream out;
    graph.writeToFile(out);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(hasEntry(graph, 1, 2));
}

TEST_F(GraphTest, MissingFileIsReportedAndNotPrinted) {
    testing::internal::CaptureStdout();
    EdgeFileReport report;
    Graph graph(dir.path("missing.txt"), &report);
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(report.opened);
    EXPECT_EQ(report.openError, ENOENT);
    EXPECT_TRUE(graph.getAdjacency().empty());
    EXPECT_EQ(graph.getNumOfVertices(), 0);
}

// -0.0 compares equal to zero and is skipped, while NaN differs from zero and is written. The
// self-loop 7 is one entry and gives one line, with 1e6 spelled 1e+06.
TEST_F(GraphTest, WriteToFileSkipsZeroWeightsAndWritesNegativeAndNaN) {
    Graph graph = load("1\t2\t-0.0\n3\t4\t-2.5\n5\t6\tnan\n7\t7\t1e6\n");
    std::ostringstream out;
    graph.writeToFile(out);
    EXPECT_EQ(linesOf(out.str()), (std::multiset<std::string>{"3\t4\t-2.5", "4\t3\t-2.5", "5\t6\tnan",
                                                              "6\t5\tnan", "7\t7\t1e+06"}));
}

// The rows of getEdgeLines, formatted, are the writer's lines in the writer's
// order: zero, negative and NaN weights, a self-loop, a one-way entry, and a
// merged pair whose two directions differ.
TEST_F(GraphTest, EdgeLinesAreTheWrittenLinesInTheirOrder) {
    Graph graph = load(
        "1\t2\t-0.0\n3\t4\t-2.5\n5\t6\tnan\n7\t7\t1e6\n-8\t3\t0.25\n10\t11\t3\n11\t12\t0.5\n"
        "10\t12\t1\n");
    graph.addEdge(6, 9, 2.0);
    // The file gave both directions between 10 and 12 the weight 1; this changes only 12->10, so
    // the two ends differ before the merge.
    graph.addEdge(12, 10, 4.0);
    graph.mergeInto(*graph.indexOf(11), *graph.indexOf(10), CombinationRule{3.0, 3.0, true, 0.0});
    std::ostringstream out;
    graph.writeToFile(out);
    const Graph::EdgeLines lines = graph.getEdgeLines();
    // The three arrays run in parallel, one position per row, so their lengths have to agree
    // before the loop indexes them together.
    ASSERT_EQ(lines.second.size(), lines.first.size());
    ASSERT_EQ(lines.weight.size(), lines.first.size());
    std::string rows;
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
        rows += std::to_string(lines.first[i]) + "\t" + std::to_string(lines.second[i]) + "\t" +
                formatWeight(lines.weight[i]) + "\n";
    }
    EXPECT_EQ(rows, out.str());
    // Two rows each for 3-4, 5-6 and -8-3, one each for 7-7 and 6->9, and two for 10-12, the only
    // pair of the merged vertices left. The pair 1-2 has weight -0 and gives none.
    EXPECT_EQ(lines.first.size(), 10U) << out.str();
}

TEST_F(GraphTest, ACoarseGraphFileReadsBackAsTheSameGraph) {
    Graph graph = load("1\t2\t0.1234567\n2\t3\t1.5\n");
    graph.addEdge(3, 4, 2.0);  // one direction only
    std::ostringstream out;
    graph.writeToFile(out);
    Graph reread = load(out.str());
    // Two things change on the way through a file. Weights keep six significant digits, so
    // 0.1234567 returns as 0.123457. A line always stands for both directions, so the one-way edge
    // 3->4 gains its reverse.
    EXPECT_EQ(entriesOf(reread), (Entries{{{1, 2}, bitsOf(0.123457)},
                                          {{2, 1}, bitsOf(0.123457)},
                                          {{2, 3}, bitsOf(1.5)},
                                          {{3, 2}, bitsOf(1.5)},
                                          {{3, 4}, bitsOf(2.0)},
                                          {{4, 3}, bitsOf(2.0)}}));
}

// The whole-file load must end in exactly the state of per-line buildGraph calls.
TEST_F(GraphTest, BulkLoadingEqualsPerLineBuildGraphCalls) {
    std::mt19937 random(42);
    const double specials[] = {
        0.0,   -0.0, -1.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        1e-310};
    for (int round = 0; round < 300; ++round) {
        // Every fifth round multiplies the ids by 100000007. They stay below 12 before that, so
        // the largest is 1,100,000,077 and fits an int.
        const bool sparse = round % 5 == 0;
        const int idRange = 1 + static_cast<int>(random() % 12);
        const int numLines = static_cast<int>(random() % 40);
        std::string content;
        std::vector<std::tuple<int, int, double>> lines;
        for (int i = 0; i < numLines; ++i) {
            // Every third round moves the first ids down by 2, which brings in negative ids and
            // vertices that appear at one end only.
            int u = static_cast<int>(random() % idRange) - (round % 3 == 0 ? 2 : 0);
            int v = random() % 4 == 0 ? u : static_cast<int>(random() % idRange);
            if (sparse) {
                u *= 100000007;
                v *= 100000007;
            }
            const double w = random() % 3 == 0 ? specials[random() % std::size(specials)]
                                               : static_cast<double>(random() % 100) / 8.0;
            lines.emplace_back(u, v, w);
            content += std::to_string(u) + "\t" + std::to_string(v) + "\t" + formatWeight(w) + "\n";
        }
        Graph bulk = load(content);
        Graph perLine = empty();
        for (const auto& [u, v, w] : lines) {
            // The weight passes through text here as it does in the file, so both graphs get the
            // same bits even where formatting alters a value. The call with the ends swapped
            // completes what one file line does.
            perLine.buildGraph(u, v, parseWeight(formatWeight(w)));
            perLine.buildGraph(v, u, parseWeight(formatWeight(w)));
        }
        SCOPED_TRACE(content);
        ASSERT_EQ(entriesOf(bulk), entriesOf(perLine));
        ASSERT_EQ(bulk.getVertices(), perLine.getVertices());
        ASSERT_EQ(bulk.getNumOfEdges(), perLine.getNumOfEdges());
        expectInvariants(bulk);
    }
}

TEST_F(GraphTest, InitializeOnALoadedGraphAddsToIt) {
    Graph graph = load("1\t2\t0.5\n");
    graph.initialize(dir.write("more.tsv", "2\t3\t1\n1\t2\t0\n"));
    EXPECT_EQ(
        entriesOf(graph),
        (Entries{
            {{1, 2}, bitsOf(0.0)}, {{2, 1}, bitsOf(0.0)}, {{2, 3}, bitsOf(1.0)}, {{3, 2}, bitsOf(1.0)}}));
    // Two from the first file and two from the second. Overwriting the pair 1, 2 with zero does
    // not lower the counter, so it stands above the two entries that still have a weight.
    EXPECT_EQ(graph.getNumOfEdges(), 4);
}

// mergeInto against the operation sequence it stands for, on random graphs
// whose directions differ and that hold back-references, zeros, -0 and NaN.
void mergeByOperations(Graph& graph, int absorbed, int survivor, const CombinationRule& rule) {
    // A set of its own, collected from both vertices before anything changes: a shared neighbour
    // is handled once, and the edits below cannot disturb the loop. It includes neighbours linked
    // by back-references alone.
    std::unordered_set<int> neighbors;
    graph.getAllNeighborVerticesAsSet(absorbed, &neighbors);
    graph.getAllNeighborVerticesAsSet(survivor, &neighbors);
    for (const int x : neighbors) {
        // The pair itself and any self-loops are not relinked.
        if (x == absorbed || x == survivor) {
            continue;
        }
        // All four weights are read before the deletions, which would turn them into zeros.
        const PairLinks links{graph.getEdgeWeight(absorbed, x), graph.getEdgeWeight(x, absorbed),
                              graph.getEdgeWeight(survivor, x), graph.getEdgeWeight(x, survivor)};
        const Relink result = combine(rule, links);
        graph.deleteEdge(absorbed, x);
        graph.deleteEdge(x, absorbed);
        graph.deleteEdge(survivor, x);
        graph.deleteEdge(x, survivor);
        // The two directions are decided separately. When only one is kept, addEdge creates the
        // other as a back-reference.
        if (result.keepTo) {
            graph.addEdge(x, survivor, result.toSurvivor);
        }
        if (result.keepFrom) {
            graph.addEdge(survivor, x, result.fromSurvivor);
        }
    }
    // This also removes the entry between the pair and a self-loop of the absorbed vertex, both
    // skipped by the loop.
    graph.deleteVertex(absorbed);
}

TEST_F(GraphTest, MergeIntoEqualsTheOperationSequence) {
    std::mt19937 random(7);
    const double weights[] = {0.0,
                              0.0,
                              1.0,
                              0.5,
                              2.0,
                              -1.0,
                              0.25,
                              -0.0,
                              1e-310,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    const double thresholds[] = {-1.0, 0.0, 0.5, 1.0};
    for (int round = 0; round < 3000; ++round) {
        // Sparse, negative ids, so that indices and ids differ.
        const int range = 2 + static_cast<int>(random() % 9);
        // Maps 0, 1, 2 to -20, -13, -6, so an id mistaken for an index would soon give a wrong
        // result.
        auto idOf = [](unsigned r) { return static_cast<int>(r) * 7 - 20; };
        std::string content;
        for (int i = static_cast<int>(random() % 25); i >= 0; --i) {
            content += std::to_string(idOf(random() % range)) + "\t" +
                       std::to_string(idOf(random() % range)) + "\t" +
                       formatWeight(weights[random() % std::size(weights)]) + "\n";
        }
        Graph fast = load(content);
        Graph reference = load(content);
        for (int i = static_cast<int>(random() % 10); i > 0; --i) {
            // The range is one wider than the one for file lines, so an operation can name an id
            // that no line has and create a vertex late.
            const int u = idOf(random() % (range + 1));
            const int v = idOf(random() % (range + 1));
            if (random() % 2 == 0) {
                const double w = weights[random() % std::size(weights)];
                fast.addEdge(u, v, w);
                reference.addEdge(u, v, w);
            } else {
                fast.deleteEdge(u, v);
                reference.deleteEdge(u, v);
            }
        }
        std::vector<std::pair<int, int>> linked;
        for (const auto& [u, neighbors] : fast.getAdjacency()) {
            for (const auto& [v, w] : neighbors) {
                // A vertex cannot be merged into itself, so self-loops are no candidates.
                if (u != v) {
                    linked.emplace_back(u, v);
                }
            }
        }
        if (linked.empty()) {
            continue;
        }
        // Sorting makes the random pick below independent of the order in which the adjacency copy
        // yields its entries.
        std::sort(linked.begin(), linked.end());
        // A few merges in a row, so that ownership and slot order have moved.
        for (int merge = 0; merge < 3 && !linked.empty(); ++merge) {
            const auto [absorbed, survivor] = linked[random() % linked.size()];
            // The rule's weights are drawn freely and need not be those between the pair, which
            // reaches combinations such as zero or NaN that a contraction would seldom read.
            const CombinationRule rule{weights[random() % std::size(weights)],
                                       weights[random() % std::size(weights)], random() % 2 == 0,
                                       thresholds[random() % std::size(thresholds)]};
            fast.mergeInto(*fast.indexOf(absorbed), *fast.indexOf(survivor), rule);
            mergeByOperations(reference, absorbed, survivor, rule);
            SCOPED_TRACE(content + "merge " + std::to_string(absorbed) + " into " + std::to_string(survivor));
            // Fatal, since further merges on graphs that already differ would only bury the first
            // difference.
            ASSERT_EQ(entriesOf(fast), entriesOf(reference));
            ASSERT_EQ(fast.getNumOfEdges(), reference.getNumOfEdges());
            ASSERT_EQ(fast.getVertices(), reference.getVertices());
            expectInvariants(fast);
            // The merge removed a vertex and may have dropped or created links, so the old
            // candidates could name ids without entries.
            linked.clear();
            for (const auto& [u, neighbors] : fast.getAdjacency()) {
                for (const auto& [v, w] : neighbors) {
                    if (u != v) {
                        linked.emplace_back(u, v);
                    }
                }
            }
            std::sort(linked.begin(), linked.end());
        }
    }
}

// A survivor that absorbs one vertex after another is the last list in the
// arena from the second merge on, and grows where it lies.
TEST_F(GraphTest, ASurvivorLastInTheArenaGrowsInPlace) {
    constexpr int kSurvivor = 0;
    constexpr int kAbsorbed = 8;
    constexpr int kLeavesEach = 9;
    std::string content;
    for (int a = 1; a <= kAbsorbed; ++a) {
        content += "0\t" + std::to_string(a) + "\t0.5\n";
        for (int leaf = 0; leaf < kLeavesEach; ++leaf) {
            // Each absorbed vertex brings leaves of its own and one it shares
            // with the one before.
            const int id = leaf == 0 ? 1000 + a - 1 : 100 * a + leaf;
            content += std::to_string(a) + "\t" + std::to_string(id) + "\t" + std::to_string(a + leaf) + "\n";
        }
    }
    Graph fast = load(content);
    Graph reference = load(content);
    const Graph::Index survivor = *fast.indexOf(kSurvivor);
    int grewInPlace = 0;
    for (int a = 1; a <= kAbsorbed; ++a) {
        // Offset and size are taken before the merge. A list that is longer afterwards but starts
        // at the same offset has grown where it lay.
        const std::size_t offsetBefore = GraphInternals::listOffsets(fast)[survivor];
        const std::size_t sizeBefore = fast.neighborsOf(survivor).size();
        const Graph::PairWeights pair = fast.weightsBetween(survivor, *fast.indexOf(a));
        // The weights were read from the survivor to the absorbed vertex, hence true for the
        // survivor being first.
        const CombinationRule rule{pair.forward, pair.backward, true, 0.0};
        fast.mergeInto(*fast.indexOf(a), survivor, rule);
        mergeByOperations(reference, a, kSurvivor, rule);
        SCOPED_TRACE(a);
        ASSERT_EQ(entriesOf(fast), entriesOf(reference));
        ASSERT_EQ(fast.getNumOfEdges(), reference.getNumOfEdges());
        expectInvariants(fast);
        // The first merge is left out of the count, as the survivor need not be the last list
        // before it.
        if (a > 1 && fast.neighborsOf(survivor).size() > sizeBefore &&
            GraphInternals::listOffsets(fast)[survivor] == offsetBefore) {
            ++grewInPlace;
        }
    }
    // Growth in place is a matter of layout that the other checks cannot see: entries would match
    // even if every merge moved the list.
    EXPECT_GT(grewInPlace, 0) << "no merge grew the survivor in place: the case tests nothing";
}

// At most 2^31 - 1 indices, so that every count of them fits an int; one more
// is the length_error that a run reports as "cannot load graph file".
TEST(GraphLimits, IndicesBeyondAnIntAreRefusedWithALengthError) {
    static_assert(Graph::kMaxIndices - 1 == static_cast<std::size_t>(INT_MAX));
    EXPECT_NO_THROW(Graph::checkIndexCount(0));
    EXPECT_NO_THROW(Graph::checkIndexCount(Graph::kMaxIndices - 1));
    // Tries the first refused count, the next one, and 2^32, which would turn into 0 if the count
    // were cut to 32 bits and so slip through.
    for (const std::size_t count :
         {Graph::kMaxIndices, Graph::kMaxIndices + 1, std::size_t{UINT32_MAX} + 1}) {
        SCOPED_TRACE(count);
        try {
            Graph::checkIndexCount(count);
            ADD_FAILURE() << "no error";
        } catch (const std::length_error& error) {
            EXPECT_STREQ(error.what(), "the graph has more vertices than the store can index");
        }
    }
}

// Stamps of the first merge stay in the store; the third merge starts a new
// round of epochs, and neither a stale stamp nor a wrapped epoch may make a
// neighbour of the survivor alone look shared.
//
//   merge 1:  1 --- 2 --- 3 --- 4     2 also with 100 .. 112
//   merge 2:  7 --- 8, both with 9    at the top of the epochs
//   merge 3:  6 --- 4 --- 5, 4 --- 3  6 also with 200 .. 212
//
// Each absorbed vertex has many neighbours with short lists, so that the
// first phase stamps them rather than looking each one up.
TEST_F(GraphTest, MergesAcrossTheEpochResetMatchTheOperationSequence) {
    std::string content =
        "1\t2\t0.5\n2\t3\t0.25\n3\t4\t0.5\n4\t5\t0.75\n4\t6\t0.5\n"
        "7\t8\t0.5\n7\t9\t0.25\n8\t9\t0.5\n";
    // Gives vertices 2 and 6, absorbed by the first and the third merge, 13 neighbours each that
    // have no other link.
    for (int leaf = 0; leaf < 13; ++leaf) {
        content += "2\t" + std::to_string(100 + leaf) + "\t0.5\n6\t" + std::to_string(200 + leaf) + "\t0.5\n";
    }
    Graph fast = load(content);
    Graph reference = load(content);
    struct Merge {
        int absorbed;
        int survivor;
        std::uint32_t epochBefore;  // 0: as the merges before left it
    };
    // The epoch is set once, just below its maximum, before the second merge. The third has to run
    // on from there, so its entry is 0; setting it again would undo the situation under test.
    const Merge merges[] = {{2, 1, 0}, {7, 8, UINT32_MAX - 3}, {6, 4, 0}};
    for (const Merge& merge : merges) {
        SCOPED_TRACE("merge " + std::to_string(merge.absorbed) + " into " + std::to_string(merge.survivor));
        if (merge.epochBefore != 0) {
            // Only the graph merged by mergeInto needs this. The reference goes through single
            // operations and never calls the merge kernel.
            GraphInternals::setEpoch(fast, merge.epochBefore);
        }
        const Graph::Index absorbed = *fast.indexOf(merge.absorbed);
        const Graph::Index survivor = *fast.indexOf(merge.survivor);
        // Read afresh for each merge, since the merges before changed the weights between the
        // vertices.
        const Graph::PairWeights weights = fast.weightsBetween(survivor, absorbed);
        const CombinationRule rule{weights.forward, weights.backward, true, 0.0};
        fast.mergeInto(absorbed, survivor, rule);
        mergeByOperations(reference, merge.absorbed, merge.survivor, rule);
        ASSERT_EQ(entriesOf(fast), entriesOf(reference));
        ASSERT_EQ(fast.getNumOfEdges(), reference.getNumOfEdges());
        expectInvariants(fast);
    }
}

// A hub long enough for the parallel rescale, its slots in every case of the
// rule: kept, falling to the threshold (a removal, which moves the list's
// last slot), subnormal, non-finite, zero, an edge one way only, owned by
// either end of the pair, shared with the absorbed vertex. The last slot is
// an edge one way, left to the pass after the parallel one, so that a
// removal moves such a slot. Written lines and their order are the same
// bytes on one thread (the sequential pass) and on several.
//
//   hub 50000 --w-- leaves 0 .. 19999 and 70003 .. 185042 (every 5th only hub -> leaf)
//   absorbed 50001 and 50002 --0.5-- hub, each also with every 11th / 13th leaf
TEST_F(GraphTest, AHubsRescaleGivesTheSameBytesOnAnyNumberOfThreads) {
    const char* const weights[] = {"0.5", "1e-320", "nan", "3", "-1", "0", "inf", "1e-300", "0.25"};
    const auto idOf = [](int leaf) { return leaf < 20000 ? leaf : leaf + 50003; };
    std::string content = "50001\t50000\t0.5\n50002\t50000\t0.75\n";
    // Enough leaves for the parallel pass, with its cut-off lowered to
    // lists of 2^17 slots, the last one hub -> leaf only, of weight 3.
    constexpr int kLeaves = 135040;
    static_assert((kLeaves - 1) % 9 == 3 && (kLeaves - 1) % 5 == 4);
    for (int leaf = 0; leaf < kLeaves; ++leaf) {
        const std::string id = std::to_string(idOf(leaf));
        content += "50000\t" + id + "\t" + weights[leaf % std::size(weights)] + "\n";
        if (leaf % 11 == 0) {
            content += "50001\t" + id + "\t0.5\n";
        }
        if (leaf % 13 == 0) {
            content += id + "\t50002\t2\n";
        }
    }
    const auto loadHub = [&] {
        Graph graph = load(content);
        for (int leaf = 4; leaf < kLeaves; leaf += 5) {
            graph.deleteEdge(idOf(leaf), 50000);
        }
        return graph;
    };
    struct Outcome {
        std::string written;
        long long edges;
        long long nonFinite;
        Entries entries;
    };
    const auto run = [&](int threads) {
        const ThreadLimit limit(threads);
        EXPECT_EQ(currentThreadCount(), std::min(threads, availableThreads()));
        Graph graph = loadHub();
        GraphInternals::setParallelCutOffs(graph, std::size_t{1} << 17, std::size_t{1} << 20);
        for (const int absorbed : {50001, 50002}) {
            const Graph::Index a = *graph.indexOf(absorbed);
            const Graph::Index hub = *graph.indexOf(50000);
            const Graph::PairWeights pair = graph.weightsBetween(hub, a);
            graph.mergeInto(a, hub, CombinationRule{pair.forward, pair.backward, true, 1e-310});
            expectInvariants(graph);
        }
        std::ostringstream out;
        graph.writeToFile(out);
        return Outcome{out.str(), graph.getNumOfEdges(), graph.getNumOfNonFiniteWeights(), entriesOf(graph)};
    };
    const Outcome sequential = run(1);
    Graph reference = loadHub();
    for (const int absorbed : {50001, 50002}) {
        const Graph::PairWeights pair =
            reference.weightsBetween(*reference.indexOf(50000), *reference.indexOf(absorbed));
        mergeByOperations(reference, absorbed, 50000,
                          CombinationRule{pair.forward, pair.backward, true, 1e-310});
    }
    EXPECT_EQ(sequential.entries, entriesOf(reference));
    EXPECT_EQ(sequential.edges, reference.getNumOfEdges());
    EXPECT_GT(sequential.nonFinite, 0);
    for (const int threads : {2, 4}) {
        SCOPED_TRACE(threads);
        const Outcome parallel = run(threads);
        EXPECT_TRUE(parallel.written == sequential.written) << "the written lines differ";
        EXPECT_EQ(parallel.edges, sequential.edges);
        EXPECT_EQ(parallel.nonFinite, sequential.nonFinite);
    }
}

// The contraction loop without deferred halvings: every halving written at
// once, as mergeInto does outside a run of contractions.
void contractAtOnce(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& entries, int budget,
                    double threshold) {
    long long contractions = 0;
    for (const MergeEntry& entry : entries) {
        if (contractions > budget) {
            break;
        }
        const Graph::Index r1 = forest.FindSet(entry.first);
        const Graph::Index r2 = forest.FindSet(entry.second);
        if (r1 == r2) {
            continue;
        }
        const Graph::PairWeights weights = graph.weightsBetween(r1, r2);
        if (weights.forward == 0.0) {
            continue;
        }
        ++contractions;
        const Graph::Index survivor = forest.Union(r1, r2);
        graph.mergeInto(survivor == r1 ? r2 : r1, survivor,
                        CombinationRule{weights.forward, weights.backward, survivor == r1, threshold});
    }
}

// Hubs that absorb their leaves one after another soon meet factors of
// exactly 1 (their weights to the leaves halve with every contraction), and
// from then on count their halvings instead of writing them. A leaf's edge
// to the next leaf brings a fresh weight and another factor between, weights
// fall into the subnormals and to zero or below the threshold, and the hubs
// share leaves and an edge. Every case ends with the weights, edges and counters of the
// same contractions made with each halving written at once, on one thread
// and on four with the parallel rescale reached.
TEST_F(GraphTest, DeferredHalvingsGiveTheBitsAndEdgesOfHalvingAtOnce) {
    struct Case {
        const char* name;
        std::vector<double> leafWeights;  // by leaf, in turn
        double threshold;
        bool deferred;               // whether some contraction counts its halving
        double growingWeight = 0.0;  // when non-zero, a leaf the first hub absorbs midway
    };
    const std::vector<Case> cases = {
        {"down to the subnormals and zero", {1.0, 0.5, 0.75, 1e-300, 0x1p-1015, 4e-320, 0.3}, 0.0, true},
        {"a threshold that halvings reach", {1.0, 0.5, 0.01, 1e-15, 0.3}, 1e-20, true},
        {"edges above 2^-53 never give a factor of 1", {1.0, 0.5, 0.01, 0.002}, 1e-3, false},
        {"a tiny threshold", {1.0, 1e-300, 0x1p-1020, 0.6}, 1e-310, true},
        {"a factor that grows too large ends it", {1.0, 0.5, 1e-300, 7e-320}, 0.0, true, 0x1p499},
        {"a weight at the threshold keeps it off", {1.0, 0.5, 0.25}, 0.5, false},
        {"a negative threshold keeps it off", {1.0, 1e-300, 4e-320}, -1.0, false},
    };
    constexpr int kLeaves = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> first;
        std::vector<int> second;
        std::vector<double> weight;
        const auto edge = [&](int u, int v, double w) {
            first.push_back(u);
            second.push_back(v);
            weight.push_back(w);
        };
        edge(1, 2, 1.0);
        for (int leaf = 100; leaf < 100 + kLeaves; ++leaf) {
            const double w = c.leafWeights[static_cast<std::size_t>(leaf) % c.leafWeights.size()];
            edge(1, leaf, w);
            if (leaf % 2 == 0) {
                edge(leaf, 2, w * 0.75);
            }
            if (leaf % 7 == 0) {
                edge(leaf, leaf + 1, w);
            }
        }
        if (c.growingWeight != 0.0) {
            edge(1, 5000, c.growingWeight);
        }
        std::vector<std::pair<int, int>> merges;
        for (int leaf = 100; leaf < 100 + kLeaves; ++leaf) {
            merges.emplace_back(leaf % 3 == 0 ? 2 : 1, leaf);
            if (leaf == 250 && c.growingWeight != 0.0) {
                merges.emplace_back(1, 5000);
            }
        }
        merges.emplace_back(1, 2);
        const Graph loaded = Graph::fromEdges(first, second, weight);
        const std::vector<MergeEntry> entries = toMergeEntries(merges, loaded);
        const auto forestOf = [](const Graph& graph) {
            return DisjointSets(static_cast<Graph::Index>(graph.getNumOfIndices()));
        };

        Graph atOnce = loaded;
        DisjointSets atOnceForest = forestOf(atOnce);
        contractAtOnce(atOnce, atOnceForest, entries, kLeaves * 2, c.threshold);
        EXPECT_EQ(atOnce.getNumOfDeferredHalvings(), 0);

        std::string sequentialLines;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const ThreadLimit limit(threads);
            Graph deferred = loaded;
            if (threads > 1) {
                GraphInternals::setParallelCutOffs(deferred, 64, std::size_t{1} << 20);
            }
            DisjointSets forest = forestOf(deferred);
            contractEdges(deferred, forest, entries, kLeaves * 2, c.threshold);
            expectInvariants(deferred);
            EXPECT_EQ(deferred.getNumOfDeferredHalvings() > 0, c.deferred)
                << deferred.getNumOfDeferredHalvings() << " contractions counted their halving";
            EXPECT_EQ(entriesOf(deferred), entriesOf(atOnce));
            EXPECT_EQ(deferred.getNumOfEdges(), atOnce.getNumOfEdges());
            EXPECT_EQ(deferred.getNumOfNonFiniteWeights(), atOnce.getNumOfNonFiniteWeights());
            EXPECT_EQ(deferred.getVertices(), atOnce.getVertices());
            std::ostringstream lines;
            deferred.writeToFile(lines);
            if (threads == 1) {
                sequentialLines = lines.str();
            } else {
                EXPECT_TRUE(lines.str() == sequentialLines) << "the written lines differ";
            }
        }
    }
}

// A hub whose weight to the leaf it absorbs is 1 rescales its other weights
// by factors of exactly 2, which keep each weight as it is: the loop then
// skips the hub's list. Each case ends with the weights, edges and counters
// (non-finite weights included) of the same contractions made one by one
// outside a run, where every rescale is made, on one thread and on four with
// the parallel rescale reached; and the cases where the skip would be wrong
// (weights at or below the threshold, or too large to double, halvings
// pending) are among them.
TEST_F(GraphTest, FactorsOfTwoGiveTheWeightsOfRescalingEachTime) {
    struct Case {
        const char* name;
        double ringWeight;    // between leaf i and i + 1
        double oddHubWeight;  // to every fifth leaf, and the hub absorbs them last; the others 1
        double threshold;
        bool tinyFirst = false;  // leaves of weight 1e-20 first: halvings pending
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"every weight 1", 1.0, 1.0, 0.0},
        {"unit factors, other weights in the ring", 0.3, 1.0, 0.0},
        {"some factors other than 2", 1.0, 0.7, 0.0},
        {"a threshold below every weight", 0.75, 0.75, 0.5},
        {"hub weights at the threshold", 1.0, 0.5, 0.5},
        {"a negative threshold", 1.0, 1.0, -1.0},
        {"negative hub weights", 1.0, -0.5, 0.0},
        {"hub weights that overflow when doubled", 1.0, 1e308, 0.0},
        {"hub weights just below 2^500", 1.0, 0x1p499, 0.0},
        {"subnormal hub weights", 1.0, 4e-320, 0.0},
        {"NaN hub weights", 1.0, nan, 0.0},
        {"halvings pending at the hub", 1.0, 1.0, 0.0, true},
    };
    constexpr int kLeaves = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> first;
        std::vector<int> second;
        std::vector<double> weight;
        const auto edge = [&](int u, int v, double w) {
            first.push_back(u);
            second.push_back(v);
            weight.push_back(w);
        };
        std::vector<std::pair<int, int>> merges;
        for (int leaf = 100; leaf < 100 + kLeaves; ++leaf) {
            const bool tiny = c.tinyFirst && leaf % 37 == 0;
            edge(1, leaf, tiny ? 1e-20 : leaf % 5 == 0 ? c.oddHubWeight : 1.0);
            if (leaf % 3 != 0) {
                edge(leaf, leaf + 1, c.ringWeight);
            }
            // Scattered, so that most leaves the hub absorbs are not yet
            // next to one it has, and their factors are still 2.
            merges.emplace_back(1, 100 + (leaf - 100) * 37 % kLeaves);
        }
        // The tiny leaves first, so that the hub's halvings are pending, and
        // the odd ones last, so that their weights wait in the hub's list.
        const auto rank = [&c](const std::pair<int, int>& m) {
            return c.tinyFirst && m.second % 37 == 0 ? 0 : m.second % 5 == 0 ? 2 : 1;
        };
        std::stable_sort(merges.begin(), merges.end(),
                         [&rank](const auto& a, const auto& b) { return rank(a) < rank(b); });
        const Graph loaded = Graph::fromEdges(first, second, weight);
        const std::vector<MergeEntry> entries = toMergeEntries(merges, loaded);
        const auto forestOf = [](const Graph& graph) {
            return DisjointSets(static_cast<Graph::Index>(graph.getNumOfIndices()));
        };
        Graph eachTime = loaded;
        DisjointSets eachTimeForest = forestOf(eachTime);
        contractAtOnce(eachTime, eachTimeForest, entries, kLeaves, c.threshold);
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const ThreadLimit limit(threads);
            Graph run = loaded;
            if (threads > 1) {
                GraphInternals::setParallelCutOffs(run, 64, std::size_t{1} << 20);
            }
            DisjointSets forest = forestOf(run);
            contractEdges(run, forest, entries, kLeaves, c.threshold);
            expectInvariants(run);
            EXPECT_EQ(entriesOf(run), entriesOf(eachTime));
            EXPECT_EQ(run.getNumOfEdges(), eachTime.getNumOfEdges());
            EXPECT_EQ(run.getNumOfNonFiniteWeights(), eachTime.getNumOfNonFiniteWeights());
            EXPECT_EQ(run.getVertices(), eachTime.getVertices());
            // The row of pending halvings must have some.
            EXPECT_TRUE(!c.tinyFirst || run.getNumOfDeferredHalvings() > 0);
        }
    }
}

// A compaction slides lists over the regions freed between them, in windows
// that move on several threads once they are large: enough freed room that
// the later windows hold far more than one thread's share. Every list keeps
// its slots in their positions, and lands at the same offset on any number
// of threads.
TEST_F(GraphTest, CompactionKeepsEveryListInPlaceOnAnyNumberOfThreads) {
    constexpr int kVertices = 20000;
    constexpr int kEdges = 200000;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> vertex(0, kVertices - 1);
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    for (int e = 0; e < kEdges; ++e) {
        first.push_back(vertex(random));
        second.push_back(vertex(random));
        weight.push_back(static_cast<double>(e % 97 + 1) / 97.0);
    }
    std::vector<std::pair<int, int>> merges;
    merges.reserve(3000);
    for (int e = 0; e < 3000; ++e) {
        merges.emplace_back(first[(e * 7919) % kEdges], second[(e * 7919) % kEdges]);
    }
    // Contractions move the growing lists to the arena's end, out of index
    // order; removed vertices free regions all over it. The loop itself: the
    // contraction by groups would leave every list in index order.
    const auto prepare = [&] {
        Graph graph = Graph::fromEdges(first, second, weight);
        DisjointSets forest(static_cast<DisjointSets::Element>(graph.getNumOfIndices()));
        std::vector<MergeEntry> entries;
        entries.reserve(merges.size());
        for (const auto& [u, v] : merges) {
            entries.push_back(MergeEntry{*graph.indexOf(u), *graph.indexOf(v)});
        }
        contractSequentially(graph, forest, entries, static_cast<int>(entries.size()), 0.0);
        for (int id = 0; id < kVertices; id += 3) {
            graph.deleteVertex(id);
        }
        return graph;
    };
    using Lists = std::vector<std::vector<std::tuple<Graph::Index, std::uint64_t, std::uint64_t>>>;
    const auto listsOf = [](const Graph& graph) {
        Lists lists(graph.getNumOfIndices());
        for (Graph::Index u = 0; u < graph.getNumOfIndices(); ++u) {
            for (const Graph::Neighbor n : graph.neighborsOf(u)) {
                lists[u].emplace_back(n.neighbor, bitsOf(n.toNeighbor), bitsOf(n.fromNeighbor));
            }
        }
        return lists;
    };
    std::vector<std::size_t> sequentialOffsets;
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        const ThreadLimit limit(threads);
        Graph graph = prepare();
        // Windows of 65,536 slots and more move on several threads.
        GraphInternals::setParallelCutOffs(graph, std::size_t{1} << 20, 65536);
        const Lists before = listsOf(graph);
        const std::vector<std::size_t> offsetsBefore = GraphInternals::listOffsets(graph);
        GraphInternals::compactArena(graph);
        expectInvariants(graph);
        EXPECT_TRUE(listsOf(graph) == before) << "a list changed in the compaction";
        const std::vector<std::size_t> offsets = GraphInternals::listOffsets(graph);
        EXPECT_NE(offsets, offsetsBefore) << "nothing moved: the case tests nothing";
        if (threads == 1) {
            sequentialOffsets = offsets;
        } else {
            EXPECT_EQ(offsets, sequentialOffsets);
        }
        // The compacted store goes on like any other.
        Graph::Index a = 0;
        while (!graph.isVertex(a) || graph.neighborsOf(a).empty() ||
               (*graph.neighborsOf(a).begin()).neighbor == a) {
            ++a;
        }
        const Graph::Index b = (*graph.neighborsOf(a).begin()).neighbor;
        const Graph::PairWeights pair = graph.weightsBetween(b, a);
        graph.mergeInto(a, b, CombinationRule{pair.forward, pair.backward, true, 0.0});
        expectInvariants(graph);
    }
}

// Renumbering writer.

struct Renumbered {
    std::map<int, int> idOfNumber;
    std::multiset<std::string> edgeLinesInIds;  // numbers translated back through the table
};

// Runs the renumbering writer and turns its numbers back into ids, so that a test can state its
// expectation without knowing which number a vertex was given. The table has to be read first,
// since the edge lines are translated through it.
Renumbered renumber(Graph& graph) {
    std::ostringstream edges;
    std::ostringstream table;
    graph.writeToFileInf(edges, table);
    Renumbered result;
    for (const std::string& line : linesOf(table.str())) {
        // For "2 : -7" the separator is at position 1: the number is "2" and the id starts three
        // characters later.
        const std::size_t separator = line.find(" : ");
        result.idOfNumber[std::stoi(line.substr(0, separator))] = std::stoi(line.substr(separator + 3));
    }
    for (const std::string& line : linesOf(edges.str())) {
        std::istringstream fields(line);
        std::string u, v, w, reverse;
        std::getline(fields, u, '\t');
        std::getline(fields, v, '\t');
        std::getline(fields, w, '\t');
        std::getline(fields, reverse, '\t');
        // A number that the table lacks becomes "?" and the number, so an end without a number
        // shows up as "?0" instead of passing for an id.
        auto back = [&result](const std::string& number) {
            const auto found = result.idOfNumber.find(std::stoi(number));
            return found == result.idOfNumber.end() ? std::string("?") + number
                                                    : std::to_string(found->second);
        };
        std::string inIds = back(u);
        inIds += "\t" + back(v);
        inIds += "\t" + w;
        inIds += "\t" + reverse;
        result.edgeLinesInIds.insert(inIds);
    }
    return result;
}

TEST_F(GraphTest, RenumberingWritesDenseNumbersAndTheirTable) {
    Graph graph = load("10\t20\t0.5\n30\t30\t0\n");
    // UpdateWeight creates the entry 10->40 and its back-reference without making 40 a vertex.
    graph.UpdateWeight(10, 40, 2.0);  // 40 is not a vertex and has no number
    graph.addEdge(20, 30, 1.5);
    graph.addEdge(30, 20, 3.0);
    const Renumbered result = renumber(graph);
    std::set<int> numbers;
    std::set<int> ids;
    for (const auto& [number, id] : result.idOfNumber) {
        numbers.insert(number);
        ids.insert(id);
    }
    // Vertex 30 had only a zero self-loop in the file and 40 is no vertex, so there are three
    // numbers and not four.
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3}));
    EXPECT_EQ(ids, (std::set<int>{10, 20, 30}));
    EXPECT_EQ(result.edgeLinesInIds,
              (std::multiset<std::string>{"10\t20\t0.5\t0.5", "20\t10\t0.5\t0.5", "10\t?0\t2\t0",
                                          "20\t30\t1.5\t3", "30\t20\t3\t1.5"}));
}

TEST_F(GraphTest, RenumberingAnEmptyGraphWritesNothing) {
    Graph graph = empty();
    std::ostringstream edges;
    std::ostringstream table;
    graph.writeToFileInf(edges, table);
    EXPECT_EQ(edges.str(), "");
    EXPECT_EQ(table.str(), "");
}

TEST_F(GraphTest, RenumberingIntoOneStreamPutsTheTableAfterTheEdgesAndReadsBack) {
    Graph graph = load("10\t20\t0.5\n20\t30\t0.25\n");
    std::ostringstream both;
    graph.writeToFileInf(both, both);
    const std::string text = both.str();
    const std::size_t firstTable = text.find(" : ");
    ASSERT_NE(firstTable, std::string::npos);
    // Edge lines contain tabs and table lines do not, so no tab after the first " : " means that
    // no edge line follows the table.
    EXPECT_EQ(text.find('\t', firstTable), std::string::npos);

    std::ostringstream edges;
    std::ostringstream table;
    graph.writeToFileInf(edges, table);
    // The written edge lines have four columns. They load as a graph all the same, with the
    // numbers 1 to 3 as its ids.
    Graph reread = load(edges.str());
    EXPECT_EQ(reread.getNumOfVertices(), 3);
    // Each of the two pairs was written as two lines, but loading them again overwrites the same
    // entries, so they are not counted twice.
    EXPECT_EQ(reread.getNumOfEdges(), 4);
    std::unordered_set<int> expected{1, 2, 3};
    EXPECT_EQ(reread.getVertices(), expected);
}

// While a hub's halvings are counted, not written, its stored weights are not
// the graph's: every other reader aborts, weightsBetween reads through the
// counts, and once the run ends every reader works again.
TEST_F(GraphTest, ReadingWeightsWhileHalvingsArePendingAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string content;
    for (int leaf = 100; leaf < 500; ++leaf) {
        content += "1\t" + std::to_string(leaf) + "\t0.5\n";
    }
    struct Reader {
        const char* name;  // the operation the message names
        std::function<void(Graph&)> read;
    };
    const std::vector<Reader> readers = {
        {"weightAt", [](Graph& g) { g.weightAt(*g.indexOf(1), *g.indexOf(200)); }},
        {"weightAt", [](Graph& g) { g.getEdgeWeight(1, 200); }},
        {"neighborsOf", [](Graph& g) { g.neighborsOf(*g.indexOf(1)); }},
        {"getAdjacency", [](Graph& g) { g.getAdjacency(); }},
        {"writeToFile",
         [](Graph& g) {
             std::ostringstream out;
             g.writeToFile(out);
         }},
        {"getEdgeLines", [](Graph& g) { g.getEdgeLines(); }},
        {"countWritten", [](Graph& g) { g.countWritten(); }},
        {"addEdge", [](Graph& g) { g.addEdge(1, 200, 0.5); }},
        {"deleteEdge", [](Graph& g) { g.deleteEdge(1, 200); }},
        {"deleteVertex", [](Graph& g) { g.deleteVertex(200); }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        Graph graph = load(content);
        const Graph::Index hub = *graph.indexOf(1);
        {
            const Graph::HalvingDeferral deferral(graph, 0.0);
            // Factors of exactly 1 into a list of 400: the halving is counted.
            graph.mergeInto(*graph.indexOf(100), hub, CombinationRule{0.0, 0.0, true, 0.0});
            ASSERT_EQ(graph.getNumOfDeferredHalvings(), 1);
            const Graph::PairWeights halved = graph.weightsBetween(hub, *graph.indexOf(200));
            EXPECT_EQ(halved.forward, 0.25);
            EXPECT_EQ(halved.backward, 0.25);
            EXPECT_DEATH(reader.read(graph),
                         std::string("Graph: ") + reader.name + " called while halvings are pending");
        }
        EXPECT_EQ(graph.weightAt(hub, *graph.indexOf(200)), 0.25);
        reader.read(graph);
        expectInvariants(graph);
    }
}

// Two hubs without an edge (until a contraction gives them one), sharing some
// leaves: look-ups between them set up the marker of one list, and every
// change that a contraction, a deletion or an addition makes to that list
// keeps it right. After each change every
// look-up from either hub gives what scanning the lists gives.
TEST_F(GraphTest, TheMarkerOfAHubsListFollowsEveryChangeOfIt) {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> anyWeight(0.1, 1.0);
    const auto edge = [&](int u, int v) {
        first.push_back(u);
        second.push_back(v);
        weight.push_back(anyWeight(random));
    };
    for (int leaf = 10; leaf < 610; ++leaf) {
        if (leaf < 410) {
            edge(1, leaf);
        }
        if (leaf >= 210) {
            edge(leaf, 2);
        }
        if (leaf % 5 == 0) {
            edge(leaf, leaf + 1);
        }
        // Far vertices: a hub that absorbs a leaf gains one, and a leaf
        // absorbed into one renames its slot in a hub's list.
        edge(leaf, 1000 + leaf % 50);
    }
    edge(1, 1);
    Graph graph = Graph::fromEdges(first, second, weight);
    const Graph::Index hubs[] = {*graph.indexOf(1), *graph.indexOf(2)};
    const auto lookUpsAgreeWithScans = [&]() {
        const auto same = [&](Graph::Index u, Graph::Index v) {
            const Graph::PairWeights pair = graph.weightsBetween(u, v);
            return bitsOf(pair.forward) == bitsOf(graph.weightAt(u, v)) &&
                   bitsOf(pair.backward) == bitsOf(graph.weightAt(v, u));
        };
        if (!same(hubs[0], hubs[1]) || !same(hubs[1], hubs[0]) || !same(hubs[0], hubs[0]) ||
            !same(hubs[1], hubs[1])) {
            return std::string("a look-up between the hubs differs from the scan");
        }
        for (const Graph::Index hub : hubs) {
            for (std::size_t x = 0; x < graph.getNumOfIndices(); ++x) {
                const auto other = static_cast<Graph::Index>(x);
                if (other == hubs[0] || other == hubs[1]) {
                    continue;  // asked for above, and they would move the marker
                }
                for (const auto& [u, v] : {std::pair{hub, other}, std::pair{other, hub}}) {
                    if (!same(u, v)) {
                        return "weightsBetween(" + std::to_string(graph.idOf(u)) + ", " +
                               std::to_string(graph.idOf(v)) + ") differs from the scan";
                    }
                }
            }
        }
        return std::string();
    };
    int marked = 0;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        // Asked for again and again, the pair of hubs or a hub with itself
        // gets one of them marked.
        const Graph::Index asked = hubs[random() % 2];
        for (int i = 0; i < 3; ++i) {
            graph.weightsBetween(hubs[0], hubs[1]);
            graph.weightsBetween(asked, asked);
        }
        marked += GraphInternals::markedVertex(graph) != Graph::kNoIndex ? 1 : 0;
        // A random vertex with a random neighbour: contracted either way,
        // or their edge deleted, or a new leaf added to a hub.
        // Half of the changes start at a hub, which then survives.
        const auto x = random() % 2 == 0 ? hubs[random() % 2]
                                         : static_cast<Graph::Index>(random() % graph.getNumOfIndices());
        const bool atHub = x == hubs[0] || x == hubs[1];
        const Graph::NeighborRange neighbors = graph.neighborsOf(x);
        const int action = static_cast<int>(random() % 8);
        if (action == 0) {
            graph.addEdge(graph.idOf(hubs[random() % 2]), 10000 + step, 0.5);
        } else if (!neighbors.empty()) {
            auto it = neighbors.begin();
            for (std::size_t k = random() % neighbors.size(); k > 0; --k) {
                ++it;
            }
            const Graph::Index y = (*it).neighbor;
            if (action == 1) {
                graph.deleteEdge(graph.idOf(x), graph.idOf(y));
            } else if (y != x && y != hubs[0] && y != hubs[1]) {
                const bool xSurvives = atHub || action % 2 == 0;
                const Graph::Index survivor = xSurvives ? x : y;
                const Graph::PairWeights pair = graph.weightsBetween(survivor, xSurvives ? y : x);
                graph.mergeInto(xSurvives ? y : x, survivor,
                                CombinationRule{pair.forward, pair.backward, true, 0.0});
            }
        }
        expectInvariants(graph);
        const std::string differs = lookUpsAgreeWithScans();
        ASSERT_EQ(differs, "");
    }
    // The marker was in use for most of the steps, not set up and dropped.
    EXPECT_GT(marked, 200);
    // The marked hub itself goes: its marker with it.
    const Graph::Index markedHub = GraphInternals::markedVertex(graph);
    ASSERT_NE(markedHub, Graph::kNoIndex);
    const Graph::Index leaf = (*graph.neighborsOf(markedHub).begin()).neighbor;
    const Graph::PairWeights pair = graph.weightsBetween(leaf, markedHub);
    graph.mergeInto(markedHub, leaf, CombinationRule{pair.forward, pair.backward, true, 0.0});
    EXPECT_EQ(GraphInternals::markedVertex(graph), Graph::kNoIndex);
    expectInvariants(graph);
    EXPECT_EQ(lookUpsAgreeWithScans(), "");
}

}  // namespace
