#pragma once

// One coarsening: the listed edges contracted in order within a budget, as the
// coarsen tool does.

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <coarsen/Error.h>
#include <coarsen/WeightedGraph.h>

namespace coarsen {

struct Contraction {
    // The coarse graph: its vertices are the ids that stand for the clusters.
    WeightedGraph coarse;
    long long contractions = 0;
    // Processor seconds of contracting and building the cluster map, as the
    // time file gives them.
    double seconds = 0.0;
    // Every vertex of the input graph, by increasing id, and beside each the
    // id of the vertex that stands for its cluster.
    std::vector<int> ids;
    std::vector<int> representatives;

    // Each cluster's id with its members' ids, increasing.
    std::map<int, std::vector<int>> clusters() const;
};

// Contracts mergeList, pairs of ids in the order to try them, within a budget
// of the vertex count × percent / 100, keeping a combined edge only when its
// weight is greater than threshold. A pair naming an id that is no vertex is
// rejected, as in a merge-list file.
Contraction contract(WeightedGraph graph, std::span<const std::pair<int, int>> mergeList, double percent,
                     double threshold, const WarningSink& warnings = {});
// The same with the merge list read from a file; FileError when it cannot be.
Contraction contract(WeightedGraph graph, const std::string& mergeListPath, double percent, double threshold,
                     const WarningSink& warnings = {});

}  // namespace coarsen
