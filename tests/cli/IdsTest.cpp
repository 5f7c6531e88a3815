// Vertex ids are any ints: sparse, negative, at the limits, with isolated
// vertices left out. Every output speaks the file's own ids.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "TestSupport.h"

namespace {

// One run of the binary: the three input files' settings as raw text, and what its output files
// must hold. Both the coarse lines and the members of a cluster are multisets, so their order in
// the files is free but a line or member written twice fails the comparison.
struct IdCase {
    const char* label;
    std::string graph;
    std::string merge;
    std::string threshold;
    std::multiset<std::string> coarse;
    std::map<int, std::multiset<int>> clusters;
};

TEST(Ids, AnyIntIdsCoarsenAsTheirDenseNumberingWould) {
    // Each case is the graph a --3-- b, c --2-- a, contracted along (a, b),
    // under different names: the result is (a, c) of weight (1 + 3) * 2 / 2.
    const IdCase cases[] = {
        {"dense from 1",
         "1\t2\t3\n3\t1\t2\n",
         "1\t2\t0\n",
         "1",
         {"1\t3\t4", "3\t1\t4"},
         {{1, {1, 2}}, {3, {3}}}},
        {"sparse and negative",
         "-5\t100\t3\n7\t-5\t2\n",
         "-5\t100\t0\n",
         "1",
         {"-5\t7\t4", "7\t-5\t4"},
         {{-5, {-5, 100}}, {7, {7}}}},
        {"at the int limits",
         "2147483647\t-2147483648\t3\n0\t2147483647\t2\n",
         "2147483647\t-2147483648\t0\n",
         "1",
         {"2147483647\t0\t4", "0\t2147483647\t4"},
         {{2147483647, {2147483647, -2147483648}}, {0, {0}}}},
        {"ties go to the entry's first vertex",
         "-5\t100\t3\n7\t-5\t2\n",
         "100\t-5\t0\n",
         "1",
         {"100\t7\t4", "7\t100\t4"},
         {{100, {-5, 100}}, {7, {7}}}},
        {"merge-list ids that are no vertices are rejected",
         "-5\t100\t3\n7\t-5\t2\n",
         "-5\t99\t0\n99\t100\t0\n3\t-5\t0\n",
         "1",
         {"-5\t100\t3", "100\t-5\t3", "7\t-5\t2", "-5\t7\t2"},
         {{-5, {-5}}, {100, {100}}, {7, {7}}}},
    };
    // The percentage is 100 in each case, so the whole merge list is taken. An entry with an
    // unknown id still leaves exit status 0 and an empty standard error.
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const CommandResult result =
            runCoarsenBinary({dir.write("g.tsv", c.graph), dir.write("m.tsv", c.merge), "100", c.threshold,
                              dir.path("c"), dir.path("m"), dir.path("t")});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        // The printed total counts list lines, not contractions: the case whose three entries are
        // all rejected still expects "Total edges to merge = 3".
        const auto merges = std::count(c.merge.begin(), c.merge.end(), '\n');
        EXPECT_EQ(result.out, "Total edges to merge = " + std::to_string(merges) + "\n");
        EXPECT_EQ(linesOf(readFile(dir.path("c"))), c.coarse);
        const MapFile map = parseMapFile(readFile(dir.path("m")));
        EXPECT_TRUE(map.wellFormed);
        EXPECT_EQ(map.members, c.clusters);
    }
}

TEST(Ids, FilesOfOneLevelAreTheInputOfTheNextAndTheClustersComposeToAPartition) {
    // A random graph on sparse and negative ids, -1000, -987, -974, ..., with
    // weights below 1: weights above 1 would grow to inf over three levels.
    std::mt19937 random(11);
    std::set<int> inputVertices;
    std::string graph;
    std::vector<std::string> edges;
    for (int i = 0; i < 1500; ++i) {
        // The ids are 300 values 13 apart, from 0 * 13 - 1000 = -1000 up to 299 * 13 - 1000 =
        // 2887. Loops and repeated edges can occur, since u and v are drawn independently.
        const int u = static_cast<int>(random() % 300) * 13 - 1000;
        const int v = static_cast<int>(random() % 300) * 13 - 1000;
        const std::string line = std::to_string(u) + "\t" + std::to_string(v) + "\t" + "0." +
                                 std::to_string(1 + random() % 9) + "\n";
        graph += line;
        edges.push_back(line);
        inputVertices.insert(u);
        inputVertices.insert(v);
    }
    // The first merge list is the graph's own lines in another order, so it names no vertex the
    // graph lacks.
    std::shuffle(edges.begin(), edges.end(), random);
    std::string merge;
    for (const std::string& line : edges) {
        merge += line;
    }

    TempDir dir;
    std::string graphPath = dir.write("level0.tsv", graph);
    std::string mergePath = dir.write("merge0.tsv", merge);
    // Cluster head -> input vertices, composed level by level.
    std::map<int, std::set<int>> composed;
    // Before any level, each input vertex is a cluster of its own with itself as head.
    for (const int v : inputVertices) {
        composed[v] = {v};
    }
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        const std::string coarsePath = dir.path("level" + std::to_string(level) + ".tsv");
        const std::string mapPath = dir.path("map" + std::to_string(level) + ".txt");
        const CommandResult result =
            runCoarsenBinary({graphPath, mergePath, "30", "0", coarsePath, mapPath, dir.path("time")});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        ASSERT_EQ(result.err, "");
        const MapFile map = parseMapFile(readFile(mapPath));
        ASSERT_TRUE(map.wellFormed);
        std::size_t levelVertices = 0;
        std::map<int, std::set<int>> next;
        std::set<int> absorbedHeads;
        // A map file speaks of the vertices of its own level, which are heads of the level below.
        // Replacing each member by the input vertices it stands for composes the maps: with 1: {1,
        // 2} from level 1 and 3: {1, 3} from level 2, head 3 gets {1, 2, 3}.
        for (const auto& [head, members] : map.members) {
            levelVertices += members.size();
            for (const int member : members) {
                // This must come before the lookup below, because operator[] would add an empty
                // set for an unknown member and hide the mismatch.
                ASSERT_EQ(composed.count(member), 1u)
                    << "member " << member << " is no head of the level below";
                next[head].insert(composed[member].begin(), composed[member].end());
                absorbedHeads.insert(member);
            }
        }
        ASSERT_LT(map.members.size(), levelVertices) << "the level contracted nothing";
        // Heads of the level below that the coarse file left out (no edge
        // left) stand as they are.
        for (auto& [head, members] : composed) {
            if (absorbedHeads.count(head) == 0) {
                // A head that is no member of this level's map may not lead one of its clusters
                // either; otherwise the move below would overwrite that cluster.
                ASSERT_EQ(next.count(head), 0u);
                next[head] = std::move(members);
            }
        }
        composed = std::move(next);

        std::set<int> covered;
        std::size_t total = 0;
        for (const auto& [head, members] : composed) {
            EXPECT_EQ(members.count(head), 1u) << "head " << head << " is not in its own cluster";
            covered.insert(members.begin(), members.end());
            total += members.size();
        }
        // The sum and the union are both needed. Clusters {1, 2} and {2, 3} over vertices 1, 2, 3
        // have the right union, but their sizes add up to 4.
        EXPECT_EQ(total, inputVertices.size()) << "clusters overlap";
        EXPECT_EQ(covered, inputVertices);
        // The coarse graph file is the next level's graph file and merge list.
        graphPath = coarsePath;
        mergePath = coarsePath;
    }
}

}  // namespace
