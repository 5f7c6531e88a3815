// Contraction in rounds of deterministic reservations (ReservationContraction.h).
//
// A round takes a window of the open entries in list order. Every entry
// finds its representatives without changing the forest and takes them at
// the priority of its place in the window. An entry that holds both has its
// final test; one whose lists are both under 2^14 slots that passes, asks
// for no halving the kernel would defer, and finds no
// neighbour held by an earlier entry wins, and the winners contract side by
// side. The first entry of the window holds what it touches whatever it is,
// so a long one contracts after them on the calling thread, through the
// merge kernel and its parallel rescale: the loop's own contraction. When
// the rounds settle too little, a run of entries goes through the loop body
// instead, longer each time in a row.
//
// A winner's contraction is the merge kernel's (MergeKernel.cpp), phase for
// phase, with one difference: a slot that the kernel removes from a
// neighbour's list is marked instead (a ghost), since removing it would move
// that list's last slot, which may be another winner's. The ghosts go after
// the round, list by list on every core; a list's slots then stand in
// another order than the loop's, which the sort at the end makes the same
// for any number of threads.

#include "ReservationContraction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CombinationRule.h"
#include "GroupContractionPasses.h"
#include "MergeKernel.h"
#include "SpinTeam.h"
#include "SurvivorSlot.h"
#include "Threads.h"

namespace coarsen {

namespace {

using Index = Graph::Index;
using detail::nonZero;

constexpr std::uint32_t kFree = UINT32_MAX;
// A ghost's neighbour: no index has it.
constexpr Index kGhost = Graph::kNoIndex;
// Both lists shorter than this: a contraction that may win a round, one
// whose rescale the kernel would not split over the thread library's
// threads. Shorter bounds (256 slots) left the contractions into the few
// growing clusters of a uniform graph to the calling thread, one by one.
constexpr std::size_t kWinnerSlots = std::size_t{1} << 14;
// Entries of a window: the first, the bounds and the steps between them.
constexpr std::size_t kFirstWindow = 2048;
constexpr std::size_t kMinWindow = 256;
constexpr std::size_t kMaxWindow = std::size_t{1} << 15;
// A run of entries through the loop body after a round that settles less
// than a quarter of its window, doubled for every such round in a row.
constexpr std::size_t kFirstSerialRun = 512;
constexpr std::size_t kMaxSerialRun = std::size_t{1} << 14;
// Such a run asks the stop request every so many entries; a round asks once.
constexpr std::size_t kStopCheckEntries = 1024;
// A list this long pays for the rounds; a shorter one takes the loop.
constexpr std::size_t kMinEntries = std::size_t{1} << 14;
constexpr std::size_t kEntryGrain = 64;
constexpr std::size_t kWinnerGrain = 4;
constexpr std::size_t kListGrain = 16;
constexpr std::size_t kCopyGrain = 64;
// Threads beside the calling one that rescale a mid-size survivor's list
// (MergeKernel::setRescaleTeam): the contractions into one growing cluster
// form a chain that no round can split, each on lists of 10^3 to 10^4 slots.
constexpr unsigned kRescaleHelpers = 3;
// Kept weights at or above 2^500, and factors at or above 2^380, end the
// deferred halvings (MergeKernel.h); no weight of a graph whose weights
// are at most 1 gets there.
constexpr double kMaxSafeWeight = 1.0;

using detail::kept;
using detail::nonFinite;

void holdAtLeast(std::uint32_t& cell, std::uint32_t priority) {
    std::atomic_ref<std::uint32_t> held(cell);
    std::uint32_t seen = held.load(std::memory_order_relaxed);
    while (priority < seen && !held.compare_exchange_weak(seen, priority, std::memory_order_relaxed)) {
    }
}

std::uint32_t holder(std::uint32_t& cell) {
    return std::atomic_ref<std::uint32_t>(cell).load(std::memory_order_relaxed);
}

[[noreturn]] void brokenRound(const char* what) {
    std::fprintf(stderr, "coarsen: contraction by reservations: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

class ReservationRounds {
public:
    ReservationRounds(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& list, int budget,
                      double threshold, Progress& shown, const StopRequest& stop, bool runsInOrder)
        : m_runsInOrder(runsInOrder),
          m_graph(graph),
          m_forest(forest),
          m_list(list),
          m_budget(budget),
          m_threshold(threshold),
          m_shown(shown),
          m_stop(stop) {}

    ContractionStats run();
    // Whether deferred halvings, when they start, cannot end before the
    // run does: the rounds assume it.
    static bool halvingsStayDeferred(const Graph& graph, double threshold);

private:
    using Slot = Graph::Slot;
    // blocked: held off by an earlier entry, for the next round; first: the
    // window's first entry, for the loop body; settled: by the loop body.
    enum class State : std::uint8_t { open, rejected, blocked, winner, first, settled };
    struct Candidate {
        std::size_t position;
        Index r1;
        Index r2;
        State state;
        Graph::PairWeights weights;
    };
    struct Winner {
        std::size_t candidate;
        Index survivor;
        Index absorbed;
        CombinationRule rule;
    };
    struct Outcome {
        long long visited = 0;
        long long edgeChange = 0;
        long long nonFinite = 0;
        std::size_t garbage = 0;
    };
    struct GhostAt {
        Index list;
        std::uint32_t position;
    };
    // A list's move in the arena whose copy waits (makeRoom).
    struct ListCopy {
        std::size_t from;
        std::size_t to;
        std::uint32_t size;
    };
    // A slot that the removal of ghosts moved, by its first and last place.
    struct Move {
        std::uint32_t from;
        std::uint32_t to;
    };
    // A survivor's neighbours by index, with their place in its list and
    // whether the absorbed vertex has them too; open addressing, at most a
    // quarter full.
    class NeighborTable {
    public:
        struct Cell {
            Index key = kGhost;
            std::uint32_t position = 0;
            bool common = false;
        };
        void reset(std::size_t entries) {
            std::size_t size = 16;
            while (size < 4 * entries) {
                size *= 2;
            }
            m_cells.assign(size, Cell{});
            m_mask = size - 1;
        }
        Cell& insert(Index key) {
            std::size_t at = hash(key);
            while (m_cells[at].key != kGhost && m_cells[at].key != key) {
                at = (at + 1) & m_mask;
            }
            m_cells[at].key = key;
            return m_cells[at];
        }
        Cell* find(Index key) {
            for (std::size_t at = hash(key);; at = (at + 1) & m_mask) {
                if (m_cells[at].key == key) {
                    return &m_cells[at];
                }
                if (m_cells[at].key == kGhost) {
                    return nullptr;
                }
            }
        }

    private:
        std::size_t hash(Index key) const { return (std::size_t{key} * 0x9E3779B1U) & m_mask; }
        std::vector<Cell> m_cells;
        std::size_t m_mask = 0;
    };

    std::size_t sizeOf(Index u) const { return m_graph.m_heads[u].size; }
    bool mayWin(Index u) const { return sizeOf(u) < kWinnerSlots; }

    // One round over the first active open entries.
    void round(std::size_t active);
    void makeRoom();
    void classify(std::size_t k);
    bool neighborHeldEarlier(Index u, Index other, std::uint32_t k);
    Graph::PairWeights weightsOfSmallPair(Index u, Index v) const;
    // The loop body for one entry; false once the budget is spent.
    bool tryInOrder(std::size_t position);
    void runInOrder(std::size_t count);
    bool budgetSpent() const { return m_stats.contractions > m_budget; }

    // The winner's contraction, as MergeKernel::mergeInto makes it.
    Outcome contractSmall(const Winner& winner, std::vector<GhostAt>* ghosts, NeighborTable* table);
    std::pair<double, double> readAbsorbedSide(Index absorbed, const Slot& fromAbsorbed) const;
    void markGhost(Index list, std::size_t position, std::vector<GhostAt>* ghosts);
    long long applyToSurvivorSlot(Index survivor, std::size_t slot, const Relink& relink,
                                  unsigned storeHalvings, std::vector<GhostAt>* ghosts, NeighborTable* table,
                                  Index absorbed);
    void removeSurvivorPair(Index survivor, std::size_t slot, std::vector<GhostAt>* ghosts);
    unsigned halvingsOf(Index u) const { return m_kernel->halvingsOf(u); }
    double pendingWeight(double stored, unsigned halvings) const {
        return detail::pendingWeight(stored, halvings, m_kernel->m_deferThreshold);
    }
    // Removes every ghost of the round, and tells each moved slot's
    // counterpart its new place.
    void removeGhosts();

    bool m_runsInOrder;
    Graph& m_graph;
    DisjointSets& m_forest;
    const std::vector<MergeEntry>& m_list;
    int m_budget;
    double m_threshold;
    Progress& m_shown;
    const StopRequest& m_stop;
    MergeKernel* m_kernel = nullptr;
    SpinTeam* m_team = nullptr;  // while run runs, on more than one thread
    ContractionStats m_stats;

    std::size_t m_next = 0;  // the first entry no window has taken
    std::vector<Candidate> m_open;
    LargeVector<std::uint32_t> m_held;  // per index, the earliest entry holding it
    std::vector<Winner> m_winners;
    std::vector<Outcome> m_outcomes;
    std::vector<std::vector<GhostAt>> m_ghostsOf;  // per winner
    std::vector<ListCopy> m_listCopies;
    std::vector<GhostAt> m_ghosts;
    // The removal of ghosts: lists by their first ghost in m_ghosts, the
    // moves of each list, and per index its list's number there.
    std::vector<std::size_t> m_ghostListBegin;
    std::vector<std::vector<Move>> m_movesOf;
    LargeVector<std::uint32_t> m_ghostListOf;
};

bool ReservationRounds::halvingsStayDeferred(const Graph& graph, double threshold) {
    if (!(threshold >= 0.0)) {
        return true;  // no halving is deferred
    }
    struct Seen {
        bool allDeferrable = true;
        bool aboveSafe = false;
    };
    const double bound = detail::powerOfTwo(MergeKernel::kDeferredWeightExponent);
    const Seen seen = parallelReduce(
        graph.m_heads.size(), 4096, Seen{},
        [&](std::size_t begin, std::size_t end, Seen partial) {
            for (std::size_t u = begin; u != end; ++u) {
                for (const Slot& slot : graph.listOf(static_cast<Index>(u))) {
                    if (slot.owner == 0) {
                        continue;
                    }
                    for (const double w : {slot.toNeighbor, slot.fromNeighbor}) {
                        if (w != 0.0 && !(w > threshold && w < bound)) {
                            partial.allDeferrable = false;
                        }
                        if (w > kMaxSafeWeight) {
                            partial.aboveSafe = true;
                        }
                    }
                }
            }
            return partial;
        },
        [](const Seen& a, const Seen& b) {
            return Seen{a.allDeferrable && b.allDeferrable, a.aboveSafe || b.aboveSafe};
        });
    return !seen.allDeferrable || !seen.aboveSafe;
}

ContractionStats ReservationRounds::run() {
    const Graph::HalvingDeferral deferral(m_graph, m_threshold);
    m_kernel = &m_graph.kernel();
    // Never more threads than the limit: the team's helpers take the
    // places of the thread library's workers, idle while one thread
    // contracts, and rest while the rounds run on every core.
    const unsigned helpers =
        std::min<unsigned>(kRescaleHelpers, static_cast<unsigned>(currentThreadCount() - 1));
    std::optional<SpinTeam> team;
    if (helpers != 0) {
        team.emplace(helpers);
        m_team = &*team;
        m_kernel->setRescaleTeam(m_team);
    }
    struct TeamRelease {
        ReservationRounds* rounds;
        ~TeamRelease() {
            rounds->m_kernel->setRescaleTeam(nullptr);
            rounds->m_team = nullptr;
        }
    } const teamRelease{this};
    m_held.assign(m_graph.m_heads.size(), kFree);
    m_ghostListOf.assign(m_graph.m_heads.size(), kFree);
    const long long nonFiniteBefore = m_graph.getNumOfNonFiniteWeights();
    std::size_t window = kFirstWindow;
    std::size_t serialRun = kFirstSerialRun;
    while (!budgetSpent() && !m_stats.stopped && (!m_open.empty() || m_next < m_list.size())) {
        if (m_stop && m_stop()) {
            m_stats.stopped = true;
            break;
        }
        // Every entry of the window is one the loop tries, whatever the
        // entries before it do: at most the contractions still allowed.
        const auto allowed =
            static_cast<std::size_t>(static_cast<long long>(m_budget) + 1 - m_stats.contractions);
        const std::size_t active = std::min(window, allowed);
        while (m_open.size() < active && m_next < m_list.size()) {
            m_open.push_back(Candidate{m_next++, 0, 0, State::open, {}});
        }
        const std::size_t taken = std::min(active, m_open.size());
        round(taken);
        std::size_t blocked = 0;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < m_open.size(); ++k) {
            if (k >= taken || m_open[k].state == State::blocked) {
                blocked += k < taken ? 1 : 0;
                m_open[kept] = m_open[k];
                m_open[kept].state = State::open;
                ++kept;
            }
        }
        m_open.resize(kept);
        m_shown.tick(static_cast<long long>(m_open.empty() ? m_next : m_open.front().position),
                     m_stats.contractions);
        // Too many held off: a smaller window; few: a larger one.
        if (2 * blocked > taken) {
            window = std::max(kMinWindow, window / 2);
        } else if (5 * blocked < taken) {
            window = std::min(kMaxWindow, window * 2);
        }
        if (m_runsInOrder && 4 * (taken - blocked) < taken) {
            runInOrder(serialRun);
            serialRun = std::min(kMaxSerialRun, serialRun * 2);
        } else {
            serialRun = kFirstSerialRun;
        }
    }
    m_stats.nonFiniteWeights = m_graph.getNumOfNonFiniteWeights() - nonFiniteBefore;
    return m_stats;
}

void ReservationRounds::round(std::size_t active) {
    if (m_team != nullptr) {
        m_team->rest();
    }
    // Each open entry finds its representatives and takes them.
    parallelFor(active, kEntryGrain, [this](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            Candidate& c = m_open[k];
            const MergeEntry& entry = m_list[c.position];
            if (entry.first == Graph::kNoIndex || entry.second == Graph::kNoIndex) {
                c.state = State::rejected;
                continue;
            }
            c.r1 = m_forest.peekSet(entry.first);
            c.r2 = m_forest.peekSet(entry.second);
            // One cluster stays one: final whatever comes before.
            if (c.r1 == c.r2) {
                c.state = State::rejected;
                continue;
            }
            c.state = State::open;
            holdAtLeast(m_held[c.r1], static_cast<std::uint32_t>(k));
            holdAtLeast(m_held[c.r2], static_cast<std::uint32_t>(k));
        }
    });
    parallelFor(active, kEntryGrain, [this](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            classify(k);
        }
    });
    parallelFor(active, kEntryGrain, [this](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Candidate& c = m_open[k];
            if (c.state != State::rejected || c.r1 != c.r2) {
                std::atomic_ref<std::uint32_t>(m_held[c.r1]).store(kFree, std::memory_order_relaxed);
                std::atomic_ref<std::uint32_t>(m_held[c.r2]).store(kFree, std::memory_order_relaxed);
            }
        }
    });

    m_winners.clear();
    for (std::size_t k = 0; k < active; ++k) {
        Candidate& c = m_open[k];
        if (c.state == State::rejected) {
            ++m_stats.rejected;
        } else if (c.state == State::winner) {
            // The survivor is the one Union chooses: the higher rank, r1 on a tie.
            const Index survivor = m_forest.getNode(c.r1).rank < m_forest.getNode(c.r2).rank ? c.r2 : c.r1;
            m_winners.push_back(Winner{
                k, survivor, survivor == c.r1 ? c.r2 : c.r1,
                CombinationRule{c.weights.forward, c.weights.backward, survivor == c.r1, m_threshold}});
        }
    }
    if (!m_winners.empty()) {
        makeRoom();
        m_outcomes.assign(m_winners.size(), Outcome{});
        if (m_ghostsOf.size() < m_winners.size()) {
            m_ghostsOf.resize(m_winners.size());
        }
        parallelFor(m_winners.size(), kWinnerGrain, [this](std::size_t begin, std::size_t end) {
            NeighborTable table;
            for (std::size_t w = begin; w < end; ++w) {
                m_ghostsOf[w].clear();
                m_outcomes[w] = contractSmall(m_winners[w], &m_ghostsOf[w], &table);
            }
        });
        removeGhosts();
        long long edgeChange = 0;
        long long nonFiniteWeights = 0;
        for (std::size_t w = 0; w < m_winners.size(); ++w) {
            const Winner& winner = m_winners[w];
            const Candidate& c = m_open[winner.candidate];
            if (m_forest.Union(c.r1, c.r2) != winner.survivor) {
                brokenRound("the forest chose another survivor");
            }
            m_graph.unmarkVertex(winner.absorbed);
            // Answers kept for long lists' pairs hold while neither end contracts.
            m_graph.forgetPairsOf(winner.absorbed);
            m_graph.forgetPairsOf(winner.survivor);
            m_graph.m_garbage += m_outcomes[w].garbage;
            m_stats.visitedNeighbors += m_outcomes[w].visited;
            edgeChange += m_outcomes[w].edgeChange;
            nonFiniteWeights += m_outcomes[w].nonFinite;
            ++m_stats.contractions;
        }
        m_graph.addToEdgeCount(edgeChange);
        m_kernel->addNonFiniteWeights(nonFiniteWeights);
    }
    // The entries before the first winner go through the loop body, in
    // list order: they are the earliest open ones, and the winners commute
    // with them, as with every entry before them. The first entry of the
    // window is one of them unless it won.
    const std::size_t prefix = m_winners.empty() ? active : m_winners.front().candidate;
    for (std::size_t k = 0; k < prefix; ++k) {
        Candidate& c = m_open[k];
        if (c.state == State::blocked || c.state == State::first) {
            c.state = State::settled;
            tryInOrder(c.position);
        }
    }
}

// Room first, one list after another: an append must not move a list
// while others are read. A later reservation may compact the arena and take
// back an earlier one's room, hence the check. Each list moves where
// Graph::reserveSlots would move it, in the same order; while the arena has
// room the copies wait and go side by side after (one by one they were a
// third of the time of this step), and before any reservation that may
// compact the arena or grow it.
void ReservationRounds::makeRoom() {
    Graph& graph = m_graph;
    m_listCopies.clear();
    const auto copyWaiting = [this] {
        Slot* const arena = m_graph.m_arena.data();
        parallelFor(m_listCopies.size(), kCopyGrain, [this, arena](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c) {
                const ListCopy& copy = m_listCopies[c];
                std::copy(arena + copy.from, arena + copy.from + copy.size, arena + copy.to);
            }
        });
        m_listCopies.clear();
    };
    for (bool short_ = true; short_;) {
        short_ = false;
        for (const Winner& w : m_winners) {
            const std::size_t needed = sizeOf(w.survivor) + sizeOf(w.absorbed);
            Graph::ListHead& head = graph.m_heads[w.survivor];
            if (head.capacity >= needed) {
                continue;
            }
            short_ = true;
            // reserveSlots's growth, and its list that grows where it is.
            const auto capacity = std::max<std::size_t>({needed, head.capacity * std::size_t{3} / 2, 4});
            const bool inPlace = head.capacity != 0 && head.offset + head.capacity == graph.m_arena.size() &&
                                 head.offset + capacity <= graph.m_arena.capacity();
            if (inPlace || graph.m_arena.size() + capacity > graph.m_arena.capacity()) {
                if (!inPlace) {
                    copyWaiting();
                }
                graph.reserveSlots(w.survivor, needed);
                continue;
            }
            if (graph.m_arenaOrder.size() == graph.m_arenaOrder.capacity()) {
                graph.m_arenaOrder.reserve(graph.m_arenaOrder.size() * 2 + 16);
            }
            const std::size_t offset = graph.m_arena.size();
            graph.m_arena.resize(offset + capacity);
            m_listCopies.push_back(ListCopy{head.offset, offset, head.size});
            graph.m_garbage += head.capacity;
            head.offset = offset;
            head.capacity = static_cast<std::uint32_t>(capacity);
            graph.m_arenaOrder.push_back(w.survivor);
        }
    }
    copyWaiting();
}

void ReservationRounds::classify(std::size_t k) {
    Candidate& c = m_open[k];
    if (c.state != State::open) {
        return;
    }
    const auto priority = static_cast<std::uint32_t>(k);
    if (holder(m_held[c.r1]) != priority || holder(m_held[c.r2]) != priority) {
        c.state = State::blocked;
        return;
    }
    if (!mayWin(c.r1) || !mayWin(c.r2)) {
        c.state = k == 0 ? State::first : State::blocked;
        return;
    }
    c.weights = weightsOfSmallPair(c.r1, c.r2);
    // Only the forward weight decides; NaN counts as an edge.
    if (c.weights.forward == 0.0) {
        c.state = State::rejected;
        return;
    }
    if (m_kernel->m_deferHalvings) {
        // What planHalvings would end the deferral for goes to the loop, and
        // so does a halving that it would count for a long list.
        const double factorBound = detail::powerOfTwo(MergeKernel::kDeferredFactorExponent);
        const bool halvingCounted =
            1 + c.weights.forward == 1.0 && 1 + c.weights.backward == 1.0 &&
            std::max(sizeOf(c.r1), sizeOf(c.r2)) >= MergeKernel::kDeferredHalvingSlots;
        if (m_kernel->m_deferralOutOfRange || !(1 + c.weights.forward < factorBound) ||
            !(1 + c.weights.backward < factorBound) || halvingCounted) {
            c.state = k == 0 ? State::first : State::blocked;
            return;
        }
    }
    if (neighborHeldEarlier(c.r1, c.r2, priority) || neighborHeldEarlier(c.r2, c.r1, priority)) {
        c.state = State::blocked;
        return;
    }
    c.state = State::winner;
}

bool ReservationRounds::neighborHeldEarlier(Index u, Index other, std::uint32_t k) {
    for (const Slot& slot : m_graph.listOf(u)) {
        const Index y = slot.neighbor;
        if (y != u && y != other && holder(m_held[y]) < k) {
            return true;
        }
    }
    return false;
}

// weightsBetween without its marker, which it may set up, nor its kept
// answers: a scan of the shorter list, whose answer is the same.
Graph::PairWeights ReservationRounds::weightsOfSmallPair(Index u, Index v) const {
    const std::size_t slot = m_graph.findSlot(u, v);
    if (slot == Graph::kNoSlot) {
        return Graph::PairWeights{0.0, 0.0};
    }
    return m_kernel->pendingPairWeights(u, v, m_graph.weightTo(u, slot), m_graph.weightFrom(u, slot));
}

bool ReservationRounds::tryInOrder(std::size_t position) {
    // Strict on purpose: the entry after budget contractions is still tried.
    if (budgetSpent()) {
        return false;
    }
    const MergeEntry& entry = m_list[position];
    if (entry.first == Graph::kNoIndex || entry.second == Graph::kNoIndex) {
        ++m_stats.rejected;
        return true;
    }
    const Index r1 = m_forest.FindSet(entry.first);
    const Index r2 = m_forest.FindSet(entry.second);
    if (r1 == r2) {
        ++m_stats.rejected;
        return true;
    }
    const Graph::PairWeights weights = m_graph.weightsBetween(r1, r2);
    if (weights.forward == 0.0) {
        ++m_stats.rejected;
        return true;
    }
    ++m_stats.contractions;
    const Index survivor = m_forest.Union(r1, r2);
    const Index absorbed = survivor == r1 ? r2 : r1;
    const CombinationRule rule{weights.forward, weights.backward, survivor == r1, m_threshold};
    m_stats.visitedNeighbors += m_graph.mergeInto(absorbed, survivor, rule);
    return true;
}

// The open entries in list order, then as many as count in all, one by one.
void ReservationRounds::runInOrder(std::size_t count) {
    std::size_t done = 0;
    for (const Candidate& c : m_open) {
        if (!tryInOrder(c.position)) {
            m_open.clear();
            return;
        }
        ++done;
    }
    m_open.clear();
    for (; done < count && m_next < m_list.size(); ++done) {
        if (done % kStopCheckEntries == 0 && m_stop && m_stop()) {
            m_stats.stopped = true;
            return;
        }
        if (!tryInOrder(m_next)) {
            return;
        }
        ++m_next;
    }
}

std::pair<double, double> ReservationRounds::readAbsorbedSide(Index absorbed,
                                                              const Slot& fromAbsorbed) const {
    const Slot& toAbsorbed = m_graph.slotsOf(fromAbsorbed.neighbor)[fromAbsorbed.reverse];
    if (toAbsorbed.neighbor != absorbed) {
        Graph::brokenSymmetry("merge");
    }
    if (fromAbsorbed.owner != 0) {
        return {fromAbsorbed.toNeighbor, fromAbsorbed.fromNeighbor};
    }
    return {toAbsorbed.fromNeighbor, toAbsorbed.toNeighbor};
}

// What Graph::removeSlot(list, position) would do, left for after the round:
// the slot is only marked. The list may be another winner's neighbour too.
void ReservationRounds::markGhost(Index list, std::size_t position, std::vector<GhostAt>* ghosts) {
    Slot& slot = m_graph.slotsOf(list)[position];
    if (list == m_graph.m_marker.vertex) [[unlikely]] {
        m_graph.m_marker.position[slot.neighbor] = 0;
    }
    slot.neighbor = kGhost;
    slot.owner = 0;
    ghosts->push_back(GhostAt{list, static_cast<std::uint32_t>(position)});
}

// Graph::removePair from the survivor's side: its own slot goes at once,
// the neighbour's is marked.
void ReservationRounds::removeSurvivorPair(Index survivor, std::size_t slot, std::vector<GhostAt>* ghosts) {
    const Slot s = m_graph.slotsOf(survivor)[slot];
    m_graph.removeSlot(survivor, slot);
    if (s.neighbor != survivor) {
        markGhost(s.neighbor, s.reverse, ghosts);
    }
}

long long ReservationRounds::applyToSurvivorSlot(Index survivor, std::size_t slot, const Relink& relink,
                                                 unsigned storeHalvings, std::vector<GhostAt>* ghosts,
                                                 NeighborTable* table, Index absorbed) {
    return detail::writeSurvivorSlot(m_graph.slotsOf(survivor)[slot], relink, storeHalvings, [&] {
        const std::size_t last = sizeOf(survivor) - 1;
        const Index moved = m_graph.slotsOf(survivor)[last].neighbor;
        removeSurvivorPair(survivor, slot, ghosts);
        // The survivor's last slot now sits at slot.
        if (slot != last && moved != survivor && moved != absorbed) {
            if (NeighborTable::Cell* cell = table->find(moved)) {
                cell->position = static_cast<std::uint32_t>(slot);
            }
        }
    });
}

ReservationRounds::Outcome ReservationRounds::contractSmall(const Winner& winner,
                                                            std::vector<GhostAt>* ghosts,
                                                            NeighborTable* table) {
    const Index survivor = winner.survivor;
    const Index absorbed = winner.absorbed;
    const CombinationRule& rule = winner.rule;
    Graph& graph = m_graph;
    Outcome out;
    // planHalvings for a contraction that counts no halving (classify sent
    // the others to the loop): the survivor's pending halvings are read
    // through and written out.
    const unsigned survivorBefore = m_kernel->m_deferHalvings ? halvingsOf(survivor) : 0U;
    const unsigned absorbedHalvings = halvingsOf(absorbed);

    // Phase 1: the survivor's neighbours, and which of them the absorbed
    // vertex has too.
    table->reset(sizeOf(survivor));
    for (std::size_t i = 0; i < sizeOf(survivor); ++i) {
        const Index x = graph.slotsOf(survivor)[i].neighbor;
        if (x != survivor && x != absorbed) {
            table->insert(x).position = static_cast<std::uint32_t>(i);
        }
    }
    for (const Slot& slot : graph.listOf(absorbed)) {
        if (slot.neighbor != survivor && slot.neighbor != absorbed) {
            if (NeighborTable::Cell* cell = table->find(slot.neighbor)) {
                cell->common = true;
            }
        }
    }
    const auto isCommon = [table](Index x) {
        const NeighborTable::Cell* cell = table->find(x);
        return cell != nullptr && cell->common;
    };

    // Phase 2: common neighbours.
    for (std::size_t j = 0; j < sizeOf(absorbed); ++j) {
        const Slot fromAbsorbed = graph.slotsOf(absorbed)[j];
        const Index x = fromAbsorbed.neighbor;
        if (x == survivor || x == absorbed || !isCommon(x)) {
            continue;
        }
        ++out.visited;
        const auto [absorbedToX, xToAbsorbed] = readAbsorbedSide(absorbed, fromAbsorbed);
        out.edgeChange -= nonZero(absorbedToX) + nonZero(xToAbsorbed);
        markGhost(x, fromAbsorbed.reverse, ghosts);
        const std::size_t slot = table->find(x)->position;
        if (graph.slotsOf(survivor)[slot].neighbor != x) {
            Graph::brokenSymmetry("merge");
        }
        graph.takeOwnership(survivor, slot);
        const Slot& fromSurvivor = graph.slotsOf(survivor)[slot];
        const unsigned ofX = halvingsOf(x);
        const unsigned absorbedPair = absorbedHalvings + ofX;
        const unsigned survivorPair = survivorBefore + ofX;
        const Relink relink =
            detail::combine(rule, PairLinks{pendingWeight(absorbedToX, absorbedPair),
                                            pendingWeight(xToAbsorbed, absorbedPair),
                                            pendingWeight(fromSurvivor.toNeighbor, survivorPair),
                                            pendingWeight(fromSurvivor.fromNeighbor, survivorPair)});
        out.nonFinite += nonFinite(relink);
        out.edgeChange += applyToSurvivorSlot(survivor, slot, relink, ofX, ghosts, table, absorbed);
    }

    // Phase 3: neighbours of the survivor alone, the pairs that go removed
    // after the pass, from the highest place down.
    std::vector<std::uint32_t> going;
    for (std::size_t i = 0; i < sizeOf(survivor); ++i) {
        const Index x = graph.slotsOf(survivor)[i].neighbor;
        if (x == survivor || x == absorbed || isCommon(x)) {
            continue;
        }
        ++out.visited;
        graph.takeOwnership(survivor, i);
        Slot& s = graph.slotsOf(survivor)[i];
        const unsigned ofX = halvingsOf(x);
        const unsigned pair = survivorBefore + ofX;
        const Relink relink = detail::combine(rule, PairLinks{0.0, 0.0, pendingWeight(s.toNeighbor, pair),
                                                              pendingWeight(s.fromNeighbor, pair)});
        out.nonFinite += nonFinite(relink);
        if (!relink.keepTo && !relink.keepFrom && (s.toNeighbor != 0.0 || s.fromNeighbor != 0.0)) {
            going.push_back(static_cast<std::uint32_t>(i));
            out.edgeChange -= nonZero(s.toNeighbor) + nonZero(s.fromNeighbor);
            continue;
        }
        out.edgeChange += applyToSurvivorSlot(survivor, i, relink, ofX, ghosts, table, absorbed);
    }
    for (std::size_t k = going.size(); k-- > 0;) {
        removeSurvivorPair(survivor, going[k], ghosts);
    }

    // Phase 4: neighbours of the absorbed vertex alone keep their slot for
    // it, renamed, or lose it.
    for (std::size_t j = 0; j < sizeOf(absorbed); ++j) {
        const Slot fromAbsorbed = graph.slotsOf(absorbed)[j];
        const Index x = fromAbsorbed.neighbor;
        if (x == survivor || x == absorbed || isCommon(x)) {
            continue;
        }
        ++out.visited;
        const auto [absorbedToX, xToAbsorbed] = readAbsorbedSide(absorbed, fromAbsorbed);
        out.edgeChange -= nonZero(absorbedToX) + nonZero(xToAbsorbed);
        const std::size_t toAbsorbedSlot = fromAbsorbed.reverse;
        const unsigned ofX = halvingsOf(x);
        const unsigned absorbedPair = absorbedHalvings + ofX;
        const Relink relink =
            detail::combine(rule, PairLinks{pendingWeight(absorbedToX, absorbedPair),
                                            pendingWeight(xToAbsorbed, absorbedPair), 0.0, 0.0});
        out.nonFinite += nonFinite(relink);
        if (!relink.keepTo && !relink.keepFrom) {
            markGhost(x, toAbsorbedSlot, ghosts);
            continue;
        }
        out.edgeChange += kept(relink);
        graph.renameSlot(x, toAbsorbedSlot, survivor, sizeOf(survivor));
        graph.appendSlot(survivor,
                         Slot{x, static_cast<std::uint32_t>(toAbsorbedSlot), 1,
                              relink.keepFrom ? detail::storedWithHalvings(relink.fromSurvivor, ofX) : 0.0,
                              relink.keepTo ? detail::storedWithHalvings(relink.toSurvivor, ofX) : 0.0});
    }

    // Phase 5: the absorbed vertex's pair with the survivor and its
    // self-loop go with it.
    long long removedEdges = 0;
    for (std::size_t i = 0; i < sizeOf(absorbed); ++i) {
        const Slot slot = graph.slotsOf(absorbed)[i];
        if (slot.neighbor == absorbed) {
            removedEdges += nonZero(slot.toNeighbor);
        } else if (slot.neighbor == survivor) {
            removedEdges += nonZero(graph.weightTo(absorbed, i)) + nonZero(graph.weightFrom(absorbed, i));
            graph.removeSlot(survivor, slot.reverse);
        }
    }
    if (absorbed == graph.m_marker.vertex) {
        graph.dropMarker();
    }
    out.garbage = graph.m_heads[absorbed].capacity;
    graph.m_heads[absorbed] = Graph::ListHead{};
    out.edgeChange -= removedEdges;
    // finishHalvings of a contraction that counted none.
    if (m_kernel->m_deferHalvings && m_kernel->m_halvingsPending) {
        m_kernel->m_halvings[survivor] = 0;
        m_kernel->m_halvings[absorbed] = 0;
    }
    return out;
}

void ReservationRounds::removeGhosts() {
    m_ghosts.clear();
    for (std::size_t w = 0; w < m_winners.size(); ++w) {
        m_ghosts.insert(m_ghosts.end(), m_ghostsOf[w].begin(), m_ghostsOf[w].end());
    }
    if (m_ghosts.empty()) {
        return;
    }
    // By list, each list's ghosts from its highest place down: a removal
    // moves the list's last slot, which no ghost still to go is.
    std::sort(m_ghosts.begin(), m_ghosts.end(), [](const GhostAt& a, const GhostAt& b) {
        return a.list != b.list ? a.list < b.list : a.position > b.position;
    });
    m_ghostListBegin.clear();
    for (std::size_t g = 0; g < m_ghosts.size(); ++g) {
        if (g == 0 || m_ghosts[g].list != m_ghosts[g - 1].list) {
            m_ghostListOf[m_ghosts[g].list] = static_cast<std::uint32_t>(m_ghostListBegin.size());
            m_ghostListBegin.push_back(g);
        }
    }
    const std::size_t lists = m_ghostListBegin.size();
    m_ghostListBegin.push_back(m_ghosts.size());
    if (m_movesOf.size() < lists) {
        m_movesOf.resize(lists);
    }
    // Each list on its own: its slots move, and the moves are noted by
    // first and last place, sorted by the first.
    parallelFor(lists, kListGrain, [this](std::size_t begin, std::size_t end) {
        std::unordered_map<std::uint32_t, std::uint32_t> firstPlaceOf;
        for (std::size_t l = begin; l < end; ++l) {
            const Index u = m_ghosts[m_ghostListBegin[l]].list;
            Slot* const slots = m_graph.slotsOf(u);
            std::uint32_t& size = m_graph.m_heads[u].size;
            firstPlaceOf.clear();
            for (std::size_t g = m_ghostListBegin[l]; g < m_ghostListBegin[l + 1]; ++g) {
                const std::uint32_t hole = m_ghosts[g].position;
                const std::uint32_t last = size - 1;
                if (hole != last) {
                    slots[hole] = slots[last];
                    const auto found = firstPlaceOf.find(last);
                    const std::uint32_t first = found != firstPlaceOf.end() ? found->second : last;
                    if (found != firstPlaceOf.end()) {
                        firstPlaceOf.erase(found);
                    }
                    firstPlaceOf[hole] = first;
                    if (u == m_graph.m_marker.vertex) [[unlikely]] {
                        m_graph.m_marker.position[slots[hole].neighbor] = hole + 1;
                    }
                }
                --size;
            }
            std::vector<Move>& moves = m_movesOf[l];
            moves.clear();
            for (const auto& [place, first] : firstPlaceOf) {
                moves.push_back(Move{first, place});
            }
            std::sort(moves.begin(), moves.end(),
                      [](const Move& a, const Move& b) { return a.from < b.from; });
        }
    });
    // Each moved slot and its counterpart learn each other's places. A
    // list's task writes its own moved slots, and the counterparts that did
    // not move; a counterpart that moved is its own list's to write.
    const auto movedTo = [this](Index u, std::uint32_t from) -> std::uint32_t {
        const std::uint32_t l = m_ghostListOf[u];
        if (l == kFree) {
            return kFree;
        }
        const std::vector<Move>& moves = m_movesOf[l];
        const auto found =
            std::lower_bound(moves.begin(), moves.end(), from,
                             [](const Move& m, std::uint32_t value) { return m.from < value; });
        return found != moves.end() && found->from == from ? found->to : kFree;
    };
    parallelFor(lists, kListGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t l = begin; l < end; ++l) {
            const Index u = m_ghosts[m_ghostListBegin[l]].list;
            Slot* const slots = m_graph.slotsOf(u);
            for (const Move& move : m_movesOf[l]) {
                Slot& slot = slots[move.to];
                if (slot.neighbor == u) {
                    slot.reverse = move.to;
                    continue;
                }
                const std::uint32_t otherMoved = movedTo(slot.neighbor, slot.reverse);
                if (otherMoved != kFree) {
                    slot.reverse = otherMoved;
                } else {
                    Slot& other = m_graph.slotsOf(slot.neighbor)[slot.reverse];
                    if (other.neighbor != u) {
                        Graph::brokenSymmetry("removal");
                    }
                    other.reverse = move.to;
                }
            }
        }
    });
    for (std::size_t l = 0; l < lists; ++l) {
        m_ghostListOf[m_ghosts[m_ghostListBegin[l]].list] = kFree;
    }
}

std::optional<long long> contractByReservations(Graph& graph, DisjointSets& forest,
                                                const std::vector<MergeEntry>& mergeList, int mergeBudget,
                                                double threshold, ContractionStats* stats, Progress* progress,
                                                const StopRequest& stop, ReservationPolicy policy) {
    if (graph.getNumOfIndices() != forest.NumElements()) {
        return std::nullopt;
    }
    if (policy == ReservationPolicy::WhenItPays && mergeList.size() < kMinEntries) {
        return std::nullopt;
    }
    if (!ReservationRounds::halvingsStayDeferred(graph, threshold)) {
        return std::nullopt;
    }
    ContractionStats local;
    if (policy == ReservationPolicy::WhenItPays && currentThreadCount() == 1) {
        // One thread makes the contractions sooner one by one; the lists
        // then take the order of the sort, as on more threads.
        contractSequentially(graph, forest, mergeList, mergeBudget, threshold, &local, progress, stop);
    } else {
        Progress quiet{ProgressTerminal{}};
        Progress& shown = progress != nullptr ? *progress : quiet;
        const long long allowed =
            std::min(static_cast<long long>(mergeList.size()), std::max(mergeBudget + 1LL, 0LL));
        shown.beginContracting(static_cast<long long>(mergeList.size()), allowed);
        ReservationRounds rounds(graph, forest, mergeList, mergeBudget, threshold, shown, stop,
                                 policy != ReservationPolicy::RoundsOnly);
        local = rounds.run();
    }
    if (!local.stopped) {
        groups::GroupContraction::sortLists(graph);
    }
    if (stats != nullptr) {
        *stats = local;
    }
    return local.contractions;
}

}  // namespace coarsen
