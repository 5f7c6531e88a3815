/*
 * Runs its checks in sequence: the first that fails prints a line to standard error and returns 1,
 * so status 0 means that all of them held. The vertex list read before any contraction is the
 * reference for the level checks further down. The last check needs no graph and covers the error
 * path, where a failed read has to arrive as a typed exception.
 */
#include <coarsen/coarsen.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

// Builds a graph in memory through the installed face and library, contracts
// it once and three levels deep and checks the results; the exit status tells
// the test whether they held.
int main() {
    // Two rings of eight, 1..8 and 11..18, joined by one light edge.
    coarsen::WeightedGraph graph;
    for (int ring : {0, 10}) {
        // i % 8 + 1 closes the ring: i = 8 gives 1, so 8 joins 1 and 18 joins 11.
        for (int i = 1; i <= 8; ++i) {
            graph.addEdge(ring + i, ring + i % 8 + 1, 0.1 * i);
        }
    }
    graph.addEdge(1, 11, 0.01);
    const std::vector<int> vertices = graph.vertices();
    // The edge went in as 12, 13 with weight 0.1 * 2, so asking for 13, 12 also checks that
    // direction does not matter.
    if (vertices.size() != 16 || graph.weight(13, 12) != 0.2 || graph.weight(1, 5).has_value()) {
        std::fprintf(stderr, "consumer: the graph read back differs from the one added\n");
        return 1;
    }

    // 12 -- 13 contracts; 1 -- 5 is no edge and is rejected.
    const std::vector<std::pair<int, int>> merge = {{12, 13}, {1, 5}};
    const coarsen::Contraction once = coarsen::contract(graph, merge, 50, 0);
    const auto clusters = once.clusters();
    // One contraction takes 16 vertices to 15, and untouched vertices count as clusters of one.
    if (once.contractions != 1 || clusters.size() != 15 || once.coarse.numVertices() != 15) {
        std::fprintf(stderr, "consumer: one contraction made %lld contractions and %zu clusters\n",
                     once.contractions, clusters.size());
        return 1;
    }

    coarsen::LevelsOptions options;
    options.levels = 3;
    const coarsen::Levels levels = coarsen::buildLevels(graph, options);
    const std::set<int> ids(levels.ids.begin(), levels.ids.end());
    // The set drops repeated representatives, so fewer than 16 tops means that some vertices were
    // merged.
    const std::set<int> tops(levels.representatives.begin(), levels.representatives.end());
    if (ids != std::set<int>(vertices.begin(), vertices.end()) || levels.levels.size() != 3 ||
        tops.size() >= vertices.size()) {
        std::fprintf(stderr, "consumer: %zu levels made %zu clusters of %zu vertices\n", levels.levels.size(),
                     tops.size(), ids.size());
        return 1;
    }
    for (const int top : tops) {
        if (ids.count(top) == 0) {
            std::fprintf(stderr, "consumer: cluster %d is no input vertex\n", top);
            return 1;
        }
    }

    try {
        coarsen::WeightedGraph::readFile("no such graph file.tsv");
        std::fprintf(stderr, "consumer: a missing graph file was read\n");
        return 1;
    } catch (const coarsen::FileError& error) {
        if (error.errorNumber() != ENOENT) {
            std::fprintf(stderr, "consumer: a missing file gave '%s'\n", error.what());
            return 1;
        }
    }
    std::printf("%zu vertices in %zu clusters after %zu levels\n", ids.size(), tops.size(),
                levels.levels.size());
    return 0;
}
