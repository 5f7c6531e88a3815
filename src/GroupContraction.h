#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "Contraction.h"

namespace coarsen {

// The groups of a merge list are the connected components of the graph that
// its entries form over the current representatives. A group of more
// vertices than this keeps the list on the sequential loop.
constexpr std::size_t kMaxGroupVertices = 64;

enum class GroupPolicy {
    // Only when the contractions touch enough of the graph to pay for
    // rebuilding the whole store.
    WhenItPays,
    // Whenever the groups are small: for tests on small graphs.
    Always,
};

// Contracts the list as contractSequentially does, with the same graph (its
// lines, vertices and counters), forest, counters and budget, by the groups
// on every core; the store's lists come out in another order, the same for
// any number of threads. Returns nullopt, with graph and forest untouched,
// when a group is too large or the policy declines.
//
// Why the groups may go in parallel. A contraction of r1 and r2 reads
// W(r1, r2), W(r2, r1) and, for every other x, the four weights between x
// and the pair; it writes the two between x and the survivor and removes the
// absorbed vertex's. So:
// - an entry's test and the weights inside a group depend only on the
//   group's own accepted entries, in list order;
// - a weight between two groups G and H depends on the entries of G and H
//   alone, and only through their relative list order: a contraction of G
//   merges two rows of the G x H block with factors from inside G, one of H
//   two columns; rows and columns do not commute in floating point (nor
//   under the threshold), so the block replays both in list order;
// - a weight between a group and a vertex named by no entry depends only on
//   the group's entries.
// The budget cuts the list after the accepted entry budget + 1, a prefix
// count over the list; the entries of every group before the cut are those
// its own replay accepted, since acceptance looks back only.
std::optional<long long> contractGroups(Graph& graph, DisjointSets& forest,
                                        const std::vector<MergeEntry>& mergeList, int mergeBudget,
                                        double threshold, ContractionStats* stats = nullptr,
                                        Progress* progress = nullptr, const StopRequest& stop = {},
                                        GroupPolicy policy = GroupPolicy::WhenItPays);

}  // namespace coarsen
