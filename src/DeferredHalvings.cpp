// Deferred halvings: a hub that absorbs one neighbour after another, each
// time with factors of exactly 1, halves every other weight of its list each
// time. Halving is exact while a weight stays normal, so the halvings are
// counted at the hub and applied where a weight is read, one step at a time
// only where it leaves the normal range, and written out when the count
// would grow too large, when the hub next contracts with other factors, or
// at the end of the run. The written weights and edges are those of halving
// at once; only the order of a list may differ.
//
// A halving keeps a direction only while it stays above the threshold, and
// halving never raises a weight, so a direction whose weight was above the
// threshold when written is an edge exactly while its halved weight is.
// That is why deferring needs every weight to be zero or above a threshold
// that is not negative: weights of the graph file at or below it would be
// edges whatever halving made of them.

#include "MergeKernel.h"

#include <cmath>
#include <functional>
#include <limits>

#include "CombinationRule.h"
#include "Graph.h"
#include "Threads.h"

namespace coarsen {

namespace {

bool deferrableWeight(double w, double threshold, double bound) {
    return w == 0.0 || (w > threshold && w < bound);
}

}  // namespace

void MergeKernel::beginDeferringHalvings(Graph& graph, double threshold) {
    m_graph = &graph;
    beginDeferring(threshold);
}

void MergeKernel::endDeferringHalvings(Graph& graph) {
    m_graph = &graph;
    endDeferring();
}

void MergeKernel::beginDeferring(double threshold) {
    m_deferHalvings = false;
    m_halvingsPending = false;
    m_deferralOutOfRange = false;
    m_halvedVertices.clear();
    if (!(threshold >= 0.0)) {
        return;
    }
    const double bound = detail::powerOfTwo(kDeferredWeightExponent);
    const bool deferrable = parallelReduce(
        m_graph->numIndices(), 4096, true,
        [&](std::size_t begin, std::size_t end, bool all) {
            for (std::size_t u = begin; all && u != end; ++u) {
                for (const Slot& slot : listOf(static_cast<Index>(u))) {
                    if (slot.owner != 0 && !(deferrableWeight(slot.toNeighbor, threshold, bound) &&
                                             deferrableWeight(slot.fromNeighbor, threshold, bound))) {
                        return false;
                    }
                }
            }
            return all;
        },
        std::logical_and<>());
    if (!deferrable) {
        return;
    }
    m_halvings.assign(m_graph->numIndices(), 0);
    m_deferThreshold = threshold;
    m_deferredWeightBound = bound;
    m_deferHalvings = true;
}

void MergeKernel::endDeferring() {
    settleAllHalvings();
    m_deferHalvings = false;
    m_deferredWeightBound = std::numeric_limits<double>::infinity();
}

void MergeKernel::planHalvings(Index survivor, const CombinationRule& rule) {
    m_survivorHalvingsBefore = 0;
    m_survivorHalvingsAfter = 0;
    m_halvingDeferred = false;
    if (!m_deferHalvings) {
        return;
    }
    const double factorBound = detail::powerOfTwo(kDeferredFactorExponent);
    const double factor12 = 1 + rule.w12;
    const double factor21 = 1 + rule.w21;
    if (m_deferralOutOfRange || !(factor12 < factorBound && factor21 < factorBound)) {
        endDeferring();
        return;
    }
    m_survivorHalvingsBefore = halvingsOf(survivor);
    if (factor12 == 1.0 && factor21 == 1.0 && m_survivorHalvingsBefore < kMaxPendingHalvings &&
        headOf(survivor).size >= kDeferredHalvingSlots) {
        m_survivorHalvingsAfter = m_survivorHalvingsBefore + 1;
        m_halvingDeferred = true;
        ++m_deferredHalvings;
    }
}

void MergeKernel::finishHalvings(Index absorbed, Index survivor) {
    if (!m_deferHalvings) {
        return;
    }
    if (m_survivorHalvingsAfter != 0 && m_survivorHalvingsBefore == 0) {
        m_halvedVertices.push_back(survivor);
    }
    if (m_survivorHalvingsAfter != 0 || m_halvingsPending) {
        m_halvings[survivor] = static_cast<std::uint8_t>(m_survivorHalvingsAfter);
        m_halvings[absorbed] = 0;
        m_halvingsPending = true;
    }
}

// Writes u's pending halvings into its pairs; a pair left without an edge
// goes, as it went when halved at once.
void MergeKernel::settleHalvingsOf(Index u) {
    const unsigned own = m_halvings[u];
    if (own == 0) {
        return;
    }
    long long droppedEdges = 0;
    std::size_t i = 0;
    while (i < headOf(u).size) {
        const Index x = slotsOf(u)[i].neighbor;
        if (x == u) {
            ++i;
            continue;
        }
        takeOwnership(u, i);
        Slot& slot = slotsOf(u)[i];
        const unsigned other = m_halvings[x];
        const double to = detail::pendingWeight(slot.toNeighbor, own + other, m_deferThreshold);
        const double from = detail::pendingWeight(slot.fromNeighbor, own + other, m_deferThreshold);
        droppedEdges +=
            (slot.toNeighbor != 0.0 && to == 0.0 ? 1 : 0) + (slot.fromNeighbor != 0.0 && from == 0.0 ? 1 : 0);
        if (to == 0.0 && from == 0.0 && (slot.toNeighbor != 0.0 || slot.fromNeighbor != 0.0)) {
            removePair(u, i);
            continue;
        }
        slot.toNeighbor = detail::storedWithHalvings(to, other);
        slot.fromNeighbor = detail::storedWithHalvings(from, other);
        ++i;
    }
    m_graph->addToEdgeCount(-droppedEdges);
    m_halvings[u] = 0;
}

void MergeKernel::settleAllHalvings() {
    if (m_halvingsPending) {
        for (const Index u : m_halvedVertices) {
            settleHalvingsOf(u);
        }
    }
    m_halvedVertices.clear();
    m_halvingsPending = false;
}

}  // namespace coarsen
