#include <coarsen/ClusterMap.h>

#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"

using namespace coarsen;

namespace {

std::multiset<int> idsOf(const Graph& graph, ClusterMap::Members members) {
    std::multiset<int> ids;
    for (const Graph::Index member : members) {
        ids.insert(graph.idOf(member));
    }
    return ids;
}

// 1 --1-- 2 --1-- 3,  4 --1-- 5 (ids sparse: 10, 20, 30, 40, 50)
TEST(ClusterMap, EveryVertexJoinsTheGroupOfItsRepresentative) {
    TempDir dir;
    const Graph graph(dir.write("g.tsv", "10\t20\t1\n20\t30\t1\n40\t50\t1\n"));
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
    const auto index = [&graph](int id) { return *graph.indexOf(id); };
    forest.Union(index(10), index(20));
    forest.Union(forest.FindSet(index(10)), index(30));
    const ClusterMap clusters(vertexIndices(graph), forest);
    const Graph::Index head = forest.FindSet(index(30));
    EXPECT_EQ(idsOf(graph, clusters.membersOf(head)), (std::multiset<int>{10, 20, 30}));
    EXPECT_EQ(idsOf(graph, clusters.membersOf(*graph.indexOf(40))), (std::multiset<int>{40}));
    EXPECT_EQ(idsOf(graph, clusters.membersOf(*graph.indexOf(50))), (std::multiset<int>{50}));
    EXPECT_EQ(clusters.membersOf(*graph.indexOf(20)).size(), 0u);
}

TEST(ClusterMap, MapFileListsSurvivorsWithEveryMemberFollowedByAComma) {
    TempDir dir;
    // 7 --1-- 12, 7 --1-- 3, 5 --0-- 8; 12 and 3 leave the graph.
    Graph graph(dir.write("g.tsv", "7\t12\t1\n7\t3\t1\n5\t8\t0\n"));
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
    const auto index = [&graph](int id) { return *graph.indexOf(id); };
    const std::vector<Graph::Index> initial = vertexIndices(graph);
    forest.Union(index(7), index(12));
    forest.Union(index(7), index(3));
    graph.deleteVertex(12);
    graph.deleteVertex(3);
    graph.deleteVertex(8);  // a vertex that left without joining a set: no line
    const ClusterMap clusters(initial, forest);
    std::ostringstream out;
    writeMapFile(out, graph, clusters);
    const MapFile map = parseMapFile(out.str());
    EXPECT_TRUE(map.wellFormed);
    EXPECT_EQ(map.members, (std::map<int, std::multiset<int>>{{5, {5}}, {7, {12, 7, 3}}}));
    EXPECT_EQ(linesOf(out.str()).count("5 : 5,"), 1u);  // the comma ends the line
}

TEST(ClusterMap, AGraphWithoutVerticesWritesNothing) {
    TempDir dir;
    const Graph graph(dir.write("g.tsv", ""));
    const ClusterMap clusters(vertexIndices(graph), DisjointSets(0));
    std::ostringstream out;
    writeMapFile(out, graph, clusters);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
