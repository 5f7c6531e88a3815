// A whole run on fuzzed inputs: the first byte picks percent and threshold,
// the rest up to the first NUL is the graph file, the remainder the merge
// list. Checks the store's invariants and the cluster partition afterwards.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>

#include "ClusterMap.h"
#include "Contraction.h"
#include "DisjointSets.h"
#include "FuzzInput.h"
#include "Graph.h"
#include "MergeList.h"
#include "Run.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "run_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const double percents[] = {0,    25, 50, 100, 250, -15, 1e300, -1e300, __builtin_nan(""),
                                      33.3, 75, 10};
    static const double thresholds[] = {0, -1, 0.5, 1, 3, -__builtin_inf(), __builtin_nan(""), 1e-300};
    const double percent = percents[data[0] % (sizeof percents / sizeof percents[0])];
    const double threshold = thresholds[(data[0] / 16) % (sizeof thresholds / sizeof thresholds[0])];
    const std::uint8_t* body = data + 1;
    const std::size_t bodySize = size - 1;
    std::size_t split = 0;
    while (split < bodySize && body[split] != 0) {
        ++split;
    }
    const MemoryFile graphFile(body, split);
    const MemoryFile mergeFile(body + std::min(split + 1, bodySize),
                               bodySize - std::min(split + 1, bodySize));

    std::ostringstream ignoredOutput;
    std::streambuf* standardOutput = std::cout.rdbuf(ignoredOutput.rdbuf());
    Graph graph(graphFile.path());
    const std::vector<Graph::Index> initialVertices = vertexIndices(graph);
    const std::vector<MergeEntry> mergeList = readMergeEntries(mergeFile.path(), graph);
    std::cout.rdbuf(standardOutput);

    DisjointSets forest(static_cast<int>(graph.getNumOfIndices()));
    contractEdges(graph, forest, mergeList, computeMergeBudget(graph.getNumOfVertices(), percent), threshold);
    const ClusterMap clusters(initialVertices, forest);

    const Graph::AdjacencyMap adjacency = graph.getAdjacency();
    for (const auto& [u, neighbors] : adjacency) {
        if (neighbors.empty()) {
            fail("empty neighbour map");
        }
        for (const auto& [v, w] : neighbors) {
            const auto other = adjacency.find(v);
            if (other == adjacency.end() || other->second.count(u) == 0) {
                fail("key symmetry broken");
            }
        }
    }
    std::size_t members = 0;
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        const auto index = static_cast<Graph::Index>(i);
        const std::size_t size = clusters.membersOf(index).size();
        if (size != 0 && !graph.isVertex(index)) {
            fail("a cluster is headed by a vertex that left the graph");
        }
        if (graph.isVertex(index) && forest.FindSet(static_cast<int>(index)) != static_cast<int>(index)) {
            fail("a surviving vertex is not its own representative");
        }
        members += size;
    }
    if (members != initialVertices.size()) {
        fail("the clusters do not list every input vertex once");
    }
    std::ostringstream out;
    graph.writeToFile(out);
    writeMapFile(out, graph, clusters);
    return 0;
}
