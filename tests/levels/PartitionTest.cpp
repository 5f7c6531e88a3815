#include "Partition.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LevelsTestSupport.h"
#include "TestSupport.h"

using namespace coarsen;

namespace {

std::vector<std::pair<int, int>> pairsOf(const Partition& partition) {
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i < partition.size(); ++i) {
        pairs.emplace_back(partition.getIds()[i], partition.getRepresentatives()[i]);
    }
    return pairs;
}

TEST(Partition, StartsWithEveryVertexAloneInIdOrder) {
    // Built edge by edge, so that indices are not in id order: 9, 4, -2.
    Graph graph;
    graph.addEdge(9, 4, 1.0);
    graph.addEdge(-2, 9, 1.0);
    const Partition partition(graph);
    EXPECT_EQ(pairsOf(partition), (std::vector<std::pair<int, int>>{{-2, -2}, {4, 4}, {9, 9}}));
    EXPECT_EQ(partition.representativeOf(4), 4);
    EXPECT_EQ(partition.representativeOf(5), std::nullopt);
    EXPECT_EQ(Partition(Graph()).size(), 0u);
}

// Level 1:  1 --1-- 2 --1-- 3 --0.25-- 4     merge 1 2, then 3 4.
// With threshold 0.7 the edge between the clusters (0.625) goes, so level 1's
// coarse graph file holds no line: level 2 has no vertex, and both clusters
// stay as they are. With threshold 0 level 2 holds 1 -- 3 and merges them.
TEST(Partition, ComposesTheLevelsAndKeepsClustersTheNextLevelLacks) {
    const Graph input = graphOf({{1, 2, 1}, {2, 3, 1}, {3, 4, 0.25}});
    Partition partition(input);
    const std::vector<std::pair<int, int>> merge1{{1, 2}, {3, 4}};
    const Coarsening level1 = contract(input, merge1, 100, 0);
    partition.compose(level1);
    EXPECT_EQ(pairsOf(partition), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 3}, {4, 3}}));

    Partition dropped(input);
    dropped.compose(contract(input, merge1, 100, 0.7));
    dropped.compose(contract(Graph(), {}, 100, 0));
    EXPECT_EQ(pairsOf(dropped), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 3}, {4, 3}}));

    // Level 2 holds the coarse edge 1 -- 3 and a vertex 7 that no input
    // vertex stands behind.
    const std::vector<std::pair<int, int>> merge2{{3, 1}};
    partition.compose(contract(graphOf({{1, 3, 0.5}, {3, 7, 1}}), merge2, 100, 0));
    EXPECT_EQ(pairsOf(partition), (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}, {4, 3}}));
}

// One level's partition is the map file by vertex: built edge by edge, so
// that indices are not in id order, and with a vertex whose edges all fall
// to the threshold but that still stands for itself.
TEST(Partition, OfOneLevelIsItsMapFileByVertex) {
    Graph input;
    input.addEdge(9, 4, 1.0);
    input.addEdge(-2, 9, 1.0);
    input.addEdge(4, 30, 0.1);
    const std::vector<std::pair<int, int>> merge{{9, 4}, {-2, 9}};
    const Coarsening level = contract(input, merge, 100, 0.5);
    EXPECT_EQ(pairsOf(Partition(level)),
              (std::vector<std::pair<int, int>>{{-2, 9}, {4, 9}, {9, 9}, {30, 30}}));
    Partition composed(input);
    composed.compose(level);
    EXPECT_EQ(pairsOf(Partition(level)), pairsOf(composed));
}

TEST(Partition, FileHasOneTabSeparatedLinePerInputVertexInIdOrder) {
    Partition partition(graphOf({{10, -5, 1}, {7, 10, 1}}));
    const std::vector<std::pair<int, int>> merge{{10, 7}};
    partition.compose(contract(graphOf({{10, -5, 1}, {7, 10, 1}}), merge, 100, 0));
    std::ostringstream out;
    writePartitionFile(out, partition);
    EXPECT_EQ(out.str(), "-5\t-5\n7\t10\n10\t10\n");
}

}  // namespace
