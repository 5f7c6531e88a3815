/*
 * Contracts a graph along a merge list and hands back the coarse graph together with the cluster
 * of each vertex. Both contract overloads take the store out of the caller's graph, turn their
 * list into entries against that store, and meet in contractEntries, which runs the coarsening and
 * unpacks it through contractionOf.
 */
#include <coarsen/Contract.h>

#include <algorithm>

#include "ClusterMap.h"
#include "MergeList.h"
#include "Partition.h"
#include "PublicFace.h"

namespace coarsen {

namespace {

Contraction contractEntries(std::unique_ptr<Graph> graph, std::vector<MergeEntry> mergeList, double percent,
                            double threshold, const WarningSink& warnings) {
    RunInputs inputs;
    inputs.graph = std::move(graph);
    inputs.mergeList = std::move(mergeList);
    // Only the work on the graph runs inside translatingFailures; the warning below is sent
    // outside it, so an exception thrown by the sink reaches the caller as it is.
    Coarsening coarsening = translatingFailures("contracting", [&] {
        inputs.initialVertices = vertexIndices(*inputs.graph);
        return computeCoarsening(inputs, percent, threshold);
    });
    // An empty sink must not be called, so it is tested before the count.
    if (warnings && coarsening.stats.nonFiniteWeights > 0) {
        warnings(nonFiniteWeightsWarning(coarsening.stats.nonFiniteWeights));
    }
    return translatingFailures("contracting", [&] { return contractionOf(std::move(coarsening)); });
}

}  // namespace

Contraction contractionOf(Coarsening&& coarsening) {
    Contraction result;
    result.contractions = coarsening.stats.contractions;
    result.seconds = coarsening.seconds;
    // Built and read before the graph is moved out below, because the partition is made from the
    // same coarsening.
    const Partition partition(coarsening);
    result.ids.assign(partition.getIds().begin(), partition.getIds().end());
    result.representatives.assign(partition.getRepresentatives().begin(),
                                  partition.getRepresentatives().end());
    result.coarse = StoreAccess::wrap(std::move(coarsening.graph));
    return result;
}

// ids and representatives run in parallel: ids {1, 2, 5} with representatives {2, 2, 5} give {2:
// [1, 2], 5: [5]}.
std::map<int, std::vector<int>> Contraction::clusters() const {
    std::map<int, std::vector<int>> clusters;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        clusters[representatives[i]].push_back(ids[i]);
    }
    // ids increase, so every member list is sorted already.
    return clusters;
}

Contraction contract(WeightedGraph graph, std::span<const std::pair<int, int>> mergeList, double percent,
                     double threshold, const WarningSink& warnings) {
    std::unique_ptr<Graph> store = StoreAccess::take(std::move(graph));
    std::vector<MergeEntry> entries =
        translatingFailures("contracting", [&] { return toMergeEntries(mergeList, *store); });
    // The store is moved only now, since the entries had to be resolved against it first.
    return contractEntries(std::move(store), std::move(entries), percent, threshold, warnings);
}

Contraction contract(WeightedGraph graph, const std::string& mergeListPath, double percent, double threshold,
                     const WarningSink& warnings) {
    constexpr const char* kRole = "merge list";
    std::unique_ptr<Graph> store = StoreAccess::take(std::move(graph));
    EdgeFileReport report;
    std::vector<MergeEntry> entries =
        translatingFailures("loading", [&] { return readMergeEntries(mergeListPath, *store, &report); });
    // Comes before the contraction, so that whatever the report of the file leads to is raised
    // ahead of the long work.
    raiseInputFault(describeInputFile(kRole, mergeListPath, report, false), warnings);
    return contractEntries(std::move(store), std::move(entries), percent, threshold, warnings);
}

}  // namespace coarsen
