#include "Contraction.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "TestSupport.h"

using namespace coarsen;

namespace {

using MergePairs = std::vector<std::pair<int, int>>;

std::list<Edge> mergeList(const MergePairs& pairs) {
    std::list<Edge> list;
    for (const auto& [u, v] : pairs) {
        list.emplace_back(u, v, 0.0, true);
    }
    return list;
}

// The product rounded on its own, never fused with an add that follows.
double unfusedProduct(double a, double b) {
    volatile double product = a * b;
    return product;
}

class ContractionTest : public ::testing::Test {
protected:
    // Loads the graph and makes the forest a run would: one element per index.
    void load(const std::string& content) {
        graph = std::make_unique<Graph>(dir.write("graph.tsv", content));
        forest = std::make_unique<DisjointSets>(static_cast<Graph::Index>(graph->getNumOfIndices()));
    }
    long long contract(const std::list<Edge>& list, double threshold, int budget = 100) {
        const long long made =
            contractEdges(*graph, *forest, toMergeEntries(list, *graph), budget, threshold);
        expectInvariants(*graph);
        for (const int v : graph->getVertices()) {
            EXPECT_EQ(representativeOf(v), v) << "surviving vertex " << v << " is not its own representative";
        }
        return made;
    }
    // The id of the representative of the vertex with this id.
    int representativeOf(int id) const { return graph->idOf(forest->FindSet(*graph->indexOf(id))); }
    TempDir dir;
    std::unique_ptr<Graph> graph;
    std::unique_ptr<DisjointSets> forest;
};

// A path 1-2-3-4-5-6-7-8 of weight 1.
constexpr const char* kPath = "1\t2\t1\n2\t3\t1\n3\t4\t1\n4\t5\t1\n5\t6\t1\n6\t7\t1\n7\t8\t1\n";

struct ContractionRun {
    std::string graph;  // the graph file
    MergePairs merges;
    double threshold;
    int budget;
};

struct ContractionOutcome {
    long long contractions;
    // Every pair left, once: both directions hold the weight, compared bit for bit.
    std::vector<std::tuple<int, int, double>> pairs;
    std::unordered_set<int> vertices;
    long long edges;                                   // the edge counter
    std::vector<std::pair<int, int>> representatives;  // vertex id, id of its representative
};

struct ContractionCase {
    const char* label;
    ContractionRun run;
    ContractionOutcome expected;
};

TEST_F(ContractionTest, ARunGivesTheEntriesVerticesCounterAndRepresentatives) {
    const double unfused = (unfusedProduct(1 + 0.1, 0.7) + unfusedProduct(1 + 0.1, 0.6)) / 4;
    const ContractionCase cases[] = {
        // 2 --3-- 1 --2-- 3
        {"neighbour of one end is re-attached with the scaled weight: (1 + 3) * 2 / 2",
         {"1\t2\t3\n3\t1\t2\n", {{1, 2}}, 1.0, 100},
         {1, {{1, 3, 4.0}}, {1, 3}, 2, {{2, 1}}}},
        // 2 --3-- 1 --2-- 3, and 3 --1-- 2
        {"neighbour of both ends is halved twice: ((1 + 3) * 2 + (1 + 3) * 1) / 4",
         {"1\t2\t3\n3\t1\t2\n3\t2\t1\n", {{1, 2}}, 1.0, 100},
         {1, {{1, 3, 3.0}}, {1, 3}, 2, {{2, 1}}}},
        // 2 --3-- 1 --2-- 3, and 3 --1-- 2
        {"combined weight at the threshold is left out and the old edges go anyway",
         {"1\t2\t3\n3\t1\t2\n3\t2\t1\n", {{1, 2}}, 3.0, 100},
         {1, {}, {1, 3}, 0, {{2, 1}}}},
        // 1 --1-- 2 --1-- 3; after (1, 2) the entry (2, 3) is the edge 1 -- 3 the contraction made.
        {"entries naming absorbed vertices use their representatives",
         {"1\t2\t1\n2\t3\t1\n", {{1, 2}, {2, 3}}, 0.0, 100},
         {2, {}, {1}, 0, {{2, 1}, {3, 1}}}},
        // 1 --1-- 2 --1-- 3 --1-- 4 --1-- 5 --1-- 6 --1-- 7 --1-- 8. Same vertex, no edge, out of
        // the forest, already joined: no rejected entry counts, so (5, 6) is the last of two.
        {"rejected entries do not count against the budget",
         {kPath, {{1, 1}, {1, 3}, {-1, 2}, {2, 99}, {3, 4}, {4, 3}, {5, 6}, {7, 8}}, 0.0, 1},
         {2,
          {{1, 2, 1.0}, {2, 3, 1.0}, {3, 5, 1.0}, {5, 7, 1.0}, {7, 8, 1.0}},
          {1, 2, 3, 5, 7, 8},
          10,
          {{4, 3}, {6, 5}, {8, 8}}}},
        // 2 --1-- 1 --0-- 3 (a zero weight leaves two back-references)
        {"zero-weight neighbour is not added at threshold 0; the counter keeps loading's two zero writes",
         {"1\t2\t1\n1\t3\t0\n", {{1, 2}}, 0.0, 100},
         {1, {{1, 3, 0.0}}, {1, 3}, 2, {{2, 1}}}},
        // 2 --1-- 1 --0-- 3
        {"zero-weight neighbour is added below a negative threshold: two more writes into zero entries",
         {"1\t2\t1\n1\t3\t0\n", {{1, 2}}, -1.0, 100},
         {1, {{1, 3, 0.0}}, {1, 3}, 4, {{2, 1}}}},
        // 2 --1-- 1 --(-2)-- 3, and 3 --4-- 2
        {"a negative term keeps the single halving: ((1 + 1) * -2 + (1 + 1) * 4) / 2",
         {"1\t2\t1\n1\t3\t-2\n2\t3\t4\n", {{1, 2}}, 0.0, 100},
         {1, {{1, 3, 2.0}}, {1, 3}, 2, {{2, 1}}}},
        // 2 --nan-- 1 --1-- 3
        {"NaN forward weight is accepted and NaN combinations are dropped",
         {"1\t2\tnan\n1\t3\t1\n", {{1, 2}}, -1e300, 100},
         {1, {}, {1, 3}, 0, {{2, 1}}}},
        // 1 --1-- 2, and the self-loops 1 --7-- 1, 2 --9-- 2
        {"survivor keeps its self-loop and the absorbed one loses its",
         {"1\t1\t7\n2\t2\t9\n1\t2\t1\n", {{1, 2}}, 0.0, 100},
         {1, {{1, 1, 7.0}}, {1}, 1, {{2, 1}}}},
        // 1 --7-- 1 --1-- 2 --2-- 3: the survivor's loop stays unscaled while 3 gets (1 + 1) * 2 / 2
        {"a self-loop on the surviving end stays as it was",
         {"1\t1\t7\n1\t2\t1\n2\t3\t2\n", {{1, 2}}, 0.0, 100},
         {1, {{1, 1, 7.0}, {1, 3, 2.0}}, {1, 3}, 3, {{2, 1}}}},
        // 1 --1-- 2 --2-- 3, and 2 --9-- 2: the loop leaves with the absorbed end, none is made
        {"a self-loop on the absorbed end vanishes",
         {"2\t2\t9\n1\t2\t1\n2\t3\t2\n", {{1, 2}}, 0.0, 100},
         {1, {{1, 3, 2.0}}, {1, 3}, 2, {{2, 1}}}},
        // 2 --0.1-- 1 --0.7-- 3, and 3 --0.6-- 2: (1 + 0.1) * 0.7 + (1 + 0.1) * 0.6 comes out one unit
        // in the last place lower when either product is fused with the add.
        {"weights are computed without fused multiply-add",
         {"1\t2\t0.1\n1\t3\t0.7\n2\t3\t0.6\n", {{1, 2}}, -1.0, 100},
         {1, {{1, 3, unfused}}, {1, 3}, 2, {{2, 1}}}},
    };
    for (const auto& [label, run, expected] : cases) {
        SCOPED_TRACE(label);
        load(run.graph);
        EXPECT_EQ(contract(mergeList(run.merges), run.threshold, run.budget), expected.contractions);
        Entries entries;
        for (const auto& [u, v, w] : expected.pairs) {
            entries[{u, v}] = bitsOf(w);
            entries[{v, u}] = bitsOf(w);
        }
        EXPECT_EQ(entriesOf(*graph), entries);
        EXPECT_EQ(graph->getVertices(), expected.vertices);
        EXPECT_EQ(graph->getNumOfEdges(), expected.edges);
        for (const auto& [id, representative] : expected.representatives) {
            EXPECT_EQ(representativeOf(id), representative) << "representative of " << id;
        }
    }
}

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

TEST_F(ContractionTest, SurvivorIsTheHigherRankOrTheFirstEndOnATie) {
    load(kPath);
    contract(mergeList({{2, 1}}), 0.0);
    EXPECT_EQ(representativeOf(1), 2);  // tie: the entry's first end survives
    contract(mergeList({{3, 1}}), 0.0);
    // 1 stands for rank-1 vertex 2, which beats 3 although 3 comes first.
    EXPECT_EQ(representativeOf(3), 2);
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{2, 4, 5, 6, 7, 8}));
}

TEST_F(ContractionTest, OnlyTheForwardWeightDecidesAndDirectionsStaySeparate) {
    // 1 <-5-- 2 only, 1 <-1-> 3, 2 --2-> 3 only.
    load("1\t2\t5\n1\t3\t1\n2\t3\t2\n");
    graph->deleteEdge(1, 2);
    graph->deleteEdge(3, 2);
    EXPECT_EQ(contract(mergeList({{1, 2}}), 1.0), 0);
    EXPECT_EQ(contract(mergeList({{2, 1}}), 1.0), 1);
    // in: ((1 + 5) * 0 + (1 + 0) * 1) / 2 = 0.5, left out; out: ((1 + 0) * 2 + (1 + 5) * 1) / 4 = 2.
    EXPECT_EQ(entriesOf(*graph), (Entries{{{2, 3}, bitsOf(2.0)}, {{3, 2}, bitsOf(0.0)}}));
    EXPECT_EQ(graph->getVertices(), (std::unordered_set<int>{2, 3}));
}

TEST_F(ContractionTest, EmptyMergeListChangesNothing) {
    load(kPath);
    const Entries before = entriesOf(*graph);
    EXPECT_EQ(contract({}, 0.0, 5), 0);
    EXPECT_EQ(entriesOf(*graph), before);
    EXPECT_EQ(forest->NumSets(), 8);
}

// A path of 100000 vertices, contracted from one end: the stop request is
// asked at the first entry and then after every so much work, and its first
// true ends the walk there.
TEST_F(ContractionTest, AStopRequestEndsTheWalkWhereItIsAsked) {
    std::string path;
    MergePairs pairs;
    constexpr int kVertices = 100000;
    for (int v = 1; v < kVertices; ++v) {
        path += std::to_string(v) + "\t" + std::to_string(v + 1) + "\t1\n";
        pairs.emplace_back(v, v + 1);
    }
    load(path);
    const std::vector<MergeEntry> entries = toMergeEntries(mergeList(pairs), *graph);
    const auto run = [&](int trueAtCall, int* calls, ContractionStats* stats) {
        load(path);
        const StopRequest stop = [calls, trueAtCall] { return ++*calls == trueAtCall; };
        return contractEdges(*graph, *forest, entries, kVertices, 0.0, stats, nullptr, stop);
    };
    int neverCalls = 0;
    ContractionStats never;
    EXPECT_EQ(run(0, &neverCalls, &never), kVertices - 1);
    EXPECT_FALSE(never.stopped);
    EXPECT_GE(neverCalls, 3);

    int firstCalls = 0;
    ContractionStats first;
    EXPECT_EQ(run(1, &firstCalls, &first), 0);
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(firstCalls, 1);

    int secondCalls = 0;
    ContractionStats second;
    const long long made = run(2, &secondCalls, &second);
    EXPECT_GT(made, 0);
    EXPECT_LT(made, kVertices - 1);
    EXPECT_TRUE(second.stopped);
    EXPECT_EQ(secondCalls, 2);
    expectInvariants(*graph);
}

}  // namespace
