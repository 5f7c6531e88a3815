// A whole run on fuzzed inputs, through the same steps as the command line:
// the first byte picks percent and threshold, the rest up to the first NUL is
// the graph file, the remainder the merge list. Checks the store's invariants
// and the cluster partition afterwards, then writes the files to /dev/null.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "FuzzInput.h"
#include "Run.h"

using namespace coarsen;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "run_fuzz: %s\n", what);
    std::abort();
}

// The count line and the diagnostics of a run go nowhere while it lasts.
class SilencedStandardStreams {
public:
    SilencedStandardStreams()
        : m_out(std::cout.rdbuf(m_ignored.rdbuf())), m_err(std::cerr.rdbuf(m_ignored.rdbuf())) {}
    ~SilencedStandardStreams() {
        std::cout.rdbuf(m_out);
        std::cerr.rdbuf(m_err);
    }

private:
    std::ostringstream m_ignored;
    std::streambuf* m_out;
    std::streambuf* m_err;
};

void checkStore(const Graph& graph) {
    if (const std::string broken = graph.findBrokenInvariant(); !broken.empty()) {
        std::fprintf(stderr, "run_fuzz: %s\n", broken.c_str());
        std::abort();
    }
}

void checkInvariants(const RunInputs& inputs, const Coarsening& result) {
    const Graph& graph = *result.graph;
    checkStore(graph);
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
        const ClusterMap::Members cluster = result.clusters.membersOf(index);
        if (cluster.size() != 0 && !graph.isVertex(index)) {
            fail("a cluster is headed by a vertex that left the graph");
        }
        // A surviving vertex is its own representative, so its cluster lists it.
        if (graph.isVertex(index) && std::find(cluster.begin(), cluster.end(), index) == cluster.end()) {
            fail("a surviving vertex is missing from its own cluster");
        }
        members += cluster.size();
    }
    if (members != inputs.initialVertices.size()) {
        fail("the clusters do not list every input vertex once");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const double percents[] = {0,    25, 50, 100, 250, -15, 1e300, -1e300, __builtin_nan(""),
                                      33.3, 75, 10};
    static const double thresholds[] = {0, -1, 0.5, 1, 3, -__builtin_inf(), __builtin_nan(""), 1e-300};
    const std::uint8_t* body = data + 1;
    const std::size_t bodySize = size - 1;
    std::size_t split = 0;
    while (split < bodySize && body[split] != 0) {
        ++split;
    }
    const MemoryFile graphFile(body, split);
    const MemoryFile mergeFile(body + std::min(split + 1, bodySize),
                               bodySize - std::min(split + 1, bodySize));

    RunArguments arguments;
    arguments.graphPath = graphFile.path();
    arguments.mergeListPath = mergeFile.path();
    arguments.percent = percents[data[0] % (sizeof percents / sizeof percents[0])];
    arguments.threshold = thresholds[(data[0] / 16) % (sizeof thresholds / sizeof thresholds[0])];
    arguments.coarseGraphPath = "/dev/null";
    arguments.mapPath = "/dev/null";
    arguments.timePath = "/dev/null";

    const SilencedStandardStreams silenced;
    RunInputs inputs;
    if (!loadInputs(arguments, &inputs)) {
        return 0;  // the run stops here with its message
    }
    checkStore(*inputs.graph);
    Coarsening result = computeCoarsening(inputs, arguments.percent, arguments.threshold);
    checkInvariants(inputs, result);
    if (!commitOutputs(arguments, result)) {
        fail("writing to /dev/null failed");
    }
    return 0;
}
