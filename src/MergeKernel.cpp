// The merge kernel: contracting one pair of the store in five phases.
//
// Position rule: the kernel addresses slots by their position in a list, and
// holds no reference to a slot across a change. A removal moves the list's
// last slot into the hole and tells that slot's counterpart its new position;
// an append may move the whole list. Whatever the kernel notes about a
// position of the survivor's list (the common-neighbour bit, where a common
// neighbour waits) moves with the survivor's last slot. A neighbour's slot
// for the absorbed vertex is read before anything else changes that
// neighbour's list, and the lists of neighbours not yet visited do not change.

#include "MergeKernel.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <tbb/partitioner.h>

#include "CombinationRule.h"
#include "Graph.h"
#include "SpinTeam.h"
#include "SurvivorSlot.h"
#include "Threads.h"

namespace coarsen {

namespace {

using detail::nonZero;

// A chunk of a parallel rescale, about 16 us of work.
constexpr std::size_t kParallelRescaleGrain = 4096;
// A chunk of a team's rescale: a few microseconds, as the team's claim of
// a chunk costs well under one.
constexpr std::size_t kTeamRescaleGrain = 256;
// How far ahead in a rescale the neighbours' pending halvings are fetched.
constexpr std::size_t kHalvingsAhead = 16;
// How many neighbours of the absorbed vertex ahead phase 2 fetches the slots
// its removals move, in two steps.
constexpr std::size_t kRelinksAhead = 4;
// How many removals ahead the slots that a removal moves are fetched, in two
// steps: the list heads, then the slots.
constexpr std::size_t kRemovalsAhead = 8;

using detail::kept;
using detail::nonFinite;

}  // namespace

long long MergeKernel::mergeInto(Graph& graph, Index absorbed, Index survivor, const CombinationRule& rule) {
    m_graph = &graph;
    if (m_stamp.size() < m_graph->numIndices()) {
        m_stamp.resize(m_graph->numIndices(), 0);
        m_survivorSlot.resize(m_graph->numIndices(), 0);
    }
    if (m_epoch >= UINT32_MAX - 2) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_epoch = 0;
    }
    m_epoch += 2;
    // The pairs of these two change; the graph's answers for them are void.
    m_graph->forgetPairsOf(absorbed);
    m_graph->forgetPairsOf(survivor);
    planHalvings(survivor, rule);
    findCommonNeighbors(absorbed, survivor);
    long long visited = relinkCommonNeighbors(absorbed, survivor, rule);
    visited += rescaleSurvivorNeighbors(absorbed, survivor, rule);
    visited += relinkAbsorbedNeighbors(absorbed, survivor, rule);
    dropAbsorbed(absorbed, survivor);
    finishHalvings(absorbed, survivor);
    return visited;
}

bool MergeKernel::isCommonAt(std::size_t slot) const {
    return ((m_commonBits[slot / 64] >> (slot % 64)) & 1U) != 0;
}

void MergeKernel::setCommonAt(std::size_t slot, bool common) {
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (common) {
        m_commonWords.push_back(static_cast<std::uint32_t>(slot / 64));
    }
    m_commonBits[slot / 64] = common ? (m_commonBits[slot / 64] | bit) : (m_commonBits[slot / 64] & ~bit);
}

// Clears the bits of the contraction before, as many words as it set: a
// hub that absorbs its leaves one by one would otherwise clear its whole
// list's bits each time. Beyond the words set, the bits are clear.
void MergeKernel::clearCommonBits(std::size_t slots) {
    for (const std::uint32_t word : m_commonWords) {
        m_commonBits[word] = 0;
    }
    m_commonWords.clear();
    if (m_commonBits.size() < slots / 64 + 1) {
        m_commonBits.resize(slots / 64 + 1, 0);
    }
}

void MergeKernel::noteCommon(Index x, std::size_t slotInSurvivor) {
    ++m_commonCount;
    m_stamp[x] = m_epoch + 1;
    m_survivorSlot[x] = static_cast<std::uint32_t>(slotInSurvivor);
    setCommonAt(slotInSurvivor, true);
}

// Phase 1: find the neighbours of the absorbed vertex that the survivor has
// too, and mark their slots in the survivor's list. Looking each one up costs
// at most the shorter of its list and the survivor's; when that adds up to
// more than a pass over the survivor's list, one pass that checks a stamp per
// slot is cheaper. The factor 4 weighs a look-up's sequential scan against
// the pass's random stamp reads: a factor of 1 contracted 10-28% slower on
// 10^6 and 10^7 edges of both kinds, and 16 no slower (one run each).
void MergeKernel::findCommonNeighbors(Index absorbed, Index survivor) {
    const std::span<const Slot> ofAbsorbed = listOf(absorbed);
    const std::span<const Slot> ofSurvivor = listOf(survivor);
    clearCommonBits(ofSurvivor.size());
    m_commonCount = 0;
    m_survivorSlotsBefore = ofSurvivor.size();
    std::size_t lookUpCost = 0;
    Slot* const arena = m_graph->arenaData();
    for (const Slot& slot : ofAbsorbed) {
        const ListHead& head = headOf(slot.neighbor);
        lookUpCost += std::min<std::size_t>(head.size, ofSurvivor.size());
        // Phases 2 and 4 read and write every neighbour's slot for the
        // absorbed vertex, a cache miss each on a large graph: asked for all
        // at once here, the misses overlap instead of coming one by one.
        __builtin_prefetch(arena + head.offset + slot.reverse, 1);
        // Removing that slot moves the list's last one into its place.
        __builtin_prefetch(arena + head.offset + head.size - 1, 1);
    }
    if (lookUpCost <= 4 * ofSurvivor.size()) {
        for (const Slot& slot : ofAbsorbed) {
            const Index x = slot.neighbor;
            if (x == survivor || x == absorbed) {
                continue;
            }
            const std::size_t toSurvivor = m_graph->findSlot(x, survivor);
            if (toSurvivor != Graph::kNoSlot) {
                noteCommon(x, slotsOf(x)[toSurvivor].reverse);
            }
        }
        return;
    }
    for (const Slot& slot : ofAbsorbed) {
        m_stamp[slot.neighbor] = m_epoch;
    }
    for (std::size_t i = 0; i < ofSurvivor.size(); ++i) {
        const Index x = ofSurvivor[i].neighbor;
        if (x != survivor && x != absorbed && m_stamp[x] == m_epoch) {
            noteCommon(x, i);
        }
    }
}

// Phase 2: each common neighbour loses its slot for the absorbed vertex and
// gets its combined weights in its slot with the survivor.
long long MergeKernel::relinkCommonNeighbors(Index absorbed, Index survivor, const CombinationRule& rule) {
    const std::uint32_t common = m_epoch + 1;
    long long visited = 0;
    long long edgeChange = 0;
    const std::span<const Slot> ofAbsorbed = listOf(absorbed);
    const Slot* const arena = m_graph->arenaData();
    for (std::size_t j = 0; j < ofAbsorbed.size(); ++j) {
        // Removing x's slot for the absorbed vertex moves x's last slot and
        // rewrites its counterpart: that one's list head, then the slot,
        // fetched some neighbours ahead (phase 1 fetched x's last slot).
        if (j + 2 * kRelinksAhead < ofAbsorbed.size()) {
            const Index ahead = ofAbsorbed[j + 2 * kRelinksAhead].neighbor;
            const ListHead& head = headOf(ahead);
            if (m_stamp[ahead] == common && head.size != 0) {
                __builtin_prefetch(&headOf(arena[head.offset + head.size - 1].neighbor));
            }
        }
        if (j + kRelinksAhead < ofAbsorbed.size()) {
            const Index ahead = ofAbsorbed[j + kRelinksAhead].neighbor;
            const ListHead& head = headOf(ahead);
            if (m_stamp[ahead] == common && head.size != 0) {
                const Slot& last = arena[head.offset + head.size - 1];
                __builtin_prefetch(arena + headOf(last.neighbor).offset + last.reverse, 1);
            }
        }
        const Slot& fromAbsorbed = ofAbsorbed[j];
        const Index x = fromAbsorbed.neighbor;
        if (x == survivor || x == absorbed || m_stamp[x] != common) {
            continue;
        }
        ++visited;
        const auto [absorbedToX, xToAbsorbed] = readAbsorbedSide(absorbed, fromAbsorbed);
        edgeChange -= nonZero(absorbedToX) + nonZero(xToAbsorbed);
        removeSlot(x, fromAbsorbed.reverse);
        const std::size_t slot = m_survivorSlot[x];
        if (slotsOf(survivor)[slot].neighbor != x) {
            Graph::brokenSymmetry("merge");
        }
        takeOwnership(survivor, slot);
        const Slot& fromSurvivor = slotsOf(survivor)[slot];
        const unsigned ofX = halvingsOf(x);
        const unsigned absorbedPair = halvingsOf(absorbed) + ofX;
        const unsigned survivorPair = m_survivorHalvingsBefore + ofX;
        const Relink relink = detail::combine(
            rule,
            PairLinks{detail::pendingWeight(absorbedToX, absorbedPair, m_deferThreshold),
                      detail::pendingWeight(xToAbsorbed, absorbedPair, m_deferThreshold),
                      detail::pendingWeight(fromSurvivor.toNeighbor, survivorPair, m_deferThreshold),
                      detail::pendingWeight(fromSurvivor.fromNeighbor, survivorPair, m_deferThreshold)});
        m_nonFiniteWeights += nonFinite(relink);
        checkDeferredRange(relink);
        edgeChange += applyToSurvivorSlot(survivor, slot, relink, m_survivorHalvingsAfter + ofX);
    }
    m_graph->addToEdgeCount(edgeChange);
    return visited;
}

// Factors of exactly 2 turn each weight w of a neighbour of the survivor
// alone into (2w)/2, which is w itself while 2w is finite, subnormal or
// not. While halvings could be deferred, and none is pending, every stored
// weight is zero or a value above a threshold that is not negative and
// below 2^500 (DeferredHalvings.cpp): each stays what it is and an edge, so
// phase 3 has nothing to do, and a hub whose weights are all 1 absorbs a
// leaf in the leaf's time. Only the slots' ownership stays where it was,
// which no weight depends on.
bool MergeKernel::keepsSurvivorWeights(const CombinationRule& rule) const {
    return m_deferHalvings && !m_halvingsPending && rule.threshold == m_deferThreshold &&
           1 + rule.w12 == 2.0 && 1 + rule.w21 == 2.0;
}

// Phase 3: neighbours of the survivor alone are rescaled in place, a
// sequential pass over the survivor's own list. This is where a hub spends
// its time, so the common case (both directions kept, nothing to remove) is
// tested first, and everything else goes through the general path.
//
// A general factor cannot be kept lazily per vertex: applying the product of
// several contractions' factors rounds differently from applying them one
// by one, and the written weights would change in their last bits. A factor
// of exactly 1 only halves, which is exact while a weight stays normal: such
// a contraction into a long list counts its halving (DeferredHalvings.cpp).
long long MergeKernel::rescaleSurvivorNeighbors(Index absorbed, Index survivor, const CombinationRule& rule) {
    if (m_halvingDeferred || keepsSurvivorWeights(rule)) {
        // Every neighbour of the survivor alone is halved, counted and not
        // written, or keeps its weights. The pair with the absorbed vertex
        // is one of the slots.
        return std::max(
            0LL, static_cast<long long>(m_survivorSlotsBefore) - static_cast<long long>(m_commonCount) - 1);
    }
    if (headOf(survivor).size >= m_parallelRescaleSlots && currentThreadCount() > 1) {
        return rescaleSurvivorNeighborsInParallel(absorbed, survivor, rule);
    }
    if (m_rescaleTeam != nullptr && headOf(survivor).size >= m_teamRescaleSlots) {
        return rescaleSurvivorNeighborsOnTeam(absorbed, survivor, rule);
    }
    const detail::SurvivorRescale rescale(rule, pendingHalvings());
    const std::uint8_t* const halvings = m_halvingsPending ? m_halvings.data() : nullptr;
    const std::uint64_t* const commonBits = m_commonBits.data();
    Slot* const slots = slotsOf(survivor);
    long long visited = 0;
    long long edgeChange = 0;
    RelinkNotes notes{&m_goingPositions};
    const std::size_t size = headOf(survivor).size;
    std::size_t i = 0;
    while (i < size) {
        // The common slot, as long as they come: owned, and in the common
        // case of the rule. No call in this loop, so that its values stay in
        // registers.
        for (; i < size; ++i) {
            Slot& slot = slots[i];
            const Index x = slot.neighbor;
            // The general path reads the neighbour's pending halvings.
            if (halvings != nullptr && i + kHalvingsAhead < size) {
                __builtin_prefetch(halvings + slots[i + kHalvingsAhead].neighbor);
            }
            const bool special = (x == survivor) | (x == absorbed) | (slot.owner == 0) |
                                 (((commonBits[i / 64] >> (i % 64)) & 1U) != 0);
            if (special || !rescale.apply(slot.toNeighbor, slot.fromNeighbor)) {
                break;
            }
            ++visited;
        }
        if (i >= size) {
            break;
        }
        Slot& slot = slots[i];
        const Index x = slot.neighbor;
        const bool skip = (x == survivor) | (x == absorbed) | (((commonBits[i / 64] >> (i % 64)) & 1U) != 0);
        if (skip) {
            ++i;
            continue;
        }
        ++visited;
        if (slot.owner == 0) {
            takeOwnership(survivor, i);
            if (rescale.apply(slot.toNeighbor, slot.fromNeighbor)) {
                ++i;
                continue;
            }
        }
        // A pair that goes is removed after the pass, so the list holds still.
        edgeChange += relinkSurvivorOnly(survivor, i, rescale, &notes);
        ++i;
    }
    if (notes.outOfRange) {
        m_deferralOutOfRange = true;
    }
    removeGoingPairs(survivor);
    m_graph->addToEdgeCount(edgeChange);
    m_nonFiniteWeights += notes.nonFiniteWeights;
    return visited;
}

// Removes the survivor's pairs at the positions noted (in ascending order),
// from the highest down: each removal moves the list's last slot, which lies
// above every position still to go, so the positions stay valid. Every
// removal also moves the neighbour's last slot, and both moved slots' counterparts
// learn their new places, a chain of cache misses: fetched some removals ahead.
void MergeKernel::removeGoingPairs(Index survivor) {
    std::vector<std::uint32_t>& going = m_goingPositions;
    const std::size_t count = going.size();
    const std::size_t size = headOf(survivor).size;
    Slot* const arena = m_graph->arenaData();
    const Slot* const slots = slotsOf(survivor);
    for (std::size_t k = count; k-- > 0;) {
        if (k >= 2 * kRemovalsAhead) {
            const std::size_t ahead = k - 2 * kRemovalsAhead;
            __builtin_prefetch(&headOf(slots[going[ahead]].neighbor));
            __builtin_prefetch(&headOf(slots[size - count + ahead].neighbor));
        }
        if (k >= kRemovalsAhead) {
            const std::size_t ahead = k - kRemovalsAhead;
            const Slot& goes = slots[going[ahead]];
            const ListHead& head = headOf(goes.neighbor);
            __builtin_prefetch(arena + head.offset + goes.reverse, 1);
            __builtin_prefetch(arena + head.offset + head.size - 1, 1);
            const Slot& moves = slots[size - count + ahead];
            __builtin_prefetch(arena + headOf(moves.neighbor).offset + moves.reverse, 1);
        }
        removePair(survivor, going[k]);
    }
    going.clear();
}

// Phase 3 for a hub's long list, or a mid-size one when a team is set: the
// thread library's loop over chunks of 4,096 slots, or the team's over
// chunks of 256. In parallel chunks, each slot on its own
// (taking ownership writes only into that slot's counterpart, and the
// general path only into the slot), the general path too: on a list halved
// towards zero it is most of the pass. Each chunk notes its pairs that go;
// they are removed after, in list order, as the sequential pass does: the
// order of removals fixes the order of the list.
long long MergeKernel::rescaleSurvivorNeighborsInParallel(Index absorbed, Index survivor,
                                                          const CombinationRule& rule) {
    const detail::SurvivorRescale rescale(rule, pendingHalvings());
    const std::size_t size = headOf(survivor).size;
    const std::size_t chunks = (size + kParallelRescaleGrain - 1) / kParallelRescaleGrain;
    if (!m_rescaleAffinity.partitioner) {
        m_rescaleAffinity.partitioner = std::make_unique<tbb::affinity_partitioner>();
    }
    if (m_goingByChunk.size() < chunks) {
        m_goingByChunk.resize(chunks);
    }
    const ChunkCounts counts = parallelReduce(
        chunks, 1, ChunkCounts{},
        [&](std::size_t firstChunk, std::size_t endChunk, ChunkCounts sums) {
            for (std::size_t chunk = firstChunk; chunk != endChunk; ++chunk) {
                sums = sums + rescaleChunk(absorbed, survivor, rescale, chunk * kParallelRescaleGrain,
                                           std::min(size, (chunk + 1) * kParallelRescaleGrain),
                                           &m_goingByChunk[chunk]);
            }
            return sums;
        },
        [](const ChunkCounts& a, const ChunkCounts& b) { return a + b; }, *m_rescaleAffinity.partitioner);
    return finishParallelRescale(survivor, chunks, counts);
}

// The same for a mid-size list, on the team: each chunk's counts in its own
// place.
long long MergeKernel::rescaleSurvivorNeighborsOnTeam(Index absorbed, Index survivor,
                                                      const CombinationRule& rule) {
    const detail::SurvivorRescale rescale(rule, pendingHalvings());
    const std::size_t size = headOf(survivor).size;
    const std::size_t chunks = (size + kTeamRescaleGrain - 1) / kTeamRescaleGrain;
    if (m_goingByChunk.size() < chunks) {
        m_goingByChunk.resize(chunks);
    }
    m_countsByChunk.assign(chunks, ChunkCounts{});
    m_rescaleTeam->run(chunks, [&](std::size_t chunk) {
        m_countsByChunk[chunk] =
            rescaleChunk(absorbed, survivor, rescale, chunk * kTeamRescaleGrain,
                         std::min(size, (chunk + 1) * kTeamRescaleGrain), &m_goingByChunk[chunk]);
    });
    ChunkCounts counts;
    for (const ChunkCounts& c : m_countsByChunk) {
        counts = counts + c;
    }
    return finishParallelRescale(survivor, chunks, counts);
}

MergeKernel::ChunkCounts MergeKernel::rescaleChunk(Index absorbed, Index survivor,
                                                   const detail::SurvivorRescale& rescale, std::size_t begin,
                                                   std::size_t end, std::vector<std::uint32_t>* going) {
    const std::uint64_t* const commonBits = m_commonBits.data();
    Slot* const slots = slotsOf(survivor);
    ChunkCounts sums;
    RelinkNotes notes{going};
    notes.going->clear();
    for (std::size_t i = begin; i < end; ++i) {
        Slot& slot = slots[i];
        const Index x = slot.neighbor;
        if ((x == survivor) | (x == absorbed) | (((commonBits[i / 64] >> (i % 64)) & 1U) != 0)) {
            continue;
        }
        ++sums.visited;
        if (slot.owner == 0) {
            takeOwnership(survivor, i);
        }
        // The general path writes only this slot, and notes what the pass
        // after needs in the chunk's own notes.
        if (!rescale.apply(slot.toNeighbor, slot.fromNeighbor)) {
            sums.edgeChange += relinkSurvivorOnly(survivor, i, rescale, &notes);
        }
    }
    sums.nonFinite = notes.nonFiniteWeights;
    sums.outOfRange = notes.outOfRange;
    return sums;
}

long long MergeKernel::finishParallelRescale(Index survivor, std::size_t chunks, const ChunkCounts& counts) {
    // The pairs that go, in list order, removed after, as on one thread.
    std::vector<std::uint32_t>& going = m_goingPositions;
    going.clear();
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        going.insert(going.end(), m_goingByChunk[chunk].begin(), m_goingByChunk[chunk].end());
    }
    if (counts.outOfRange) {
        m_deferralOutOfRange = true;
    }
    removeGoingPairs(survivor);
    m_graph->addToEdgeCount(counts.edgeChange);
    m_nonFiniteWeights += counts.nonFinite;
    return counts.visited;
}

// Phase 4: a neighbour of the absorbed vertex alone keeps its slot for it,
// renamed to the survivor, when a combined weight is kept; the survivor's new
// slot holds the weights.
long long MergeKernel::relinkAbsorbedNeighbors(Index absorbed, Index survivor, const CombinationRule& rule) {
    const std::uint32_t common = m_epoch + 1;
    long long visited = 0;
    long long edgeChange = 0;
    // Room first: the appends below must not move the lists being walked.
    m_graph->reserveSlots(survivor, std::size_t{headOf(survivor).size} + headOf(absorbed).size);
    for (const Slot& fromAbsorbed : listOf(absorbed)) {
        const Index x = fromAbsorbed.neighbor;
        if (x == survivor || x == absorbed || m_stamp[x] == common) {
            continue;
        }
        ++visited;
        const auto [absorbedToX, xToAbsorbed] = readAbsorbedSide(absorbed, fromAbsorbed);
        edgeChange -= nonZero(absorbedToX) + nonZero(xToAbsorbed);
        const std::size_t toAbsorbedSlot = fromAbsorbed.reverse;
        const unsigned ofX = halvingsOf(x);
        const unsigned absorbedPair = halvingsOf(absorbed) + ofX;
        const Relink relink = detail::combine(
            rule, PairLinks{detail::pendingWeight(absorbedToX, absorbedPair, m_deferThreshold),
                            detail::pendingWeight(xToAbsorbed, absorbedPair, m_deferThreshold), 0.0, 0.0});
        m_nonFiniteWeights += nonFinite(relink);
        checkDeferredRange(relink);
        if (!relink.keepTo && !relink.keepFrom) {
            removeSlot(x, toAbsorbedSlot);
            continue;
        }
        edgeChange += kept(relink);
        m_graph->renameSlot(x, toAbsorbedSlot, survivor, headOf(survivor).size);
        const unsigned stored = m_survivorHalvingsAfter + ofX;
        m_graph->appendSlot(
            survivor, Slot{x, static_cast<std::uint32_t>(toAbsorbedSlot), 1,
                           relink.keepFrom ? detail::storedWithHalvings(relink.fromSurvivor, stored) : 0.0,
                           relink.keepTo ? detail::storedWithHalvings(relink.toSurvivor, stored) : 0.0});
    }
    m_graph->addToEdgeCount(edgeChange);
    return visited;
}

// Phase 5: what is left of the absorbed vertex, its pair with the survivor and
// its self-loop, goes with it.
void MergeKernel::dropAbsorbed(Index absorbed, Index survivor) {
    const std::span<const Slot> list = listOf(absorbed);
    long long removedEdges = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Slot slot = list[i];
        if (slot.neighbor == absorbed) {
            removedEdges += nonZero(slot.toNeighbor);
        } else if (slot.neighbor == survivor) {
            removedEdges +=
                nonZero(m_graph->weightTo(absorbed, i)) + nonZero(m_graph->weightFrom(absorbed, i));
            // Only the survivor's side: the absorbed list goes as a whole.
            removeSlot(survivor, slot.reverse);
        }
    }
    m_graph->releaseList(absorbed);
    m_graph->addToEdgeCount(-removedEdges);
    m_graph->unmarkVertex(absorbed);
}

// The general path of phase 3 for the survivor's owning slot at position
// slot: x has no edge with the absorbed vertex. A pair that goes is noted
// for removeGoingPairs.
long long MergeKernel::relinkSurvivorOnly(Index survivor, std::size_t slot,
                                          const detail::SurvivorRescale& rescale, RelinkNotes* notes) {
    const Slot& s = slotsOf(survivor)[slot];
    const unsigned ofX = halvingsOf(s.neighbor);
    const unsigned pair = m_survivorHalvingsBefore + ofX;
    const double fromSurvivor = detail::pendingWeight(s.toNeighbor, pair, m_deferThreshold);
    const double toSurvivor = detail::pendingWeight(s.fromNeighbor, pair, m_deferThreshold);
    // combine() with the absorbed side empty, where a hub's weights that
    // fall into the subnormals are scaled on their bits.
    const Relink relink = detail::rescaleSurvivorSide(rescale.rule(), fromSurvivor, toSurvivor);
    notes->nonFiniteWeights += nonFinite(relink);
    if (outOfDeferredRange(relink)) {
        notes->outOfRange = true;
    }
    if (!relink.keepTo && !relink.keepFrom && (s.toNeighbor != 0.0 || s.fromNeighbor != 0.0)) {
        // The pair goes, as applyToSurvivorSlot would remove it, once the
        // pass is over.
        notes->going->push_back(static_cast<std::uint32_t>(slot));
        return -nonZero(s.toNeighbor) - nonZero(s.fromNeighbor);
    }
    // A pair that stays: applyToSurvivorSlot writes only this slot.
    return applyToSurvivorSlot(survivor, slot, relink, m_survivorHalvingsAfter + ofX);
}

detail::PendingHalvings MergeKernel::pendingHalvings() const {
    detail::PendingHalvings pending;
    if (m_deferHalvings) {
        pending.survivorBefore = m_survivorHalvingsBefore;
        pending.survivorAfter = m_survivorHalvingsAfter;
        pending.neighborHalvingsAtMost = m_halvingsPending ? kMaxPendingHalvings : 0;
        pending.weightBound = m_deferredWeightBound;
    }
    return pending;
}

// W(absorbed, x) and W(x, absorbed), from whichever side owns them; checks
// that x's slot points back.
std::pair<double, double> MergeKernel::readAbsorbedSide(Index absorbed, const Slot& fromAbsorbed) const {
    const Slot& toAbsorbed = slotsOf(fromAbsorbed.neighbor)[fromAbsorbed.reverse];
    if (toAbsorbed.neighbor != absorbed) {
        Graph::brokenSymmetry("merge");
    }
    if (fromAbsorbed.owner != 0) {
        return {fromAbsorbed.toNeighbor, fromAbsorbed.fromNeighbor};
    }
    return {toAbsorbed.fromNeighbor, toAbsorbed.toNeighbor};
}

// Writes a relink into the survivor's owning slot for x, with the effect of
// deleteEdge in both directions followed by the addEdge calls it asks for.
// Returns the change of the edge counter.
long long MergeKernel::applyToSurvivorSlot(Index survivor, std::size_t slot, const Relink& relink,
                                           unsigned storeHalvings) {
    return detail::writeSurvivorSlot(slotsOf(survivor)[slot], relink, storeHalvings,
                                     [&] { removeSurvivorSlot(survivor, slot); });
}

void MergeKernel::removeSurvivorSlot(Index survivor, std::size_t slot) {
    const std::size_t last = headOf(survivor).size - std::size_t{1};
    const Index moved = slotsOf(survivor)[last].neighbor;
    removePair(survivor, slot);
    // The survivor's last slot now sits at slot, and what was noted about it
    // moves along.
    setCommonAt(slot, slot != last && isCommonAt(last));
    setCommonAt(last, false);
    if (slot != last && moved != survivor && m_stamp[moved] == m_epoch + 1) {
        m_survivorSlot[moved] = static_cast<std::uint32_t>(slot);
    }
}

Graph::PairWeights MergeKernel::pendingPairWeights(Index u, Index v, double stored, double storedBack) const {
    // Halvings pending at either end apply to the pair; a self-loop has none.
    const unsigned halvings = u == v ? 0U : halvingsOf(u) + halvingsOf(v);
    return Graph::PairWeights{detail::pendingWeight(stored, halvings, m_deferThreshold),
                              detail::pendingWeight(storedBack, halvings, m_deferThreshold)};
}

// The graph's side: its operations that the kernel carries out, and the
// holder that owns the kernel.

long long Graph::mergeInto(Index absorbed, Index survivor, const CombinationRule& rule) {
    return kernel().mergeInto(*this, absorbed, survivor, rule);
}

long long Graph::getNumOfNonFiniteWeights() const {
    return m_kernel.get() != nullptr ? m_kernel.get()->nonFiniteWeights() : 0;
}

long long Graph::getNumOfDeferredHalvings() const {
    return m_kernel.get() != nullptr ? m_kernel.get()->deferredHalvings() : 0;
}

void Graph::beginDeferringHalvings(double threshold) {
    kernel().beginDeferringHalvings(*this, threshold);
}

void Graph::endDeferringHalvings() {
    if (m_kernel.get() != nullptr) {
        m_kernel.get()->endDeferringHalvings(*this);
    }
}

MergeKernel& Graph::kernel() {
    return m_kernel.get() != nullptr ? *m_kernel.get() : m_kernel.make();
}

Graph::KernelHolder::KernelHolder() noexcept = default;
Graph::KernelHolder::KernelHolder(const KernelHolder& other)
    : m_kernel(other.m_kernel ? std::make_unique<MergeKernel>(*other.m_kernel) : nullptr) {}
Graph::KernelHolder::KernelHolder(KernelHolder&& other) noexcept = default;
Graph::KernelHolder& Graph::KernelHolder::operator=(const KernelHolder& other) {
    if (this != &other) {
        m_kernel = other.m_kernel ? std::make_unique<MergeKernel>(*other.m_kernel) : nullptr;
    }
    return *this;
}
Graph::KernelHolder& Graph::KernelHolder::operator=(KernelHolder&& other) noexcept = default;
Graph::KernelHolder::~KernelHolder() = default;

MergeKernel& Graph::KernelHolder::make() {
    m_kernel = std::make_unique<MergeKernel>();
    return *m_kernel;
}

}  // namespace coarsen
