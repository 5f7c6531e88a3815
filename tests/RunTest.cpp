/*
 * Checks that contracting a graph built in memory gives the same result as writing the same edges
 * and merge pairs to files, loading them and running on those. Both results go through the same
 * writers and are compared as unordered lines, then by their counts. Hand-written cases come first
 * and seeded random ones are appended, so one loop checks them all. A separate test covers a graph
 * made by adding edges one at a time.
 */
#include "Run.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TestSupport.h"

using namespace coarsen;

namespace {

// Multisets, so the order in which lines are written does not matter, while a line written twice
// still counts twice.
struct Written {
    std::multiset<std::string> coarseGraph;
    std::multiset<std::string> map;
};

Written written(Coarsening& result) {
    std::ostringstream graph;
    std::ostringstream map;
    result.graph->writeToFile(graph);
    writeMapFile(map, *result.graph, result.clusters);
    return Written{linesOf(graph.str()), linesOf(map.str())};
}

// contract in memory against the run's own loading of the same lines from
// files: the same coarse graph, map and counts.
TEST(Run, ContractInMemoryEqualsTheRunOnFilesOfTheSameLines) {
    struct Case {
        const char* label;
        std::vector<std::tuple<int, int, double>> lines;
        std::vector<std::pair<int, int>> merge;
        double percent;
        double threshold;
    };
    // 1 --3-- 2, 3 --2-- 1, 3 --1-- 2; 9 names no vertex.
    std::vector<Case> cases = {
        {"worked example", {{1, 2, 3}, {3, 1, 2}, {3, 2, 1}}, {{1, 2}}, 50, 1},
        {"ids that are no vertex are rejected", {{1, 2, 0.5}, {2, 3, 0.5}}, {{9, 1}, {1, 9}, {2, 3}}, 100, 0},
        {"empty graph", {}, {{1, 2}}, 50, 0},
        {"no merge list", {{1, 2, 0.5}}, {}, 50, 0},
    };
    // The fixed seed restarts the generator at the same sequence on every run.
    std::mt19937 random(3);
    for (int round = 0; round < 30; ++round) {
        Case generated{"random", {}, {}, static_cast<double>(random() % 120), (random() % 3) * 0.25};
        const int range = 2 + static_cast<int>(random() % 20);
        // Ids lie 17 apart from -50 upwards, so they are sparse and partly negative: a range of 4
        // gives -50, -33, -16 and 1. Small ranges make repeated edges and self loops likely.
        const auto id = [&random, range] { return static_cast<int>(random() % range) * 17 - 50; };
        for (int i = static_cast<int>(random() % 50); i > 0; --i) {
            generated.lines.emplace_back(id(), id(), (1 + random() % 4) * 0.25);
        }
        for (int i = static_cast<int>(random() % 30); i > 0; --i) {
            // Adding 1 leaves the 17-step grid, as -50 becomes -49, so such a pair names an id
            // that no edge line contains.
            generated.merge.emplace_back(id(), id() + static_cast<int>(random() % 2));
        }
        cases.push_back(generated);
    }
    for (const Case& c : cases) {
        std::vector<int> first;
        std::vector<int> second;
        std::vector<double> weight;
        std::string graphText;
        std::string mergeText;
        for (const auto& [u, v, w] : c.lines) {
            first.push_back(u);
            second.push_back(v);
            weight.push_back(w);
            graphText += std::to_string(u) + "\t" + std::to_string(v) + "\t" + formatWeight(w) + "\n";
        }
        for (const auto& [u, v] : c.merge) {
            mergeText += std::to_string(u) + "\t" + std::to_string(v) + "\n";
        }
        Coarsening inMemory =
            contract(Graph::fromEdges(first, second, weight), c.merge, c.percent, c.threshold);

        // A new directory for each case; it lives to the end of the iteration, so the files are
        // still there while the second result is computed and written.
        TempDir dir;
        RunArguments arguments;
        arguments.graphPath = dir.write("g.tsv", graphText);
        arguments.mergeListPath = dir.write("m.tsv", mergeText);
        RunInputs inputs;
        // Whatever loading prints to standard output is taken here and dropped, which keeps it out
        // of the test's own output.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(loadInputs(arguments, &inputs)) << c.label;
        testing::internal::GetCapturedStdout();
        Coarsening fromFiles = computeCoarsening(inputs, c.percent, c.threshold);

        const Written expected = written(fromFiles);
        const Written actual = written(inMemory);
        EXPECT_EQ(actual.coarseGraph, expected.coarseGraph) << c.label;
        EXPECT_EQ(actual.map, expected.map) << c.label;
        EXPECT_EQ(inMemory.stats.contractions, fromFiles.stats.contractions) << c.label;
        EXPECT_EQ(inMemory.stats.rejected, fromFiles.stats.rejected) << c.label;
        EXPECT_EQ(inMemory.verticesBefore, fromFiles.verticesBefore) << c.label;
        EXPECT_EQ(inMemory.edgesBefore, fromFiles.edgesBefore) << c.label;
    }
}

// A graph built edge by edge contracts too: addEdge makes its vertices, so
// every one of them is in the map.
TEST(Run, ContractOfAGraphBuiltEdgeByEdgeMapsEveryVertex) {
    // 5 --1-- 6 --1-- 7
    Graph graph;
    // Each edge is added in both directions, so every entry has its reverse.
    for (const auto& [u, v] : {std::pair{5, 6}, std::pair{6, 7}}) {
        graph.addEdge(u, v, 1.0);
        graph.addEdge(v, u, 1.0);
    }
    const std::vector<std::pair<int, int>> merge{{5, 6}};
    Coarsening result = contract(std::move(graph), merge, 100, 0);
    EXPECT_EQ(result.stats.contractions, 1);
    std::ostringstream map;
    writeMapFile(map, *result.graph, result.clusters);
    // 6 was merged into 5, and 7, which no pair names, must still appear as a cluster of its own.
    EXPECT_EQ(parseMapFile(map.str()).members, (std::map<int, std::multiset<int>>{{5, {5, 6}}, {7, {7}}}));
}

}  // namespace
