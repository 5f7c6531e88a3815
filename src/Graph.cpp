/*
 * Keeps a weighted directed graph as one slot list per vertex, all inside one shared arena. Two
 * joined vertices hold a slot each, linked through neighbor and reverse, and only the owner slot
 * carries the weights of both directions. Writes turn ids into dense indices, find or add the
 * pair, then set one direction; look-ups scan the shorter list or use a marked list and a table of
 * remembered answers. Any step that moves or drops a slot must keep the reverse links, the marker
 * and the garbage count in step. A weight of 0.0 means no edge in that direction.
 */
#include "Graph.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "CombinationRule.h"
#include "MergeKernel.h"

namespace coarsen {

namespace {

// A hint for a contraction to come covers so much of a list: a hub's list
// would only push out what the contraction before needs.
constexpr std::size_t kPrefetchListSlots = 256;
constexpr std::size_t kCacheLine = 64;

}  // namespace

std::optional<Graph::Index> Graph::indexInMap(int id) const {
    if (const auto found = m_indexMap.find(id); found != m_indexMap.end()) {
        return found->second;
    }
    return std::nullopt;
}

void Graph::checkIndexCount(std::size_t count) {
    if (count >= kMaxIndices) {
        throw std::length_error("the graph has more vertices than the store can index");
    }
}

// Precondition: id has no index yet, since nothing here looks for one. The count is checked first,
// so a full store throws before anything has changed.
Graph::Index Graph::addIndex(int id) {
    checkIndexCount(m_idOfIndex.size() + 1);
    if (m_marker.vertex != kNoIndex) {
        dropMarker();  // its positions cover the indices there are
    }
    const auto index = static_cast<Index>(m_idOfIndex.size());
    // The subtraction is done in long long because two int values far apart would overflow. With
    // base 10 and a table of 100 entries, id 109 lands at offset 99, while 9 (offset -1) and 110
    // (offset 100) go to the map.
    const long long offset = static_cast<long long>(id) - m_tableBase;
    if (offset >= 0 && offset < static_cast<long long>(m_indexTable.size())) {
        m_indexTable[static_cast<std::size_t>(offset)] = index;
    } else {
        m_indexMap.emplace(id, index);
    }
    // These three arrays are indexed alike and must grow together. The new index is not a vertex
    // until markVertex is called for it.
    m_idOfIndex.push_back(id);
    m_isVertex.push_back(0);
    m_heads.emplace_back();
    return index;
}

Graph::Index Graph::indexForWrite(int id) {
    if (const auto found = indexOf(id)) {
        return *found;
    }
    return addIndex(id);
}

void Graph::markVertex(Index index) {
    if (m_isVertex[index] == 0) {
        m_isVertex[index] = 1;
        ++m_numVertices;
    }
}

// The stored weights are out of date while the kernel has halvings pending, so readers and writers
// of raw weights stop the program here instead of using them. weightsBetween needs no such check:
// it asks the kernel for the pending values.
void Graph::expectSettledWeights(const char* reader) const {
    if (const MergeKernel* kernel = m_kernel.get(); kernel != nullptr && kernel->halvingsPending())
        [[unlikely]] {
        std::fprintf(stderr, "Graph: %s called while halvings are pending\n", reader);
        std::fflush(stderr);
        std::abort();
    }
}

void Graph::brokenSymmetry(const char* where) {
    std::fprintf(stderr, "Graph: the two slots of a pair do not point at each other (%s)\n", where);
    std::fflush(stderr);
    std::abort();
}

// For a self-loop this is the slot itself. The reference points into the arena and does not
// outlive a move of the list or a growth of the arena.
Graph::Slot& Graph::counterpart(const Slot& slot) {
    return slotsOf(slot.neighbor)[slot.reverse];
}

const Graph::Slot& Graph::counterpart(const Slot& slot) const {
    return slotsOf(slot.neighbor)[slot.reverse];
}

// The slot must not be a reference into the arena, because making room can move the arena before
// the slot is copied.
void Graph::appendSlot(Index u, const Slot& slot) {
    reserveSlots(u, std::size_t{m_heads[u].size} + 1);
    ListHead& head = m_heads[u];
    m_arena[head.offset + head.size] = slot;
    ++head.size;
    if (u == m_marker.vertex) [[unlikely]] {
        // The size after the increment is the slot's position plus one, which is the form the
        // marker stores.
        m_marker.position[slot.neighbor] = head.size;
    }
}

// Makes room for needed slots, in place if possible and otherwise at the arena's end. A list of
// capacity 4 that needs 5 gets 6, and an empty one gets 4. References to slots may be invalid
// afterwards.
void Graph::reserveSlots(Index u, std::size_t needed) {
    if (needed <= m_heads[u].capacity) {
        return;
    }
    if (needed >= kMaxIndices) {
        throw std::length_error("a vertex has more neighbours than the store can index");
    }
    // Growth by half: doubling was within the noise of it on 10^6 edges
    // (one run each, 0.82 s against 0.96 s uniform, 3.4 s against 3.5 s
    // R-MAT) and leaves more of the arena unused.
    const auto capacity = std::max<std::size_t>({needed, m_heads[u].capacity * std::size_t{3} / 2, 4});
    // The list last in the arena grows where it is.
    if (ListHead& last = m_heads[u]; last.capacity != 0 && last.offset + last.capacity == m_arena.size() &&
                                     last.offset + capacity <= m_arena.capacity()) {
        m_arena.resize(last.offset + capacity);
        last.capacity = static_cast<std::uint32_t>(capacity);
        return;
    }
    if (m_arena.size() + capacity > m_arena.capacity()) {
        // Compact while the live lists leave a good part of the arena free;
        // grow it only when they fill it. A slack of 1/8 cost 23% more peak
        // memory on 10^6 edges (147 MB against 120 MB); 1/128 was no faster.
        const std::size_t live = m_arena.size() - m_garbage;
        // With an arena capacity of 3200 and 90 slots wanted, 3000 live slots give 3000 + 90 + 100
        // = 3190, so the arena is compacted; 3050 live slots give 3240, so it grows instead.
        if (live + capacity + m_arena.capacity() / 32 <= m_arena.capacity()) {
            compactArena();
        }
        if (m_arena.size() + capacity > m_arena.capacity()) {
            m_arena.reserve(std::max(m_arena.size() + capacity, m_arena.capacity() + m_arena.capacity() / 4));
        }
    }
    // The entry's room first: once the list has moved, nothing may fail.
    if (m_arenaOrder.size() == m_arenaOrder.capacity()) {
        m_arenaOrder.reserve(m_arenaOrder.size() * 2 + 16);
    }
    // The head's offset is used only from here on, because a compaction above may have changed it.
    ListHead& head = m_heads[u];
    const std::size_t offset = m_arena.size();
    m_arena.resize(offset + capacity);
    std::copy(m_arena.begin() + static_cast<std::ptrdiff_t>(head.offset),
              m_arena.begin() + static_cast<std::ptrdiff_t>(head.offset + head.size),
              m_arena.begin() + static_cast<std::ptrdiff_t>(offset));
    // The old place stays in the arena as garbage, counted by its capacity and not by its size, as
    // the live count above relies on.
    m_garbage += head.capacity;
    head.offset = offset;
    head.capacity = static_cast<std::uint32_t>(capacity);
    m_arenaOrder.push_back(u);
}

// Gives up only u's own list; slots in other lists that name u stay as they are. The marker goes
// first, because clearing it walks the list that is about to be lost.
void Graph::releaseList(Index u) {
    if (u == m_marker.vertex) {
        dropMarker();
    }
    m_garbage += m_heads[u].capacity;
    m_heads[u] = ListHead{};
}

// Returns a position in u's list whichever list is scanned. If u has 1000 slots and v has 3, at
// most 3 are looked at, and the reverse of the one that names u is the answer.
std::size_t Graph::findSlot(Index u, Index v) const {
    const std::span<const Slot> ofU = listOf(u);
    const std::span<const Slot> ofV = listOf(v);
    if (ofU.size() <= ofV.size()) {
        for (std::size_t i = 0; i < ofU.size(); ++i) {
            if (ofU[i].neighbor == v) {
                return i;
            }
        }
        return kNoSlot;
    }
    for (const Slot& slot : ofV) {
        if (slot.neighbor == u) {
            if (slot.reverse >= ofU.size() || ofU[slot.reverse].neighbor != v) {
                brokenSymmetry("look-up");
            }
            return slot.reverse;
        }
    }
    return kNoSlot;
}

// Same answer as findSlot, but repeated look-ups around one long list become array reads. Though
// const, it changes the marker, so threads must not call it on one graph at the same time.
std::size_t Graph::findPairSlot(Index u, Index v) const {
    const std::size_t sizeOfU = m_heads[u].size;
    const std::size_t sizeOfV = m_heads[v].size;
    if (std::min(sizeOfU, sizeOfV) < kMarkedListSlots) {
        return findSlot(u, v);
    }
    if (m_marker.vertex != u && m_marker.vertex != v) {
        // The pair that the look-ups ask for again and again has one vertex
        // in common with them: its list is the one to mark, and of a new
        // pair the shorter.
        if (m_marker.candidate != u && m_marker.candidate != v) {
            m_marker.candidate = sizeOfU <= sizeOfV ? u : v;
            m_marker.scanned = 0;
        }
        // Marking costs about one walk over the candidate's list, so it waits until the scans have
        // cost more than that. For a candidate of 100 slots and partners of 40, the sum goes 40,
        // 80, 120, and the third look-up marks the list.
        m_marker.scanned += std::min(sizeOfU, sizeOfV);
        if (m_marker.scanned <= m_heads[m_marker.candidate].size) {
            return findSlot(u, v);
        }
        markList(m_marker.candidate);
    }
    if (m_marker.vertex == u) {
        const std::uint32_t position = m_marker.position[v];
        return position == 0 ? kNoSlot : position - std::size_t{1};
    }
    // Here v is the marked list, so the position found is in v's list, and the slot's reverse
    // turns it into one in u's.
    const std::uint32_t position = m_marker.position[u];
    return position == 0 ? kNoSlot : slotsOf(v)[position - 1].reverse;
}

// Stores position plus one for each neighbour of u, leaving 0 to mean absent. The old marker must
// be dropped first, or its entries would pass for neighbours of u.
void Graph::markList(Index u) const {
    dropMarker();
    if (m_marker.position.size() != m_heads.size()) {
        m_marker.position.assign(m_heads.size(), 0);
    }
    const std::span<const Slot> list = listOf(u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        m_marker.position[list[i].neighbor] = static_cast<std::uint32_t>(i + 1);
    }
    m_marker.vertex = u;
    m_marker.candidate = kNoIndex;
    m_marker.scanned = 0;
}

// Clears what the marker set, the positions of its list's neighbours.
void Graph::dropMarker() const {
    if (m_marker.vertex != kNoIndex) {
        // Walks only the marked list, not the whole array, so it must run while that list still
        // holds its slots.
        for (const Slot& slot : listOf(m_marker.vertex)) {
            m_marker.position[slot.neighbor] = 0;
        }
        m_marker.vertex = kNoIndex;
    }
}

// The slot without ownership reads the other side's field: seen from v, the weight to u is what
// the owner in u's list keeps as fromNeighbor.
double Graph::weightTo(Index u, std::size_t slot) const {
    const Slot& s = slotsOf(u)[slot];
    return s.owner != 0 ? s.toNeighbor : counterpart(s).fromNeighbor;
}

double Graph::weightFrom(Index u, std::size_t slot) const {
    const Slot& s = slotsOf(u)[slot];
    return s.owner != 0 ? s.fromNeighbor : counterpart(s).toNeighbor;
}

// Writes the weight only; the caller keeps the edge count.
void Graph::setWeightTo(Index u, std::size_t slot, double w) {
    Slot& s = slotsOf(u)[slot];
    if (s.owner != 0) {
        s.toNeighbor = w;
        if (s.neighbor == u) {
            s.fromNeighbor = w;  // a self-loop is one entry
        }
    } else {
        counterpart(s).fromNeighbor = w;
    }
}

// Precondition: the pair has no slots yet, as a second pair would go unnoticed. Both sizes are
// read before either append, since each slot's reverse is the place the other is about to take.
std::size_t Graph::addPair(Index u, Index v) {
    const std::size_t at = m_heads[u].size;
    if (u == v) {
        appendSlot(u, Slot{v, static_cast<std::uint32_t>(at), 1, 0.0, 0.0});
        return at;
    }
    const std::size_t atV = m_heads[v].size;
    appendSlot(u, Slot{v, static_cast<std::uint32_t>(atV), 1, 0.0, 0.0});
    appendSlot(v, Slot{u, static_cast<std::uint32_t>(at), 0, 0.0, 0.0});
    return at;
}

// Fills the gap with the last slot, so list order is not kept. Removing slot 1 of 5 moves slot 4
// to 1 and changes its counterpart's reverse from 4 to 1. The removed slot's own counterpart is
// left for removePair.
void Graph::removeSlot(Index u, std::size_t slot) {
    Slot* const list = slotsOf(u);
    const std::size_t last = m_heads[u].size - std::size_t{1};
    if (u == m_marker.vertex) [[unlikely]] {
        m_marker.position[list[slot].neighbor] = 0;
        if (slot != last) {
            m_marker.position[list[last].neighbor] = static_cast<std::uint32_t>(slot + 1);
        }
    }
    if (slot != last) {
        list[slot] = list[last];
        Slot& moved = list[slot];
        // A moved self-loop still names its old place in reverse, so going through counterpart
        // would update the stale copy there.
        if (moved.neighbor == u) {
            moved.reverse = static_cast<std::uint32_t>(slot);
        } else {
            Slot& other = counterpart(moved);
            if (other.neighbor != u) {
                brokenSymmetry("removal");
            }
            other.reverse = static_cast<std::uint32_t>(slot);
        }
    }
    --m_heads[u].size;
}

void Graph::removePair(Index u, std::size_t slot) {
    // Copied by value, because removeSlot overwrites this place. Its reverse stays right after the
    // first removal, which moves no slot within the neighbour's list.
    const Slot s = slotsOf(u)[slot];
    removeSlot(u, slot);
    if (s.neighbor != u) {
        removeSlot(s.neighbor, s.reverse);
    }
}

std::size_t Graph::slotForWrite(Index u, Index v) {
    const std::size_t slot = findSlot(u, v);
    return slot == kNoSlot ? addPair(u, v) : slot;
}

void Graph::addEdge(int u, int v, double w) {
    expectSettledWeights("addEdge");
    forgetPairs();
    const Index iu = indexForWrite(u);
    const Index iv = indexForWrite(v);
    markVertex(iu);
    markVertex(iv);
    const std::size_t slot = slotForWrite(iu, iv);
    // Each direction counts as its own edge: writing 1->2 with 3.0 and then 5.0 counts once, and
    // 2->1 counts again although it shares the pair.
    if (weightTo(iu, slot) == 0.0) {
        ++m_numOfEdges;
    }
    setWeightTo(iu, slot, w);
}

void Graph::buildGraph(int u, int v, double w) {
    addEdge(u, v, w);
}

// Adds the pair when it is absent, but unlike addEdge marks no vertex and counts no edge.
void Graph::UpdateWeight(int u, int v, double w) {
    expectSettledWeights("UpdateWeight");
    forgetPairs();
    const Index iu = indexForWrite(u);
    setWeightTo(iu, slotForWrite(iu, indexForWrite(v)), w);
}

double Graph::weightAt(Index u, Index v) const {
    expectSettledWeights("weightAt");
    const std::size_t slot = findSlot(u, v);
    return slot == kNoSlot ? 0.0 : weightTo(u, slot);
}

Graph::PairWeights Graph::weightsBetween(Index u, Index v) const {
    // Only look-ups between two long lists, neither of them marked, are worth remembering; the
    // others are already cheap.
    if (std::min(m_heads[u].size, m_heads[v].size) >= kMarkedListSlots && m_marker.vertex != u &&
        m_marker.vertex != v) {
        return rememberedWeightsBetween(u, v);
    }
    return weightsAtSlot(u, v, findPairSlot(u, v));
}

Graph::PairWeights Graph::rememberedWeightsBetween(Index u, Index v) const {
    PairMemo& memo = m_pairMemo;
    if (memo.version.size() < m_heads.size()) {
        // New indices have no answers yet.
        memo.version.resize(m_heads.size(), 0);
        memo.answers.resize(kPairAnswers);
    }
    // Ordering the two indices lets (u, v) and (v, u) share one answer, which is turned round on
    // return if u is the larger.
    const Index first = std::min(u, v);
    const Index second = std::max(u, v);
    const std::uint64_t key = (std::uint64_t{first} << 32) | second;
    // The shift keeps the top 10 bits of the product, a place from 0 to 1023. Pairs that meet at
    // one place replace each other, which costs a new look-up but not a wrong answer, as both
    // indices are compared.
    PairAnswer& answer = memo.answers[(key * 0x9E3779B97F4A7C15ULL) >> 54];
    static_assert(kPairAnswers == std::size_t{1} << 10);
    if (answer.first != first || answer.second != second || answer.generation != memo.generation ||
        answer.firstVersion != memo.version[first] || answer.secondVersion != memo.version[second]) {
        answer = PairAnswer{first,
                            second,
                            memo.version[first],
                            memo.version[second],
                            memo.generation,
                            weightsAtSlot(first, second, findPairSlot(first, second))};
    }
    return u == first ? answer.weights : PairWeights{answer.weights.backward, answer.weights.forward};
}

Graph::PairWeights Graph::weightsAtSlot(Index u, Index v, std::size_t slot) const {
    if (slot == kNoSlot) {
        return PairWeights{0.0, 0.0};
    }
    if (const MergeKernel* kernel = m_kernel.get(); kernel != nullptr) {
        return kernel->pendingPairWeights(u, v, weightTo(u, slot), weightFrom(u, slot));
    }
    return PairWeights{weightTo(u, slot), weightFrom(u, slot)};
}

// The range holds plain pointers into the arena, so the graph's lists must not be changed while it
// is in use.
Graph::NeighborRange Graph::neighborsOf(Index u) const {
    expectSettledWeights("neighborsOf");
    const Slot* const first = slotsOf(u);
    return {this, first, first + m_heads[u].size};
}

void Graph::prefetchLists(Index u, Index v) const {
    for (const Index x : {u, v}) {
        if (x >= m_heads.size()) {
            continue;
        }
        const ListHead& head = m_heads[x];
        const auto* const first = reinterpret_cast<const char*>(m_arena.data() + head.offset);
        const std::size_t bytes = std::min<std::size_t>(head.size, kPrefetchListSlots) * sizeof(Slot);
        // One hint per cache line: 200 bytes of slots are asked for at offsets 0, 64, 128 and 192.
        for (std::size_t at = 0; at < bytes; at += kCacheLine) {
            __builtin_prefetch(first + at);
        }
    }
}

// Reads u's slots to find the heads, so it gains most once u's list is already in the cache.
void Graph::prefetchNeighborHeads(Index u) const {
    if (u >= m_heads.size()) {
        return;
    }
    const std::span<const Slot> list = listOf(u);
    for (std::size_t i = 0; i < std::min<std::size_t>(list.size(), kPrefetchListSlots); ++i) {
        __builtin_prefetch(&m_heads[list[i].neighbor]);
    }
}

double Graph::getEdgeWeight(int u, int v) {
    const auto iu = indexOf(u);
    const auto iv = indexOf(v);
    // An unknown id reads as no edge and is given no index.
    if (!iu || !iv) {
        return 0.0;
    }
    return weightAt(*iu, *iv);
}

void Graph::deleteEdge(int u, int v) {
    expectSettledWeights("deleteEdge");
    forgetPairs();
    const auto iu = indexOf(u);
    const auto iv = indexOf(v);
    if (!iu || !iv) {
        return;
    }
    const std::size_t slot = findSlot(*iu, *iv);
    if (slot == kNoSlot || weightTo(*iu, slot) == 0.0) {
        return;
    }
    if (weightFrom(*iu, slot) != 0.0) {
        // v->u is still an edge, so u->v stays as its back-reference. A
        // self-loop always lands here: its reverse is itself.
        setWeightTo(*iu, slot, 0.0);
    } else {
        removePair(*iu, slot);
    }
    // Reached only when u->v had a weight other than 0.0, so deleting an absent edge leaves the
    // count alone. The vertices stay.
    --m_numOfEdges;
}

}  // namespace coarsen
