#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "GroupContractionPasses.h"
#include "HugePageAllocator.h"
#include "ListSort.h"

namespace coarsen::groups {

Cell GroupContraction::replayBlock(const ClusterView& own, const Pair* first, const Pair* last, bool countOwn,
                                   bool countOther, Scratch* scratch, Sums* sums) const {
    const ClusterView other = viewOf(first->cluster, &first->neighbor);
    Counts counts;
    if (own.memberCount <= 2 && other.memberCount <= 2 && own.eventCount <= 1 && other.eventCount <= 1) {
        // A matching's blocks, at most two against two with a contraction
        // on each side: row and column 0 are the representatives.
        Cell cells[2][2];
        for (const Pair* pair = first; pair != last; ++pair) {
            cells[pair->member == own.representative ? 0 : 1]
                 [pair->neighbor == other.representative ? 0 : 1] = Cell{pair->out, pair->in, true};
        }
        const ClusterEvent* const ownEvent = own.eventCount != 0 ? own.events : nullptr;
        const ClusterEvent* const otherEvent = other.eventCount != 0 ? other.events : nullptr;
        Counts otherCounts;
        if (otherEvent != nullptr && (ownEvent == nullptr || otherEvent->position < ownEvent->position)) {
            relink(cells[0][1], cells[0][0], ruleOf(*otherEvent), true, &otherCounts);
            relink(cells[1][1], cells[1][0], ruleOf(*otherEvent), true, &otherCounts);
            if (ownEvent != nullptr) {
                relink(cells[1][0], cells[0][0], ruleOf(*ownEvent), false, &counts);
            }
        } else {
            relink(cells[1][0], cells[0][0], ruleOf(*ownEvent), false, &counts);
            if (otherEvent != nullptr) {
                relink(cells[1][1], cells[0][1], ruleOf(*ownEvent), false, &counts);
                relink(cells[0][1], cells[0][0], ruleOf(*otherEvent), true, &otherCounts);
            }
        }
        if (countOwn) {
            sums->nonFinite += counts.nonFinite;
            sums->edgeChange += counts.edgeChange;
        }
        if (countOther) {
            sums->nonFinite += otherCounts.nonFinite;
            sums->edgeChange += otherCounts.edgeChange;
        }
        return cells[0][0];
    }
    Block& block = scratch->block;
    block.reset(own.memberCount, other.memberCount);
    for (const Pair* pair = first; pair != last; ++pair) {
        block.set(placeIn(own.members, own.memberCount, pair->member),
                  placeIn(other.members, other.memberCount, pair->neighbor), pair->out, pair->in);
    }
    const ClusterEvent* ownEvent = own.events;
    const ClusterEvent* const ownEnd = own.events + own.eventCount;
    const ClusterEvent* otherEvent = other.events;
    const ClusterEvent* const otherEnd = other.events + other.eventCount;
    Counts otherCounts;
    while (ownEvent != ownEnd || otherEvent != otherEnd) {
        if (otherEvent == otherEnd || (ownEvent != ownEnd && ownEvent->position < otherEvent->position)) {
            const ClusterEvent& e = *ownEvent++;
            const Counts made = block.mergeRows(placeIn(own.members, own.memberCount, e.absorbed),
                                                placeIn(own.members, own.memberCount, e.survivor), ruleOf(e));
            counts.nonFinite += made.nonFinite;
            counts.edgeChange += made.edgeChange;
        } else {
            const ClusterEvent& e = *otherEvent++;
            const Counts made =
                block.mergeColumns(placeIn(other.members, other.memberCount, e.absorbed),
                                   placeIn(other.members, other.memberCount, e.survivor), ruleOf(e));
            otherCounts.nonFinite += made.nonFinite;
            otherCounts.edgeChange += made.edgeChange;
        }
    }
    if (countOwn) {
        sums->nonFinite += counts.nonFinite;
        sums->edgeChange += counts.edgeChange;
    }
    if (countOther) {
        sums->nonFinite += otherCounts.nonFinite;
        sums->edgeChange += otherCounts.edgeChange;
    }
    return block.at(placeIn(own.members, own.memberCount, own.representative),
                    placeIn(other.members, other.memberCount, other.representative));
}

void GroupContraction::prefetchList(Index u, int step) const {
    const VertexInfo info = m_vertexInfo[u];
    if (step == 0) {
        if (info.cluster != kNone) {
            __builtin_prefetch(&m_clusterLines[info.cluster]);
        }
        return;
    }
    if (info.cluster != kNone && info.representative != u) {
        return;  // absorbed: no list of its own
    }
    const ClusterView own = viewOf(info.cluster, &u);
    for (std::size_t i = 0; i < own.memberCount; ++i) {
        for (const Graph::Slot& slot : m_graph.listOf(own.members[i])) {
            const Index x = slot.neighbor;
            if (step == 1) {
                __builtin_prefetch(&m_vertexInfo[x]);
                if (slot.owner == 0) {
                    __builtin_prefetch(&m_graph.m_heads[x]);
                }
                continue;
            }
            const std::uint32_t cluster = m_vertexInfo[x].cluster;
            if (cluster != kNone) {
                __builtin_prefetch(&m_clusterLines[cluster]);
            }
            if (slot.owner == 0) {
                __builtin_prefetch(m_graph.slotsOf(x) + slot.reverse);
            }
        }
    }
}

std::size_t GroupContraction::buildList(Index u, Graph::Slot* slots, Scratch* scratch, Sums* sums) const {
    const VertexInfo ownInfo = m_vertexInfo[u];
    const ClusterView own = viewOf(ownInfo.cluster, &u);
    const bool clustered = ownInfo.cluster != kNone;
    const Index* const members = own.members;
    const std::size_t memberCount = own.memberCount;
    std::vector<Pair>& pairs = scratch->pairs;
    pairs.clear();
    long long visited = 0;
    for (std::size_t i = 0; i < memberCount; ++i) {
        const Index member = members[i];
        for (const Graph::Slot& slot : m_graph.listOf(member)) {
            const Graph::Neighbor neighbor = m_graph.neighborOf(slot);
            const VertexInfo info = m_vertexInfo[neighbor.neighbor];
            const Index target = info.representative;
            // Inside the cluster only the survivor's own self-loop stays,
            // as it was: no contraction touches it. An absorbed vertex's
            // goes with it; the pairs between members went with the
            // contractions, counted by the group's replay.
            if (target == u && !(member == u && neighbor.neighbor == u)) {
                if (member == neighbor.neighbor) {
                    sums->edgeChange -= nonZero(neighbor.toNeighbor);
                }
                continue;
            }
            ++visited;
            // A smaller end's block is its own to replay: the pair comes
            // to this list from that end's result.
            if (target < u) {
                continue;
            }
            pairs.push_back(Pair{target, member, neighbor.neighbor, info.cluster, info.group,
                                 neighbor.toNeighbor, neighbor.fromNeighbor});
        }
    }
    sums->visited += visited;
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.target < b.target; });
    std::size_t size = 0;
    for (std::size_t i = 0; i < pairs.size();) {
        std::size_t j = i + 1;
        while (j < pairs.size() && pairs[j].target == pairs[i].target) {
            ++j;
        }
        const Pair& pair = pairs[i];
        Cell cell{pair.out, pair.in, true};
        const bool replay = pair.target != u && (clustered || pair.cluster != kNone);
        if (replay) {
            // Each end counts its own contractions' changes, unless the
            // two share a group, whose replay counted them.
            const bool otherGroup = pair.group != ownInfo.group;
            cell = replayBlock(own, pairs.data() + i, pairs.data() + j, clustered && otherGroup,
                               pair.cluster != kNone && otherGroup, scratch, sums);
        }
        if (cell.exists) {
            slots[size++] = Graph::Slot{pair.target, 0, 0, cell.out, cell.in};
        }
        i = j;
    }
    return size;
}

void GroupContraction::sortLists(Graph& graph) {
    graph.dropMarker();
    graph.forgetPairs();
    const std::size_t n = graph.m_heads.size();
    // Each list by neighbour. No list names an index twice, so the order is
    // the same however it is sorted. A slot keeps its mark of holding its
    // pair's weights.
    using SortScratch = detail::ListSortScratch<Graph::Slot>;
    // Then paired as the loader pairs its sorted lists, each pair's smaller
    // end its owner, with the weights moved there from the other end when
    // that one held them.
    const auto pair = [](Graph::Slot& slot, std::size_t at, Graph::Slot& back, std::size_t backAt) {
        if (slot.owner == 0) {
            slot.toNeighbor = back.fromNeighbor;
            slot.fromNeighbor = back.toNeighbor;
        }
        slot.owner = 1;
        slot.reverse = static_cast<std::uint32_t>(backAt);
        back.owner = 0;
        back.reverse = static_cast<std::uint32_t>(at);
    };
    if (currentThreadCount() == 1) {
        // One pass from the last index down, which looks at the other end
        // of a pair only to move its weights. A sorted list holds its
        // neighbours in index order, so the pass meets v's neighbours in the
        // reverse of v's sorted order: u's place in v's list is v's count of
        // places not yet given, less one. A pair whose weights sit at its
        // larger end moves them into the smaller end's slot, at the place
        // the larger end's slot still names: that list is not sorted yet.
        // Then the list is sorted, each slot carrying its counterpart's
        // place. Uniform 10^7 edges, 9.3 million pairs, 43% of them moving
        // their weights: sorted in 0.48 s, then paired by reading every
        // counterpart in 0.31 s; this pass and its sort took 0.47 s.
        std::vector<std::uint32_t> placesLeft(n);
        for (std::size_t u = 0; u < n; ++u) {
            placesLeft[u] = graph.m_heads[u].size;
        }
        SortScratch scratch;
        Graph::Slot* const arena = graph.m_arena.data();
        // The moves' slots are cache misses: a move waits in a ring while
        // its list's head, then its slot, are fetched. Every move into a list
        // is made before the pass reaches that list.
        struct Move {
            Index list;
            std::uint32_t place;
            Index from;
            double toNeighbor;
            double fromNeighbor;
        };
        constexpr std::size_t kRing = 32;
        constexpr std::size_t kFetchAt = kRing / 2;
        std::array<Move, kRing> ring{};
        std::size_t moves = 0;
        std::size_t made = 0;
        Index highestPending = 0;
        const auto makeMove = [&graph, arena](Move& move) {
            Graph::Slot* const back = arena + graph.m_heads[move.list].offset + move.place;
            if (move.place >= graph.m_heads[move.list].size || back->neighbor != move.from) {
                Graph::brokenSymmetry("sorting");
            }
            back->toNeighbor = move.fromNeighbor;
            back->fromNeighbor = move.toNeighbor;
            back->owner = 1;
        };
        for (std::size_t u = n; u-- > 0;) {
            if (moves != made && highestPending >= u) {
                for (; made != moves; ++made) {
                    makeMove(ring[made % kRing]);
                }
                highestPending = 0;
            }
            const std::size_t size = graph.m_heads[u].size;
            Graph::Slot* const list = arena + graph.m_heads[u].offset;
            for (std::size_t i = 0; i < size; ++i) {
                Graph::Slot& slot = list[i];
                const Index v = slot.neighbor;
                if (v < u && slot.owner != 0) {
                    if (moves - made == kRing) {
                        makeMove(ring[made++ % kRing]);
                    }
                    ring[moves % kRing] =
                        Move{v, slot.reverse, static_cast<Index>(u), slot.toNeighbor, slot.fromNeighbor};
                    __builtin_prefetch(&graph.m_heads[v]);
                    if (moves >= kFetchAt) {
                        const Move& fetched = ring[(moves - kFetchAt) % kRing];
                        __builtin_prefetch(arena + graph.m_heads[fetched.list].offset + fetched.place, 1);
                    }
                    ++moves;
                    highestPending = std::max(highestPending, v);
                    slot.owner = 0;
                }
                slot.reverse = --placesLeft[v];
            }
            detail::sortByNeighbor(list, size, scratch);
        }
        for (; made != moves; ++made) {
            makeMove(ring[made % kRing]);
        }
        // Each slot named its neighbour once: in a symmetric store, every
        // list's count of places.
        if (std::any_of(placesLeft.begin(), placesLeft.end(), [](std::uint32_t left) { return left != 0; })) {
            Graph::brokenSymmetry("sorting");
        }
        return;
    }
    // A long list sorts in place on several threads: a buffer of its own
    // for each task raised the peak of uniform 10^7 edges on 15 threads by
    // 12 MB.
    parallelFor(n, kListGrain, [&graph](std::size_t first, std::size_t last) {
        SortScratch scratch;
        for (std::size_t u = first; u < last; ++u) {
            Graph::Slot* const slots = graph.slotsOf(static_cast<Index>(u));
            const std::size_t size = graph.m_heads[u].size;
            if (size <= detail::kCountedSlots) {
                detail::sortByNeighbor(slots, size, scratch);
            } else {
                std::sort(slots, slots + size,
                          [](const Graph::Slot& a, const Graph::Slot& b) { return a.neighbor < b.neighbor; });
            }
        }
    });
    // On several threads each pair once, from its smaller end, whose task
    // alone writes both; it finds the other end by binary search.
    parallelFor(n, kListGrain, [&graph, &pair](std::size_t first, std::size_t last) {
        for (std::size_t u = first; u < last; ++u) {
            Graph::Slot* const list = graph.slotsOf(static_cast<Index>(u));
            for (std::size_t i = 0; i < graph.m_heads[u].size; ++i) {
                const Index v = list[i].neighbor;
                if (v < u) {
                    continue;
                }
                if (v == u) {
                    list[i].reverse = static_cast<std::uint32_t>(i);
                    continue;
                }
                Graph::Slot* const other = graph.slotsOf(v);
                Graph::Slot* const otherEnd = other + graph.m_heads[v].size;
                Graph::Slot* const back =
                    std::lower_bound(other, otherEnd, static_cast<Index>(u),
                                     [](const Graph::Slot& x, Index target) { return x.neighbor < target; });
                if (back == otherEnd || back->neighbor != u) {
                    Graph::brokenSymmetry("sorting");
                }
                pair(list[i], i, *back, static_cast<std::size_t>(back - other));
            }
        }
    });
}

GroupContraction::Sums GroupContraction::innerCounts(std::size_t end) const {
    Sums sums;
    for (std::size_t g = 0; g < m_groups.count(); ++g) {
        const Event* const events = m_events.data() + m_groups.entryBegin[g];
        for (std::size_t e = 0; e < m_eventCount[g] && events[e].position < end; ++e) {
            sums.nonFinite += events[e].innerNonFinite;
            sums.edgeChange += events[e].innerEdgeChange;
        }
    }
    return sums;
}

namespace {

// The weights of a new slot that owns its pair.
struct OwnedWeights {
    double out;
    double in;
};

// Mapped chunks that the compact lists are written into, each thread
// filling its own: they all go back to the system when the store is made,
// where many small blocks would stay in the allocator's pools.
class ChunkStore {
public:
    ChunkStore() = default;
    ChunkStore(const ChunkStore&) = delete;
    ChunkStore& operator=(const ChunkStore&) = delete;
    ~ChunkStore() { release(); }

    struct Cursor {
        std::byte* at = nullptr;
        std::size_t left = 0;
    };
    // bytes, a multiple of 8, at the cursor, in a new chunk when its own is full.
    std::byte* place(Cursor* cursor, std::size_t bytes) {
        if (cursor->left < bytes) {
            const std::size_t size = std::max(bytes, kChunkBytes);
            void* const chunk = detail::allocateLargeBlock(size);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_chunks.emplace_back(chunk, size);
            }
            cursor->at = static_cast<std::byte*>(chunk);
            cursor->left = size;
        }
        std::byte* const place = cursor->at;
        cursor->at += bytes;
        cursor->left -= bytes;
        return place;
    }
    void release() {
        for (const auto& [chunk, size] : m_chunks) {
            detail::releaseLargeBlock(chunk, size);
        }
        m_chunks.clear();
    }

private:
    // Mapped, not taken from the allocator's pools.
    static constexpr std::size_t kChunkBytes = detail::kHugePageMinBytes;
    std::mutex m_mutex;
    std::vector<std::pair<void*, std::size_t>> m_chunks;
};

// Slots ahead whose other end's list is fetched while a slot's counterpart
// is written.
constexpr std::size_t kWriteAhead = 8;

// Gives a vector's memory back (assigning {} keeps its capacity).
template <class Vector>
void releaseVector(Vector& vector) {
    Vector().swap(vector);
}

}  // namespace

long long GroupContraction::rebuildStore(std::size_t end, long long* visited) {
    Graph& graph = m_graph;
    const std::size_t n = graph.m_heads.size();
    // The groups' events go before the new lists come: the clusters say
    // all that the lists need.
    const Sums inner = innerCounts(end);
    releaseVector(m_events);
    releaseVector(m_accepted);
    releaseVector(m_eventCount);
    m_groups = Groups{};
    // Room: each list at most its members' lists together.
    std::vector<std::size_t> room(n, 0);
    parallelFor(n, kListGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t u = first; u < last; ++u) {
            const std::uint32_t c = m_vertexInfo[u].cluster;
            if (c == kNone) {
                room[u] = graph.m_heads[u].size;
            } else if (m_clusters[c].representative == u) {
                std::size_t sum = 0;
                for (std::size_t i = m_clusters[c].memberBegin; i < m_clusters[c].memberEnd; ++i) {
                    sum += graph.m_heads[m_clusterMembers[i]].size;
                }
                // No list names an index twice.
                room[u] = std::min(sum, n);
            }
        }
    });
    // The owned parts of the new lists (each sorted list's suffix from its
    // own index on) are built compact beside the old store, 4 bytes a slot
    // and 16 of weights; the old lists go before the new store is made, so
    // that two arenas of slots never stand together. The other parts come
    // from their owners' results: each list counts here the owners that
    // name it.
    ChunkStore chunks;
    struct Local {
        Scratch scratch;
        std::vector<Graph::Slot> slots;
        ChunkStore::Cursor cursor;
    };
    tbb::enumerable_thread_specific<Local> locals;
    const bool shared = currentThreadCount() > 1;
    const auto take = [shared](std::uint32_t& counter) -> std::uint32_t {
        return shared ? std::atomic_ref(counter).fetch_add(1, std::memory_order_relaxed) : counter++;
    };
    std::vector<std::uint32_t> sizes(n, 0);
    std::vector<std::uint32_t> named(n, 0);
    // A list's owned weights follow its neighbours, 8-byte aligned.
    std::vector<const Index*> neighborsOf(n, nullptr);
    const auto neighborBytes = [](std::size_t size) { return (size * sizeof(Index) + 7) / 8 * 8; };
    const auto ownedOf = [&](Index u) {
        return reinterpret_cast<const OwnedWeights*>(reinterpret_cast<const std::byte*>(neighborsOf[u]) +
                                                     neighborBytes(sizes[u]));
    };
    const Sums sums = parallelReduce(
        n, kListGrain, Sums{},
        [&](std::size_t first, std::size_t last, Sums partial) {
            Local& local = locals.local();
            for (std::size_t u = first; u < last; ++u) {
                for (int step = 0; step <= 2; ++step) {
                    const std::size_t ahead = u + 6 - 2 * static_cast<std::size_t>(step);
                    if (ahead < last && room[ahead] != 0) {
                        prefetchList(static_cast<Index>(ahead), step);
                    }
                }
                if (room[u] == 0) {
                    continue;
                }
                if (local.slots.size() < room[u]) {
                    local.slots.resize(room[u]);
                }
                const Graph::Slot* const slots = local.slots.data();
                const std::size_t size =
                    buildList(static_cast<Index>(u), local.slots.data(), &local.scratch, &partial);
                std::byte* const place =
                    chunks.place(&local.cursor, neighborBytes(size) + size * sizeof(OwnedWeights));
                auto* const neighbors = reinterpret_cast<Index*>(place);
                auto* const weights = reinterpret_cast<OwnedWeights*>(place + neighborBytes(size));
                for (std::size_t k = 0; k < size; ++k) {
                    const Index v = slots[k].neighbor;
                    neighbors[k] = v;
                    weights[k] = OwnedWeights{slots[k].toNeighbor, slots[k].fromNeighbor};
                    if (v != u) {
                        take(named[v]);
                    }
                }
                sizes[u] = static_cast<std::uint32_t>(size);
                neighborsOf[u] = neighbors;
            }
            return partial;
        },
        [](const Sums& a, const Sums& b) { return a + b; });
    locals.clear();
    releaseVector(room);

    graph.dropMarker();
    graph.forgetPairs();
    // From here on a failed allocation leaves a store without its lists:
    // the exception ends the run or the call, and the store goes with it.
    UnsetLargeVector<Graph::Slot>().swap(graph.m_arena);
    std::size_t total = 0;
    for (std::size_t u = 0; u < n; ++u) {
        const std::uint32_t size = named[u] + sizes[u];  // no list names an index twice
        graph.m_heads[u] = Graph::ListHead{total, size, size};
        total += size;
        named[u] = 0;  // from here on the next free place of the list's first part
    }
    graph.m_arena.reserve(total + total / 8 + 1024);
    graph.m_arena.resize(total);
    // Each owner writes its part and, at the next free place of each other
    // end's first part, the counterpart with the weights seen from there.
    // In index order, as on one thread, the owners come to every list in
    // its order, and each counterpart's place is final.
    parallelFor(n, kListGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const auto u = static_cast<Index>(i);
            const Index* const list = neighborsOf[u];
            const OwnedWeights* const owned = ownedOf(u);
            const std::size_t firstOwned = graph.m_heads[u].size - sizes[u];
            Graph::Slot* const slots = graph.slotsOf(u) + firstOwned;
            for (std::size_t k = 0; k < sizes[u]; ++k) {
                // The other ends' heads and first parts, fetched ahead.
                if (k + 2 * kWriteAhead < sizes[u]) {
                    const Index ahead = list[k + 2 * kWriteAhead];
                    __builtin_prefetch(&graph.m_heads[ahead]);
                    __builtin_prefetch(&named[ahead]);
                }
                if (k + kWriteAhead < sizes[u]) {
                    __builtin_prefetch(graph.slotsOf(list[k + kWriteAhead]), 1);
                }
                const Index v = list[k];
                const OwnedWeights& w = owned[k];
                const auto at = static_cast<std::uint32_t>(firstOwned + k);
                if (v == u) {
                    slots[k] = Graph::Slot{v, at, 1U, w.out, w.in};
                    continue;
                }
                const std::uint32_t reverse = take(named[v]);
                slots[k] = Graph::Slot{v, reverse, 1U, w.out, w.in};
                graph.slotsOf(v)[reverse] = Graph::Slot{u, at, 0U, w.in, w.out};
            }
        }
    });
    if (shared) {
        // Owners in parallel fill the first parts in any order: each is
        // sorted by neighbour, and its owners told the places.
        parallelFor(n, kListGrain, [&](std::size_t first, std::size_t last) {
            for (std::size_t v = first; v < last; ++v) {
                Graph::Slot* const lower = graph.slotsOf(static_cast<Index>(v));
                Graph::Slot* const lowerEnd = lower + named[v];
                const auto byNeighbor = [](const Graph::Slot& a, const Graph::Slot& b) {
                    return a.neighbor < b.neighbor;
                };
                if (std::is_sorted(lower, lowerEnd, byNeighbor)) {
                    continue;
                }
                std::sort(lower, lowerEnd, byNeighbor);
                for (Graph::Slot* slot = lower; slot != lowerEnd; ++slot) {
                    graph.slotsOf(slot->neighbor)[slot->reverse].reverse =
                        static_cast<std::uint32_t>(slot - lower);
                }
            }
        });
    }
    chunks.release();
    graph.m_arenaOrder.clear();
    graph.m_arenaOrderFromIndices = true;
    graph.m_garbage = 0;
    graph.addToEdgeCount(inner.edgeChange + sums.edgeChange);
    for (const Index v : m_absorbed) {
        graph.unmarkVertex(v);
    }
    *visited = sums.visited;
    const long long nonFiniteCount = inner.nonFinite + sums.nonFinite;
    graph.kernel().addNonFiniteWeights(nonFiniteCount);
    return nonFiniteCount;
}

}  // namespace coarsen::groups
