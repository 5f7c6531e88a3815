#pragma once

#include <functional>
#include <type_traits>
#include <vector>

#include "DisjointSets.h"
#include "Graph.h"
#include "MergeList.h"
#include "Progress.h"

namespace coarsen {

static_assert(std::is_same_v<DisjointSets::Element, Graph::Index>, "the forest numbers the graph's indices");

// What a contraction loop did; the work of a contraction is proportional to
// its combined neighbour set, since every neighbour of either end has its
// weights rescaled.
struct ContractionStats {
    long long contractions = 0;
    long long rejected = 0;
    long long visitedNeighbors = 0;
    long long nonFiniteWeights = 0;  // combined weights that came out inf or NaN
    bool stopped = false;            // a stop request ended the walk early
};

// Asked every few thousand entries while contracting; true ends the walk
// there, the graph and forest left as the contractions so far made them. A
// caller with its own event loop (the Python binding's Ctrl-C) answers it.
using StopRequest = std::function<bool()>;

// Walks the merge list in order and contracts every accepted entry, at most
// mergeBudget + 1 of them. The forest is over the graph's indices. An entry
// is accepted when its two vertices have different representatives r1, r2
// and W(r1, r2) is non-zero. Each neighbour of the pair is re-attached to the
// survivor with combined weights; a combined edge not strictly above
// threshold is left out. Returns the number of contractions made.
//
// A list whose groups are small (a matching, bounded clusters) and that
// touches a good part of the graph is contracted by its groups on every core
// (GroupContraction.h), with the same results as the loop over the entries
// one by one; any other long list in rounds of reservations on every core
// (ReservationContraction.h), with the same results too; a short one, or
// one whose halvings the rounds cannot keep deferred, takes that loop.
long long contractEdges(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& mergeList,
                        int mergeBudget, double threshold, ContractionStats* stats = nullptr,
                        Progress* progress = nullptr, const StopRequest& stop = {});

// The loop itself, entry by entry in list order on the calling thread: the
// reference for the contraction by groups.
long long contractSequentially(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& mergeList,
                               int mergeBudget, double threshold, ContractionStats* stats = nullptr,
                               Progress* progress = nullptr, const StopRequest& stop = {});

}  // namespace coarsen
