#include "Contraction.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "GroupContraction.h"
#include "ReservationContraction.h"
#include "Threads.h"

namespace coarsen {

namespace {

// The stop request is asked once per so many units of work, an entry or a
// visited neighbour each: a contraction into a hub visits its whole list.
constexpr long long kStopCheckWork = 1 << 16;

// The entries ahead of the current one are fetched in steps, one entry
// nearer each: the union-find nodes of their ids, then the list heads of
// their representatives, then the lists, then the neighbours' heads. Uniform
// 10^7 edges contracted 1.11 times as fast with them (median of 5 pairs);
// one more step, the neighbours' slots for the pair, gained nothing.
constexpr std::size_t kNodesAhead = 4;
constexpr std::size_t kHeadsAhead = 3;
constexpr std::size_t kListsAhead = 2;
constexpr std::size_t kNeighborsAhead = 1;

// The hints for the entry at distance steps ahead. Representatives may change
// before the entry's turn: a stale hint costs a fetch, never a result.
void prefetchEntry(const Graph& graph, const DisjointSets& forest, const MergeEntry& entry,
                   std::size_t steps) {
    if (entry.first >= forest.NumElements() || entry.second >= forest.NumElements()) {
        return;
    }
    if (steps == kNodesAhead) {
        forest.prefetch(entry.first);
        forest.prefetch(entry.second);
        return;
    }
    const Graph::Index r1 = forest.peekSet(entry.first);
    const Graph::Index r2 = forest.peekSet(entry.second);
    // One cluster already: the entry will be rejected without a look at the
    // store. Most entries are such once a giant cluster has formed.
    if (r1 == r2) {
        return;
    }
    if (steps == kHeadsAhead) {
        graph.prefetchHeads(r1, r2);
    } else if (steps == kListsAhead) {
        graph.prefetchLists(r1, r2);
    } else {
        graph.prefetchNeighborHeads(r1);
        graph.prefetchNeighborHeads(r2);
    }
}

}  // namespace

long long contractEdges(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& mergeList,
                        int mergeBudget, double threshold, ContractionStats* stats, Progress* progress,
                        const StopRequest& stop) {
    // A list that the rounds take comes out with its lists sorted on more
    // threads whichever path contracts it: the groups' rebuild, or the
    // rounds when the groups decline it or do not pay. So one thread asks
    // the rounds first (the loop, then the sort) without finding the
    // groups, a pass of random reads over the list (0.45 s of uniform 10^7
    // edges); asked after the groups, it left unsorted a list whose groups
    // do not pay.
    const auto byRounds = [&] {
        return contractByReservations(graph, forest, mergeList, mergeBudget, threshold, stats, progress,
                                      stop);
    };
    const bool oneThread = currentThreadCount() == 1;
    if (oneThread) {
        if (const std::optional<long long> made = byRounds()) {
            return *made;
        }
    }
    if (const std::optional<long long> made =
            contractGroups(graph, forest, mergeList, mergeBudget, threshold, stats, progress, stop)) {
        return *made;
    }
    if (!oneThread) {
        if (const std::optional<long long> made = byRounds()) {
            return *made;
        }
    }
    return contractSequentially(graph, forest, mergeList, mergeBudget, threshold, stats, progress, stop);
}

long long contractSequentially(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& mergeList,
                               int mergeBudget, double threshold, ContractionStats* stats, Progress* progress,
                               const StopRequest& stop) {
    ContractionStats local;
    long long contractions = 0;
    Progress quiet{ProgressTerminal{}};
    Progress& shown = progress != nullptr ? *progress : quiet;
    // The loop stops after budget + 1 contractions, or at the list's end.
    const long long allowed =
        std::min(static_cast<long long>(mergeList.size()), std::max(mergeBudget + 1LL, 0LL));
    shown.beginContracting(static_cast<long long>(mergeList.size()), allowed);
    long long entriesDone = 0;
    long long nextStopCheck = 0;
    const long long nonFiniteBefore = graph.getNumOfNonFiniteWeights();
    // Written out when the loop ends, however it ends.
    const Graph::HalvingDeferral deferral(graph, threshold);
    for (std::size_t at = 0; at < mergeList.size(); ++at) {
        const MergeEntry& entry = mergeList[at];
        for (std::size_t steps = kNeighborsAhead; steps <= kNodesAhead; ++steps) {
            if (at + steps < mergeList.size()) {
                prefetchEntry(graph, forest, mergeList[at + steps], steps);
            }
        }
        if (entriesDone + local.visitedNeighbors >= nextStopCheck && stop) [[unlikely]] {
            if (stop()) {
                local.stopped = true;
                break;
            }
            nextStopCheck = entriesDone + local.visitedNeighbors + kStopCheckWork;
        }
        shown.tick(entriesDone++, contractions);
        // Strict on purpose: the entry after budget contractions is still tried.
        if (contractions > mergeBudget) {
            break;
        }
        // An id that is no vertex of the graph has no edge.
        if (entry.first == Graph::kNoIndex || entry.second == Graph::kNoIndex) {
            ++local.rejected;
            continue;
        }
        const Graph::Index r1 = forest.FindSet(entry.first);
        const Graph::Index r2 = forest.FindSet(entry.second);
        if (r1 == r2) {
            ++local.rejected;
            continue;
        }
        const Graph::PairWeights weights = graph.weightsBetween(r1, r2);
        // Only the forward weight decides; NaN counts as an edge.
        if (weights.forward == 0.0) {
            ++local.rejected;
            continue;
        }
        ++contractions;

        const Graph::Index survivor = forest.Union(r1, r2);
        const Graph::Index absorbed = survivor == r1 ? r2 : r1;
        const CombinationRule rule{weights.forward, weights.backward, survivor == r1, threshold};
        local.visitedNeighbors += graph.mergeInto(absorbed, survivor, rule);
    }
    local.contractions = contractions;
    local.nonFiniteWeights = graph.getNumOfNonFiniteWeights() - nonFiniteBefore;
    if (stats != nullptr) {
        *stats = local;
    }
    return contractions;
}

}  // namespace coarsen
