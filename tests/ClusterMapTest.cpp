/*
 * Checks how ClusterMap groups vertices by their representative in a DisjointSets forest, and how
 * writeMapFile prints those groups. Small graphs with known unions cover the membership and the
 * text of the map file. Larger random forests are compared with a simple reference grouping, on
 * one thread and on four. The vertex list and the forest must be complete before the map is built
 * from them.
 */
#include "ClusterMap.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "Threads.h"

#include "TestSupport.h"

using namespace coarsen;

namespace {

// Turns member indices into ids. The multiset ignores their order but still shows a member listed
// twice.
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
    // Dereferences the optional unchecked, so it may be called only with ids that the graph holds.
    const auto index = [&graph](int id) { return *graph.indexOf(id); };
    forest.Union(index(10), index(20));
    // Either 10 or 20 may head the set after the first union, so the head is looked up.
    forest.Union(forest.FindSet(index(10)), index(30));
    const ClusterMap clusters(vertexIndices(graph), forest);
    const Graph::Index head = forest.FindSet(index(30));
    EXPECT_EQ(idsOf(graph, clusters.membersOf(head)), (std::multiset<int>{10, 20, 30}));
    EXPECT_EQ(idsOf(graph, clusters.membersOf(*graph.indexOf(40))), (std::multiset<int>{40}));
    EXPECT_EQ(idsOf(graph, clusters.membersOf(*graph.indexOf(50))), (std::multiset<int>{50}));
    // Only a representative owns a group; 20 was joined to another head, so asking for its members
    // gives none.
    EXPECT_EQ(clusters.membersOf(*graph.indexOf(20)).size(), 0u);
}

TEST(ClusterMap, MapFileListsSurvivorsWithEveryMemberFollowedByAComma) {
    TempDir dir;
    // 7 --1-- 12, 7 --1-- 3, 5 --0-- 8; 12 and 3 leave the graph.
    Graph graph(dir.write("g.tsv", "7\t12\t1\n7\t3\t1\n5\t8\t0\n"));
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
    const auto index = [&graph](int id) { return *graph.indexOf(id); };
    // Taken before the deletions below, so that 12 and 3 are still listed and can appear as
    // members of 7.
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
    // 7 lists itself beside the two it absorbed, and 5, which joined nobody, is its own only
    // member.
    EXPECT_EQ(map.members, (std::map<int, std::multiset<int>>{{5, {5}}, {7, {12, 7, 3}}}));
    EXPECT_EQ(linesOf(out.str()).count("5 : 5,"), 1u);  // the comma ends the line
}

// The groups a plain counting sort by representative gives: the members of
// each set in the order of initialVertices.
std::vector<std::vector<Graph::Index>> countingSortGroups(const std::vector<Graph::Index>& initialVertices,
                                                          DisjointSets forest) {
    // One slot per element, not per set: elements that represent nobody keep an empty group, which
    // the test expects of ClusterMap as well.
    std::vector<std::vector<Graph::Index>> groups(static_cast<std::size_t>(forest.NumElements()));
    for (const Graph::Index vertex : initialVertices) {
        groups[forest.FindSet(vertex)].push_back(vertex);
    }
    return groups;
}

struct ForestCase {
    const char* label;
    Graph::Index elements;
    int unions;              // random unions, or -1 for one set of all
    Graph::Index keepEvery;  // initialVertices: every keepEvery-th element
};

TEST(ClusterMap, GroupsEqualACountingSortOnOneThreadAndOnMany) {
    // Large cases cross the chunks of the sort (65536 members) and its
    // buckets (2^11 of them, by the representative's top bits).
    const ForestCase cases[] = {
        {"no elements", 0, 0, 1},
        {"one element", 1, 0, 1},
        {"a few, all joined", 5, -1, 1},
        {"singletons across chunks", 300000, 0, 1},
        {"one set of every other element", 300000, -1, 2},
        {"random unions, some elements no vertex", 300000, 200000, 3},
        {"random unions on an index range of 2^11 + 1", 2049, 1500, 1},
    };
    // With 65536 members to a chunk, 300000 singletons span five chunks, and every other element,
    // 150000 members, spans three.
    for (const ForestCase& c : cases) {
        SCOPED_TRACE(c.label);
        DisjointSets forest(c.elements);
        // Seeded afresh with a constant for each case, so a failing case can be repeated by
        // itself.
        std::mt19937 random(7);
        // Runs only for the cases marked -1. Writing i + 1 < elements, rather than subtracting 1
        // from elements, keeps the case with no elements from wrapping around if Index is
        // unsigned.
        for (Graph::Index i = 0; c.unions < 0 && i + 1 < c.elements; ++i) {
            forest.Union(forest.FindSet(0), forest.FindSet(i + 1));
        }
        for (int i = 0; i < c.unions; ++i) {
            const Graph::Index a = forest.FindSet(static_cast<Graph::Index>(random() % c.elements));
            const Graph::Index b = forest.FindSet(static_cast<Graph::Index>(random() % c.elements));
            // Two picks may already share a set; such a pair is skipped, so the number of joins
            // can be lower than c.unions.
            if (a != b) {
                forest.Union(a, b);
            }
        }
        std::vector<Graph::Index> initial;
        // With a step of 3 the vertices are 0, 3, 6 and so on. A representative may then be an
        // element that is not in the list, and its group must still be found under it.
        for (Graph::Index i = 0; i < c.elements; i += c.keepEvery) {
            initial.push_back(i);
        }
        const auto expected = countingSortGroups(initial, forest);
        // Both thread counts are held to the same expected groups, so the result may not depend on
        // how the work is split.
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const ThreadLimit limit(threads);
            const ClusterMap clusters(initial, forest);
            int differences = 0;
            for (std::size_t r = 0; r < expected.size(); ++r) {
                const ClusterMap::Members members = clusters.membersOf(static_cast<Graph::Index>(r));
                const std::vector<Graph::Index> got(members.begin(), members.end());
                // Comparing vectors checks the order of the members too, not just which they are.
                // The counter rises for each differing group, but only the first three are
                // printed.
                if (got != expected[r] && differences++ < 3) {
                    ADD_FAILURE() << "group " << r << ": " << got.size() << " members, expected "
                                  << expected[r].size();
                }
            }
            EXPECT_EQ(differences, 0);
            // One past the last element is a permitted question and gives an empty group.
            EXPECT_EQ(clusters.membersOf(c.elements).size(), 0u);
        }
    }
}

TEST(ClusterMap, AGraphWithoutVerticesWritesNothing) {
    TempDir dir;
    const Graph graph(dir.write("g.tsv", ""));
    // No vertices and a forest of no elements: the map must still be built, and writing it must
    // give no text at all.
    const ClusterMap clusters(vertexIndices(graph), DisjointSets(0));
    std::ostringstream out;
    writeMapFile(out, graph, clusters);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
