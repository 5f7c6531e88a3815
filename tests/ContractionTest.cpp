#include "Contraction.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "TestSupport.h"

namespace {

using Entries = std::map<std::pair<int, int>, double>;

Entries entriesOf(const Graph& graph) {
    Entries entries;
    for (const auto& [u, neighbors] : graph.getAdjacency()) {
        for (const auto& [v, w] : neighbors) {
            entries[{u, v}] = w;
        }
    }
    return entries;
}

std::list<Edge> mergeList(std::initializer_list<std::pair<int, int>> pairs) {
    std::list<Edge> list;
    for (const auto& [u, v] : pairs) {
        list.emplace_back(u, v, 0.0, true);
    }
    return list;
}

class ContractionTest : public ::testing::Test {
protected:
    // Loads the graph and makes the forest a run would: one element per index.
    void load(const std::string& content) {
        graph = std::make_unique<Graph>(dir.write("graph.tsv", content));
        forest = std::make_unique<DisjointSets>(static_cast<int>(graph->getNumOfIndices()));
    }
    long long contract(const std::list<Edge>& list, double threshold, int budget = 100) {
        const long long made =
            contractEdges(*graph, *forest, toMergeEntries(list, *graph), budget, threshold);
        const Graph::AdjacencyMap adjacency = graph->getAdjacency();
        for (const auto& [u, neighbors] : adjacency) {
            EXPECT_FALSE(neighbors.empty());
            for (const auto& [v, w] : neighbors) {
                EXPECT_EQ(adjacency.at(v).count(u), 1u) << u << "->" << v;
            }
        }
        for (const int v : graph->getVertices()) {
            EXPECT_EQ(representativeOf(v), v) << "surviving vertex " << v << " is not its own representative";
        }
        return made;
    }
    // The id of the representative of the vertex with this id.
    int representativeOf(int id) const {
        return graph->idOf(static_cast<Graph::Index>(forest->FindSet(static_cast<int>(*graph->indexOf(id)))));
    }
    TempDir dir;
    std::unique_ptr<Graph> graph;
    std::unique_ptr<DisjointSets> forest;
};

// 2 --3-- 1 --2-- 3
TEST_F(ContractionTest, NeighbourOfOneEndIsReattachedWithTheScaledWeight) {
    load("1\t2\t3\n3\t1\t2\n");
    EXPECT_EQ(contract(mergeList({{1, 2}}), 1.0), 1);
    EXPECT_EQ(entriesOf(*graph), (Entries{{{1, 3}, 4.0}, {{3, 1}, 4.0}}));
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{1, 3}));
    EXPECT_EQ(representativeOf(2), 1);
    EXPECT_EQ(graph->getNumOfEdges(), 2);
}

// 2 --3-- 1 --2-- 3, and 3 --1-- 2
TEST_F(ContractionTest, NeighbourOfBothEndsIsHalvedTwice) {
    load("1\t2\t3\n3\t1\t2\n3\t2\t1\n");
    contract(mergeList({{1, 2}}), 1.0);
    EXPECT_EQ(entriesOf(*graph), (Entries{{{1, 3}, 3.0}, {{3, 1}, 3.0}}));
}

TEST_F(ContractionTest, CombinedWeightAtTheThresholdIsLeftOutAndOldEdgesGoAnyway) {
    load("1\t2\t3\n3\t1\t2\n3\t2\t1\n");
    contract(mergeList({{1, 2}}), 3.0);
    EXPECT_TRUE(graph->getAdjacency().empty());
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{1, 3}));
    EXPECT_EQ(graph->getNumOfEdges(), 0);
}

// A path 1-2-3-4-5-6-7-8 of weight 1.
constexpr const char* kPath = "1\t2\t1\n2\t3\t1\n3\t4\t1\n4\t5\t1\n5\t6\t1\n6\t7\t1\n7\t8\t1\n";

TEST_F(ContractionTest, BudgetAllowsOneContractionMoreThanItsValue) {
    struct Case {
        int budget;
        int contractions;
    };
    for (const Case c : {Case{-1, 0}, Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{10, 4}}) {
        SCOPED_TRACE(c.budget);
        load(kPath);
        EXPECT_EQ(contract(mergeList({{1, 2}, {3, 4}, {5, 6}, {7, 8}}), 0.0, c.budget), c.contractions);
        EXPECT_EQ(graph->getNumOfVertices(), 8 - c.contractions);
    }
}

TEST_F(ContractionTest, RejectedEntriesDoNotCountAgainstTheBudget) {
    load(kPath);
    // Same vertex, no edge, out of the forest, already joined: none counts.
    const int made =
        contract(mergeList({{1, 1}, {1, 3}, {-1, 2}, {2, 99}, {3, 4}, {4, 3}, {5, 6}, {7, 8}}), 0.0, 1);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(representativeOf(4), 3);
    EXPECT_EQ(representativeOf(6), 5);
    EXPECT_EQ(representativeOf(8), 8);
}

TEST_F(ContractionTest, SurvivorIsTheHigherRankOrTheFirstEndOnATie) {
    load(kPath);
    contract(mergeList({{2, 1}}), 0.0);
    EXPECT_EQ(representativeOf(1), 2);  // tie: the entry's first end survives
    contract(mergeList({{3, 1}}), 0.0);
    // 1 stands for rank-1 vertex 2, which beats 3 although 3 comes first.
    EXPECT_EQ(representativeOf(3), 2);
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{2, 4, 5, 6, 7, 8}));
}

TEST_F(ContractionTest, EntriesNamingAbsorbedVerticesUseTheirRepresentatives) {
    load("1\t2\t1\n2\t3\t1\n");
    // After (1, 2), vertex 2 is gone; (2, 3) is the edge 1 -> 3 created by the contraction.
    EXPECT_EQ(contract(mergeList({{1, 2}, {2, 3}}), 0.0), 2);
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{1}));
    EXPECT_TRUE(graph->getAdjacency().empty());
}

// 1 --1-- 2, 1 --0-- 3 (zero weight leaves two back-references)
TEST_F(ContractionTest, ZeroWeightNeighboursAreAddedOnlyBelowANegativeThreshold) {
    load("1\t2\t1\n1\t3\t0\n");
    contract(mergeList({{1, 2}}), 0.0);
    EXPECT_EQ(entriesOf(*graph), (Entries{{{1, 3}, 0.0}, {{3, 1}, 0.0}}));
    // The counter counted the two zero writes of loading; nothing was added.
    EXPECT_EQ(graph->getNumOfEdges(), 2);

    load("1\t2\t1\n1\t3\t0\n");
    contract(mergeList({{1, 2}}), -1.0);
    EXPECT_EQ(entriesOf(*graph), (Entries{{{1, 3}, 0.0}, {{3, 1}, 0.0}}));
    // Two more writes into zero entries, each counted.
    EXPECT_EQ(graph->getNumOfEdges(), 4);
}

TEST_F(ContractionTest, ANegativeTermKeepsTheSingleHalving) {
    load("1\t2\t1\n1\t3\t-2\n2\t3\t4\n");
    contract(mergeList({{1, 2}}), 0.0);
    // ((1 + 1) * -2 + (1 + 1) * 4) / 2
    EXPECT_EQ(entriesOf(*graph), (Entries{{{1, 3}, 2.0}, {{3, 1}, 2.0}}));
}

TEST_F(ContractionTest, NaNForwardWeightIsAcceptedAndNaNCombinationsAreDropped) {
    load("1\t2\tnan\n1\t3\t1\n");
    EXPECT_EQ(contract(mergeList({{1, 2}}), -1e300), 1);
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{1, 3}));
    EXPECT_TRUE(graph->getAdjacency().empty());
}

TEST_F(ContractionTest, OnlyTheForwardWeightDecidesAndDirectionsStaySeparate) {
    // 1 <-5-- 2 only, 1 <-1-> 3, 2 --2-> 3 only.
    load("1\t2\t5\n1\t3\t1\n2\t3\t2\n");
    graph->deleteEdge(1, 2);
    graph->deleteEdge(3, 2);
    EXPECT_EQ(contract(mergeList({{1, 2}}), 1.0), 0);
    EXPECT_EQ(contract(mergeList({{2, 1}}), 1.0), 1);
    // in: ((1 + 5) * 0 + (1 + 0) * 1) / 2 = 0.5, left out; out: ((1 + 0) * 2 + (1 + 5) * 1) / 4 = 2.
    EXPECT_EQ(entriesOf(*graph), (Entries{{{2, 3}, 2.0}, {{3, 2}, 0.0}}));
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{2, 3}));
}

TEST_F(ContractionTest, SurvivorKeepsItsSelfLoopAndTheAbsorbedOneLosesIts) {
    load("1\t1\t7\n2\t2\t9\n1\t2\t1\n");
    contract(mergeList({{1, 2}}), 0.0);
    EXPECT_EQ(entriesOf(*graph), (Entries{{{1, 1}, 7.0}}));
    EXPECT_EQ(graph->getNumOfEdges(), 1);
}

TEST_F(ContractionTest, WeightsAreComputedWithoutFusedMultiplyAdd) {
    // (1 + w12) * in1 rounds differently when fused; pick values where it shows.
    const double w = 0.1;
    const double in = 0.3;
    load("1\t2\t0.1\n1\t3\t0.3\n");
    contract(mergeList({{1, 2}}), -1.0);
    volatile double factor = 1 + w;
    volatile double product = factor * in;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(graph->getEdgeWeight(1, 3)),
              std::bit_cast<std::uint64_t>(static_cast<double>(product) / 2));
}

TEST_F(ContractionTest, EmptyMergeListChangesNothing) {
    load(kPath);
    const Entries before = entriesOf(*graph);
    EXPECT_EQ(contract({}, 0.0, 5), 0);
    EXPECT_EQ(entriesOf(*graph), before);
    EXPECT_EQ(forest->NumSets(), 8);
}

}  // namespace
