// Times the contraction of one merge list by its groups (GroupContraction.h)
// against the loop over its entries, on the same loaded graph, under the
// thread limit that COARSEN_THREADS sets (one thread when unset), and checks
// that both give the same coarse graph lines, counters and clusters:
//
//   coarsen_groups graph merge percent threshold [runs]
//
// Prints "name value" pairs: each run's seconds of each path (wall clock),
// then their medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "GroupContraction.h"
#include "MergeList.h"
#include "Run.h"
#include "Threads.h"

using namespace coarsen;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The coarse graph's lines in a fixed order, with the weights' bits.
std::vector<std::tuple<int, int, double>> sortedLines(const Graph& graph) {
    const Graph::EdgeLines lines = graph.getEdgeLines();
    std::vector<std::tuple<int, int, double>> sorted;
    sorted.reserve(lines.first.size());
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
        sorted.emplace_back(lines.first[i], lines.second[i], lines.weight[i]);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    return sorted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: coarsen_groups graph merge percent threshold [runs]\n");
        return 1;
    }
    const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
    const double threshold = std::atof(argv[4]);
    std::string invalid;
    const ThreadLimit limit(threadCountFromEnvironment(&invalid).value_or(1));
    const Graph loaded(argv[1]);
    const std::vector<MergeEntry> entries = readMergeEntries(argv[2], loaded);
    const int budget = computeMergeBudget(loaded.getNumOfVertices(), std::atof(argv[3]));
    std::printf("threads %d\n", limit.count());
    std::vector<double> loop;
    std::vector<double> groups;
    bool same = true;
    for (int run = 0; run < runs; ++run) {
        Graph byLoop = loaded;
        Graph byGroups = loaded;
        DisjointSets loopForest(static_cast<Graph::Index>(loaded.getNumOfIndices()));
        DisjointSets groupForest(static_cast<Graph::Index>(loaded.getNumOfIndices()));
        ContractionStats loopStats;
        ContractionStats groupStats;
        auto start = std::chrono::steady_clock::now();
        contractSequentially(byLoop, loopForest, entries, budget, threshold, &loopStats);
        loop.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        const std::optional<long long> made = contractGroups(
            byGroups, groupForest, entries, budget, threshold, &groupStats, nullptr, {}, GroupPolicy::Always);
        groups.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!made) {
            std::fprintf(stderr, "coarsen_groups: the list's groups are too large\n");
            return 1;
        }
        std::printf("loop_s %.6g\ngroups_s %.6g\n", loop.back(), groups.back());
        if (run == 0) {
            same = loopStats.contractions == groupStats.contractions &&
                   loopStats.rejected == groupStats.rejected &&
                   loopStats.nonFiniteWeights == groupStats.nonFiniteWeights &&
                   byLoop.getNumOfEdges() == byGroups.getNumOfEdges() &&
                   byLoop.getNumOfVertices() == byGroups.getNumOfVertices() &&
                   sortedLines(byLoop) == sortedLines(byGroups);
            for (Graph::Index i = 0; same && i < loaded.getNumOfIndices(); ++i) {
                same = loopForest.FindSet(i) == groupForest.FindSet(i);
            }
        }
    }
    std::printf("budget %lld\nsame %d\nloop_median_s %.6g\ngroups_median_s %.6g\n",
                static_cast<long long>(budget), same ? 1 : 0, median(loop), median(groups));
    return same ? 0 : 1;
}
