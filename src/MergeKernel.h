#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <tbb/partitioner.h>

#include "Combination.h"
#include "Graph.h"
#include "HugePageAllocator.h"

namespace coarsen {

class SpinTeam;

namespace detail {
class SurvivorRescale;
struct PendingHalvings;
}  // namespace detail

// The merge kernel: contracts one pair of a graph's store in five phases
// (MergeKernel.cpp), and defers the halvings of hubs over a run of
// contractions (DeferredHalvings.cpp). It owns everything that lives from one
// phase or one contraction to the next; the graph keeps the store and reaches
// the kernel through its own operations (Graph::mergeInto, weightsBetween,
// HalvingDeferral). Each entry point is given the graph it works on, which
// owns the kernel.
class MergeKernel {
public:
    using Index = Graph::Index;

    long long mergeInto(Graph& graph, Index absorbed, Index survivor, const CombinationRule& rule);

    // A run of contractions under one threshold (Graph::HalvingDeferral).
    void beginDeferringHalvings(Graph& graph, double threshold);
    void endDeferringHalvings(Graph& graph);
    // Whether the stored weights differ from the graph's: halvings counted
    // and not yet written out. Every reader but weightsBetween and the kernel
    // must then wait.
    bool halvingsPending() const { return m_halvingsPending; }
    // The pair's weights from what is stored for them, through the halvings
    // pending at its two ends (none for a self-loop).
    Graph::PairWeights pendingPairWeights(Index u, Index v, double stored, double storedBack) const;

    long long nonFiniteWeights() const { return m_nonFiniteWeights; }
    // Those of contractions made outside the kernel (GroupContraction.cpp).
    void addNonFiniteWeights(long long count) { m_nonFiniteWeights += count; }
    long long deferredHalvings() const { return m_deferredHalvings; }

    // A team that rescales the survivor's lists too short for the thread
    // library's loops and long enough to split (from kTeamRescaleSlots
    // slots), or none. The caller keeps it alive while it is set.
    void setRescaleTeam(SpinTeam* team) { m_rescaleTeam = team; }
    static constexpr std::size_t kTeamRescaleSlots = 512;

private:
    using Slot = Graph::Slot;
    using ListHead = Graph::ListHead;

    // The graph of the call in progress.
    Graph* m_graph = nullptr;

    // The store, as Graph lets the kernel use it.
    Slot* slotsOf(Index u) { return m_graph->slotsOf(u); }
    const Slot* slotsOf(Index u) const { return m_graph->slotsOf(u); }
    std::span<const Slot> listOf(Index u) const { return m_graph->listOf(u); }
    const ListHead& headOf(Index u) const { return m_graph->headOf(u); }
    void removeSlot(Index u, std::size_t slot) { m_graph->removeSlot(u, slot); }
    void removePair(Index u, std::size_t slot) { m_graph->removePair(u, slot); }
    void takeOwnership(Index u, std::size_t slot) { m_graph->takeOwnership(u, slot); }

    // Deferred halvings (DeferredHalvings.cpp). A pair's stored weights are
    // its weights doubled once per halving pending at either end (none for
    // a self-loop); a direction that the pending halvings take to the
    // threshold or below is no edge, and a pair left with none goes when its
    // halvings are written out.
    void beginDeferring(double threshold);
    void endDeferring();
    // Sets this contraction's halvings of the survivor, before and after;
    // writes all pending halvings out first when deferring must stop.
    void planHalvings(Index survivor, const CombinationRule& rule);
    void finishHalvings(Index absorbed, Index survivor);
    void settleHalvingsOf(Index u);
    void settleAllHalvings();
    unsigned halvingsOf(Index u) const { return m_halvingsPending ? m_halvings[u] : 0U; }
    // Kept weights this large end deferring at the next contraction. Inline:
    // every relink asks.
    bool outOfDeferredRange(const Relink& relink) const {
        return (relink.keepTo && !(relink.toSurvivor < m_deferredWeightBound)) ||
               (relink.keepFrom && !(relink.fromSurvivor < m_deferredWeightBound));
    }
    void checkDeferredRange(const Relink& relink) {
        if (outOfDeferredRange(relink)) {
            m_deferralOutOfRange = true;
        }
    }

    // The phases and their helpers (MergeKernel.cpp).
    // What the general path of phase 3 leaves for after its pass: the
    // positions of pairs that go, in list order, and its counts, noted so
    // that the chunks of a parallel rescale each keep their own.
    struct RelinkNotes {
        std::vector<std::uint32_t>* going;
        long long nonFiniteWeights = 0;
        bool outOfRange = false;
    };
    long long relinkSurvivorOnly(Index survivor, std::size_t slot, const detail::SurvivorRescale& rescale,
                                 RelinkNotes* notes);
    // A parallel rescale's sums over its chunks.
    struct ChunkCounts {
        long long visited = 0;
        long long edgeChange = 0;
        long long nonFinite = 0;
        bool outOfRange = false;
        ChunkCounts operator+(const ChunkCounts& other) const {
            return ChunkCounts{visited + other.visited, edgeChange + other.edgeChange,
                               nonFinite + other.nonFinite, outOfRange || other.outOfRange};
        }
    };
    void removeGoingPairs(Index survivor);
    detail::PendingHalvings pendingHalvings() const;
    void findCommonNeighbors(Index absorbed, Index survivor);
    long long relinkCommonNeighbors(Index absorbed, Index survivor, const CombinationRule& rule);
    long long rescaleSurvivorNeighbors(Index absorbed, Index survivor, const CombinationRule& rule);
    long long rescaleSurvivorNeighborsInParallel(Index absorbed, Index survivor, const CombinationRule& rule);
    long long rescaleSurvivorNeighborsOnTeam(Index absorbed, Index survivor, const CombinationRule& rule);
    // The chunk of the survivor's list from begin to end, as the parallel
    // rescale does it; its pairs that go are noted in going.
    ChunkCounts rescaleChunk(Index absorbed, Index survivor, const detail::SurvivorRescale& rescale,
                             std::size_t begin, std::size_t end, std::vector<std::uint32_t>* going);
    long long finishParallelRescale(Index survivor, std::size_t chunks, const ChunkCounts& counts);
    long long relinkAbsorbedNeighbors(Index absorbed, Index survivor, const CombinationRule& rule);
    void dropAbsorbed(Index absorbed, Index survivor);
    std::pair<double, double> readAbsorbedSide(Index absorbed, const Slot& fromAbsorbed) const;
    long long applyToSurvivorSlot(Index survivor, std::size_t slot, const Relink& relink,
                                  unsigned storeHalvings);
    void removeSurvivorSlot(Index survivor, std::size_t slot);
    bool isCommonAt(std::size_t slot) const;
    void setCommonAt(std::size_t slot, bool common);
    void clearCommonBits(std::size_t slots);
    bool keepsSurvivorWeights(const CombinationRule& rule) const;
    void noteCommon(Index x, std::size_t slotInSurvivor);

    // Scratch. Per index: the contraction's stamp says whether a vertex
    // neighbours the absorbed vertex (epoch) or both (epoch + 1), and where a
    // common neighbour sits in the survivor's list. Per slot of the
    // survivor's list: one bit, set for common neighbours.
    LargeVector<std::uint32_t> m_stamp;
    LargeVector<std::uint32_t> m_survivorSlot;
    std::vector<std::uint64_t> m_commonBits;
    // The words of m_commonBits that this contraction set bits in.
    std::vector<std::uint32_t> m_commonWords;
    // A parallel rescale's positions of the pairs that go, per chunk.
    std::vector<std::vector<std::uint32_t>> m_goingByChunk;
    // The survivor's pairs that a sequential rescale removes after its pass.
    std::vector<std::uint32_t> m_goingPositions;
    // The same chunks of a hub's list go to the same threads from one
    // contraction to the next, and stay in their caches. Made when first
    // needed; a copy of the kernel starts without one.
    struct RescaleAffinity {
        RescaleAffinity() = default;
        RescaleAffinity(const RescaleAffinity& /*other*/) {}
        RescaleAffinity(RescaleAffinity&&) noexcept = default;
        RescaleAffinity& operator=(const RescaleAffinity& /*other*/) {
            partitioner.reset();
            return *this;
        }
        RescaleAffinity& operator=(RescaleAffinity&&) noexcept = default;
        ~RescaleAffinity() = default;
        std::unique_ptr<tbb::affinity_partitioner> partitioner;
    };
    RescaleAffinity m_rescaleAffinity;
    std::uint32_t m_epoch = 0;
    long long m_nonFiniteWeights = 0;
    // This contraction's common neighbours, and the survivor's list before it.
    std::size_t m_commonCount = 0;
    std::size_t m_survivorSlotsBefore = 0;
    // A survivor's list this long rescales on several threads (the reasons
    // are with Graph::kParallelRescaleSlots); tests lower it.
    std::size_t m_parallelRescaleSlots = Graph::kParallelRescaleSlots;
    SpinTeam* m_rescaleTeam = nullptr;
    std::size_t m_teamRescaleSlots = kTeamRescaleSlots;
    std::vector<ChunkCounts> m_countsByChunk;

    // Halvings pending per index, and the indices that have had some since
    // they were last written out.
    LargeVector<std::uint8_t> m_halvings;
    std::vector<Index> m_halvedVertices;
    bool m_deferHalvings = false;
    bool m_halvingsPending = false;
    bool m_deferralOutOfRange = false;
    double m_deferThreshold = 0.0;
    // 2^kDeferredWeightExponent while deferring, else infinity.
    double m_deferredWeightBound = std::numeric_limits<double>::infinity();
    unsigned m_survivorHalvingsBefore = 0;
    unsigned m_survivorHalvingsAfter = 0;
    bool m_halvingDeferred = false;  // this contraction counts its halving
    long long m_deferredHalvings = 0;
    // Limits that keep every stored weight finite and normal where it is
    // read: at most so many halvings pending at one vertex, factors below
    // 2^380 and weights below 2^500 while deferring (a stored weight then
    // stays below 2^620, its product with a factor below 2^1000).
    static constexpr unsigned kMaxPendingHalvings = 16;
    static constexpr int kDeferredFactorExponent = 380;
    static constexpr int kDeferredWeightExponent = 500;
    // A list this long pays for counting its halvings; shorter ones halve at once.
    static constexpr std::size_t kDeferredHalvingSlots = 256;

    // Tests reach the epoch, which otherwise takes 2^31 contractions to
    // wrap, and the parallel cut-off.
    friend class GraphInternals;
    // Its contractions of small pairs side by side read the pending
    // halvings and clear them as finishHalvings does.
    friend class ReservationRounds;
};

}  // namespace coarsen
