#pragma once

#include <optional>
#include <vector>

#include "Contraction.h"

namespace coarsen {

enum class ReservationPolicy {
    // Only for a list long enough to pay for its rounds, and on one thread
    // the loop (with the lists sorted after it, for the same bytes).
    WhenItPays,
    // The rounds for any list on any number of threads: for tests.
    Always,
    // The same without the runs of the loop body that follow a round that
    // settles little: for tests of the rounds themselves.
    RoundsOnly,
};

// Contracts the list as contractSequentially does, with the same graph (its
// lines, vertices and counters), forest, counters and budget, in rounds of
// deterministic reservations on every core; the store's lists come out
// sorted as the contraction by groups leaves them, the same for any number
// of threads. Returns nullopt, with graph and forest untouched, when the
// policy declines, or when deferred halvings could have to end in the
// middle of a round (they may when a weight is above 1).
//
// Why the winners of a round may go side by side. A contraction of the
// representatives (r1, r2) changes only the pairs with an end in {r1, r2}
// and the slots for them in their neighbours' lists. An entry's test reads
// W(r1, r2), so it depends only on the earlier accepted entries that touch
// r1 or r2: each open entry of the window takes r1 and r2 at the priority of
// its position, and one that holds both has a final test. Two accepted
// entries whose representatives are adjacent both rewrite the weight between
// them, so an entry contracts only when no neighbour of r1 or r2 is held by
// an earlier entry. The winners are then disjoint and not adjacent: they
// commute, and each writes only the slots of its own pairs. Removals from a
// neighbour's list, which move its other slots, wait for the end of the
// round. The budget caps the window at the contractions it still allows,
// so that every entry tried is one the loop tries.
std::optional<long long> contractByReservations(Graph& graph, DisjointSets& forest,
                                                const std::vector<MergeEntry>& mergeList, int mergeBudget,
                                                double threshold, ContractionStats* stats = nullptr,
                                                Progress* progress = nullptr, const StopRequest& stop = {},
                                                ReservationPolicy policy = ReservationPolicy::WhenItPays);

}  // namespace coarsen
