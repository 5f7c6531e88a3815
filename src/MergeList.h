#pragma once

#include <list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Edge.h"
#include "EdgeLine.h"
#include "Graph.h"

namespace coarsen {

// Reads the merge list: one directed Edge per line, in file order, nothing
// merged or dropped. A file that cannot be opened gives an empty list.
std::list<Edge> readMergingList(const std::string& path, EdgeFileReport* report = nullptr);

// One merge-list entry as the contraction loop takes it: the graph's indices
// of its two ids, kNoIndex for an id that is no vertex of the graph.
struct MergeEntry {
    Graph::Index first;
    Graph::Index second;
};

// Reads the merge list as readMergingList does, straight into indices of
// graph: one entry per line, in file order.
std::vector<MergeEntry> readMergeEntries(const std::string& path, const Graph& graph,
                                         EdgeFileReport* report = nullptr, Progress* progress = nullptr);

// The entries of a list of records, by the graph's indices.
std::vector<MergeEntry> toMergeEntries(const std::list<Edge>& mergeList, const Graph& graph);
// The entries of (first id, second id) pairs, as the lines of a merge list
// holding them in this order would give.
std::vector<MergeEntry> toMergeEntries(std::span<const std::pair<int, int>> mergeList, const Graph& graph);

}  // namespace coarsen
