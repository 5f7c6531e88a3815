#include "Graph.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "CombinationRule.h"
#include "MergeKernel.h"
#include "Threads.h"

namespace coarsen {

namespace {

// A compaction window holds at most so many moving lists, which bounds its
// scratch (1.5 MiB) whatever the arena's size.
constexpr std::size_t kCompactionWindowLists = 65536;
// Heads are read in arena order, which is random in index order.
constexpr std::size_t kCompactionHeadsAhead = 16;
// A parallel compaction window is cut in blocks of so many lists.
constexpr std::size_t kCompactionGrainLists = 256;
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

Graph::Index Graph::addIndex(int id) {
    checkIndexCount(m_idOfIndex.size() + 1);
    if (m_marker.vertex != kNoIndex) {
        dropMarker();  // its positions cover the indices there are
    }
    const auto index = static_cast<Index>(m_idOfIndex.size());
    const long long offset = static_cast<long long>(id) - m_tableBase;
    if (offset >= 0 && offset < static_cast<long long>(m_indexTable.size())) {
        m_indexTable[static_cast<std::size_t>(offset)] = index;
    } else {
        m_indexMap.emplace(id, index);
    }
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

Graph::Slot& Graph::counterpart(const Slot& slot) {
    return slotsOf(slot.neighbor)[slot.reverse];
}

const Graph::Slot& Graph::counterpart(const Slot& slot) const {
    return slotsOf(slot.neighbor)[slot.reverse];
}

void Graph::appendSlot(Index u, const Slot& slot) {
    reserveSlots(u, std::size_t{m_heads[u].size} + 1);
    ListHead& head = m_heads[u];
    m_arena[head.offset + head.size] = slot;
    ++head.size;
    if (u == m_marker.vertex) [[unlikely]] {
        m_marker.position[slot.neighbor] = head.size;
    }
}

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
    ListHead& head = m_heads[u];
    const std::size_t offset = m_arena.size();
    m_arena.resize(offset + capacity);
    std::copy(m_arena.begin() + static_cast<std::ptrdiff_t>(head.offset),
              m_arena.begin() + static_cast<std::ptrdiff_t>(head.offset + head.size),
              m_arena.begin() + static_cast<std::ptrdiff_t>(offset));
    m_garbage += head.capacity;
    head.offset = offset;
    head.capacity = static_cast<std::uint32_t>(capacity);
    m_arenaOrder.push_back(u);
}

void Graph::releaseList(Index u) {
    if (u == m_marker.vertex) {
        dropMarker();
    }
    m_garbage += m_heads[u].capacity;
    m_heads[u] = ListHead{};
}

// Slides every list down over the regions that no list owns any more, in
// arena order. Positions within a list do not change, so no slot's
// counterpart needs telling.
//
// The lists go in windows: a window's lists all land below the lowest slot
// that any of them reads, so they move at the same time, while the
// windows follow one another. Every list lands where a pass one by one
// would put it, whatever the number of threads.
void Graph::compactArena() {
    // Each list's last entry in the order is where it lies: walking back,
    // the first entry seen of a list is kept.
    std::vector<std::uint64_t> seen(m_heads.size() / 64 + 1, 0);
    std::vector<ListMove> window;
    window.reserve(kCompactionWindowLists);
    std::size_t first = m_arenaOrder.size();
    for (std::size_t k = m_arenaOrder.size(); k-- > 0;) {
        const Index u = m_arenaOrder[k];
        std::uint64_t& word = seen[u / 64];
        const std::uint64_t bit = std::uint64_t{1} << (u % 64);
        if ((word & bit) == 0) {
            word |= bit;
            m_arenaOrder[--first] = u;
        }
    }
    m_arenaOrder.erase(m_arenaOrder.begin(), m_arenaOrder.begin() + static_cast<std::ptrdiff_t>(first));
    if (m_arenaOrderFromIndices) {
        // The lists not moved since the load come first, in index order.
        std::vector<Index> order;
        order.reserve(m_heads.size());
        for (std::size_t u = 0; u < m_heads.size(); ++u) {
            if (((seen[u / 64] >> (u % 64)) & 1U) == 0) {
                order.push_back(static_cast<Index>(u));
            }
        }
        order.insert(order.end(), m_arenaOrder.begin(), m_arenaOrder.end());
        m_arenaOrder.swap(order);
        m_arenaOrderFromIndices = false;
    }

    Slot* const arena = m_arena.data();
    const auto moveAll = [arena](const ListMove* moves, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::memmove(arena + moves[i].to, arena + moves[i].from, moves[i].size * sizeof(Slot));
        }
    };
    std::size_t end = 0;
    std::size_t kept = 0;
    std::size_t k = 0;
    while (k < m_arenaOrder.size()) {
        window.clear();
        std::size_t windowSlots = 0;
        std::size_t lowestRead = 0;  // set by the window's first move
        for (; k < m_arenaOrder.size() && window.size() < kCompactionWindowLists; ++k) {
            if (k + kCompactionHeadsAhead < m_arenaOrder.size()) {
                __builtin_prefetch(&m_heads[m_arenaOrder[k + kCompactionHeadsAhead]]);
            }
            const Index u = m_arenaOrder[k];
            ListHead& head = m_heads[u];
            if (head.capacity == 0) {
                continue;  // released since it was placed
            }
            // What the window moves is read at lowestRead and above, and
            // no list may land there before it has been read.
            if (!window.empty() && end + head.size > lowestRead) {
                break;
            }
            m_arenaOrder[kept++] = u;
            if (head.offset != end) {
                if (window.empty()) {
                    lowestRead = head.offset;
                }
                window.push_back(ListMove{head.offset, end, head.size});
                windowSlots += head.size;
            }
            head.offset = end;
            // A list keeps a little room to grow, or the next append would
            // move it again at once: without it a uniform 10^6 run
            // contracted in 1.16 s against 0.96 s.
            head.capacity = std::min(head.capacity, head.size + head.size / 4);
            end += head.capacity;
        }
        if (windowSlots >= m_parallelCompactionSlots && currentThreadCount() > 1) {
            parallelFor(window.size(), kCompactionGrainLists, [&](std::size_t begin, std::size_t stop) {
                moveAll(window.data() + begin, stop - begin);
            });
        } else {
            moveAll(window.data(), window.size());
        }
    }
    m_arenaOrder.resize(kept);
    m_arena.resize(end);
    m_garbage = 0;
}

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
    const std::uint32_t position = m_marker.position[u];
    return position == 0 ? kNoSlot : slotsOf(v)[position - 1].reverse;
}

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
        for (const Slot& slot : listOf(m_marker.vertex)) {
            m_marker.position[slot.neighbor] = 0;
        }
        m_marker.vertex = kNoIndex;
    }
}

double Graph::weightTo(Index u, std::size_t slot) const {
    const Slot& s = slotsOf(u)[slot];
    return s.owner != 0 ? s.toNeighbor : counterpart(s).fromNeighbor;
}

double Graph::weightFrom(Index u, std::size_t slot) const {
    const Slot& s = slotsOf(u)[slot];
    return s.owner != 0 ? s.fromNeighbor : counterpart(s).toNeighbor;
}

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
    const Index iu = indexForWrite(u);
    const Index iv = indexForWrite(v);
    markVertex(iu);
    markVertex(iv);
    const std::size_t slot = slotForWrite(iu, iv);
    if (weightTo(iu, slot) == 0.0) {
        ++m_numOfEdges;
    }
    setWeightTo(iu, slot, w);
}

void Graph::buildGraph(int u, int v, double w) {
    addEdge(u, v, w);
}

void Graph::UpdateWeight(int u, int v, double w) {
    expectSettledWeights("UpdateWeight");
    const Index iu = indexForWrite(u);
    setWeightTo(iu, slotForWrite(iu, indexForWrite(v)), w);
}

double Graph::weightAt(Index u, Index v) const {
    expectSettledWeights("weightAt");
    const std::size_t slot = findSlot(u, v);
    return slot == kNoSlot ? 0.0 : weightTo(u, slot);
}

Graph::PairWeights Graph::weightsBetween(Index u, Index v) const {
    const std::size_t slot = findPairSlot(u, v);
    if (slot == kNoSlot) {
        return PairWeights{0.0, 0.0};
    }
    if (const MergeKernel* kernel = m_kernel.get(); kernel != nullptr) {
        return kernel->pendingPairWeights(u, v, weightTo(u, slot), weightFrom(u, slot));
    }
    return PairWeights{weightTo(u, slot), weightFrom(u, slot)};
}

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
        for (std::size_t at = 0; at < bytes; at += kCacheLine) {
            __builtin_prefetch(first + at);
        }
    }
}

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
    if (!iu || !iv) {
        return 0.0;
    }
    return weightAt(*iu, *iv);
}

void Graph::deleteEdge(int u, int v) {
    expectSettledWeights("deleteEdge");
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
    --m_numOfEdges;
}

void Graph::getNeighborVertices(int x, std::list<int>* neighbors) {
    expectSettledWeights("getNeighborVertices");
    const auto ix = indexOf(x);
    if (!ix) {
        return;
    }
    const std::span<const Slot> list = listOf(*ix);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (weightTo(*ix, i) != 0.0) {
            neighbors->push_back(m_idOfIndex[list[i].neighbor]);
        }
    }
}

void Graph::getAllNeighborVerticesAsSet(int x, std::unordered_set<int>* neighbors) {
    expectSettledWeights("getAllNeighborVerticesAsSet");
    const auto ix = indexOf(x);
    if (!ix) {
        return;
    }
    neighbors->reserve(neighbors->size() + m_heads[*ix].size);
    for (const Slot& slot : listOf(*ix)) {
        neighbors->insert(m_idOfIndex[slot.neighbor]);
    }
}

void Graph::deleteVertex(int x) {
    expectSettledWeights("deleteVertex");
    const auto found = indexOf(x);
    if (!found) {
        return;
    }
    const Index ix = *found;
    const std::span<const Slot> list = listOf(ix);
    long long removedEdges = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Slot& slot = list[i];
        removedEdges += weightTo(ix, i) != 0.0 ? 1 : 0;
        if (slot.neighbor == ix) {
            // A self-loop is one entry, its own reverse: counted once.
            continue;
        }
        removedEdges += weightFrom(ix, i) != 0.0 ? 1 : 0;
    }
    // The counterparts go first; removing them never moves a slot of x's own
    // list, since each neighbour has exactly one slot for x.
    for (const Slot& slot : list) {
        if (slot.neighbor != ix) {
            removeSlot(slot.neighbor, slot.reverse);
        }
    }
    releaseList(ix);
    m_numOfEdges -= removedEdges;
    if (m_isVertex[ix] != 0) {
        m_isVertex[ix] = 0;
        --m_numVertices;
    }
}

std::unordered_set<int> Graph::getVertices() const {
    std::unordered_set<int> vertices;
    vertices.reserve(m_numVertices);
    for (std::size_t i = 0; i < m_idOfIndex.size(); ++i) {
        if (m_isVertex[i] != 0) {
            vertices.insert(m_idOfIndex[i]);
        }
    }
    return vertices;
}

Graph::WrittenCounts Graph::countWritten() const {
    expectSettledWeights("countWritten");
    // The lines as writeToFile makes them: each owning slot stands for both
    // directions of its pair, a self-loop for one.
    WrittenCounts counts;
    std::vector<std::uint8_t> onLine(m_heads.size(), 0);
    for (std::size_t u = 0; u < m_heads.size(); ++u) {
        for (const Slot& slot : listOf(static_cast<Index>(u))) {
            if (slot.owner == 0) {
                continue;
            }
            const int lines =
                (slot.toNeighbor != 0.0 ? 1 : 0) + (slot.neighbor != u && slot.fromNeighbor != 0.0 ? 1 : 0);
            counts.lines += lines;
            if (lines > 0) {
                onLine[u] = 1;
                onLine[slot.neighbor] = 1;
            }
        }
    }
    for (std::size_t i = 0; i < m_heads.size(); ++i) {
        if (m_isVertex[i] != 0 && onLine[i] == 0) {
            ++counts.verticesWithoutEdge;
        }
    }
    return counts;
}

bool Graph::hasWrittenLine() const {
    expectSettledWeights("hasWrittenLine");
    for (std::size_t u = 0; u < m_heads.size(); ++u) {
        for (const Slot& slot : listOf(static_cast<Index>(u))) {
            if (slot.owner != 0 &&
                (slot.toNeighbor != 0.0 || (slot.neighbor != u && slot.fromNeighbor != 0.0))) {
                return true;
            }
        }
    }
    return false;
}

Graph::AdjacencyMap Graph::getAdjacency() const {
    expectSettledWeights("getAdjacency");
    AdjacencyMap adjacency;
    for (std::size_t u = 0; u < m_heads.size(); ++u) {
        const std::span<const Slot> list = listOf(static_cast<Index>(u));
        if (list.empty()) {
            continue;
        }
        NeighborMap& neighbors = adjacency[m_idOfIndex[u]];
        for (std::size_t i = 0; i < list.size(); ++i) {
            neighbors[m_idOfIndex[list[i].neighbor]] = weightTo(static_cast<Index>(u), i);
        }
    }
    return adjacency;
}

std::string Graph::findBrokenInvariant() const {
    const std::size_t numIndices = m_heads.size();
    if (m_idOfIndex.size() != numIndices || m_isVertex.size() != numIndices) {
        return "the per-index arrays differ in length";
    }
    if (numIndices >= kMaxIndices) {
        return "more indices than the store can number";
    }
    const auto name = [this](std::size_t u) { return "the list of id " + std::to_string(m_idOfIndex[u]); };
    std::size_t vertices = 0;
    for (std::size_t u = 0; u < numIndices; ++u) {
        const std::optional<Index> index = indexOf(m_idOfIndex[u]);
        if (!index || *index != u) {
            return "id " + std::to_string(m_idOfIndex[u]) + " does not lead back to its index";
        }
        vertices += m_isVertex[u] != 0 ? 1 : 0;
    }
    if (vertices != m_numVertices) {
        return "the vertex count is not the number of vertices";
    }

    // Every list owns a region of the arena, no two overlap, and what no
    // list owns is counted as free.
    std::vector<std::pair<std::size_t, std::size_t>> regions;
    std::size_t capacities = 0;
    for (std::size_t u = 0; u < numIndices; ++u) {
        const ListHead& head = m_heads[u];
        if (head.size > head.capacity) {
            return name(u) + " is longer than its region";
        }
        if (head.capacity != 0) {
            if (head.offset > m_arena.size() || m_arena.size() - head.offset < head.capacity) {
                return name(u) + " reaches beyond the arena";
            }
            regions.emplace_back(head.offset, head.capacity);
            capacities += head.capacity;
        }
    }
    std::sort(regions.begin(), regions.end());
    for (std::size_t r = 1; r < regions.size(); ++r) {
        if (regions[r - 1].first + regions[r - 1].second > regions[r].first) {
            return "two lists share a region of the arena";
        }
    }
    if (capacities > m_arena.size() || m_garbage != m_arena.size() - capacities) {
        return "the arena's free count is not its size less the lists' capacities";
    }
    // Compaction takes each list's last entry in the arena order for where
    // it lies: those entries name every list that owns a region, in the
    // order of the regions.
    std::vector<std::size_t> lastEntry(numIndices, kNoSlot);
    for (std::size_t k = 0; k < m_arenaOrder.size(); ++k) {
        if (m_arenaOrder[k] >= numIndices) {
            return "the arena order names no index";
        }
        lastEntry[m_arenaOrder[k]] = k;
    }
    std::size_t previousOffset = 0;
    bool anyBefore = false;
    const auto follows = [&](Index u) {
        if (m_heads[u].capacity == 0) {
            return true;
        }
        if (anyBefore && m_heads[u].offset <= previousOffset) {
            return false;
        }
        previousOffset = m_heads[u].offset;
        anyBefore = true;
        return true;
    };
    for (std::size_t u = 0; m_arenaOrderFromIndices && u < numIndices; ++u) {
        if (lastEntry[u] == kNoSlot && !follows(static_cast<Index>(u))) {
            return "the arena order does not follow the lists' regions";
        }
    }
    for (std::size_t k = 0; k < m_arenaOrder.size(); ++k) {
        if (lastEntry[m_arenaOrder[k]] == k && !follows(m_arenaOrder[k])) {
            return "the arena order does not follow the lists' regions";
        }
    }
    for (std::size_t u = 0; !m_arenaOrderFromIndices && u < numIndices; ++u) {
        if (m_heads[u].capacity != 0 && lastEntry[u] == kNoSlot) {
            return name(u) + " is missing from the arena order";
        }
    }

    // The marker names the positions of its list's neighbours, and no other.
    if (m_marker.vertex != kNoIndex) {
        if (m_marker.vertex >= numIndices || m_marker.position.size() != numIndices) {
            return "the marker does not cover the indices";
        }
        const std::span<const Slot> marked = listOf(m_marker.vertex);
        for (std::size_t i = 0; i < marked.size(); ++i) {
            if (m_marker.position[marked[i].neighbor] != i + 1) {
                return "the marker of " + name(m_marker.vertex) + " misplaces id " +
                       std::to_string(m_idOfIndex[marked[i].neighbor]);
            }
        }
        const auto named = static_cast<std::size_t>(std::count_if(
            m_marker.position.begin(), m_marker.position.end(), [](std::uint32_t p) { return p != 0; }));
        if (named != marked.size()) {
            return "the marker of " + name(m_marker.vertex) + " names ids beside its neighbours";
        }
    }

    // Each pair has two slots that point at each other, exactly one of them
    // the owner; a self-loop is one slot, its own counterpart and owner, with
    // one weight; a list names each neighbour once.
    std::vector<Index> lastSeenIn(numIndices, kNoIndex);
    for (std::size_t u = 0; u < numIndices; ++u) {
        const std::span<const Slot> list = listOf(static_cast<Index>(u));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Slot& slot = list[i];
            const Index v = slot.neighbor;
            if (v >= numIndices) {
                return name(u) + " names no index";
            }
            if (lastSeenIn[v] == u) {
                return name(u) + " names id " + std::to_string(m_idOfIndex[v]) + " twice";
            }
            lastSeenIn[v] = static_cast<Index>(u);
            if (v == u) {
                if (slot.reverse != i || slot.owner == 0 ||
                    std::bit_cast<std::uint64_t>(slot.toNeighbor) !=
                        std::bit_cast<std::uint64_t>(slot.fromNeighbor)) {
                    return name(u) + ": the self-loop is not its own owning counterpart with one weight";
                }
                continue;
            }
            if (slot.reverse >= m_heads[v].size) {
                return name(u) + ": a counterpart lies beyond the list of id " +
                       std::to_string(m_idOfIndex[v]);
            }
            const Slot& other = counterpart(slot);
            if (other.neighbor != u || other.reverse != i) {
                return name(u) + ": the slots for id " + std::to_string(m_idOfIndex[v]) +
                       " do not point at each other";
            }
            if (slot.owner == other.owner) {
                return name(u) + ": the pair with id " + std::to_string(m_idOfIndex[v]) +
                       (slot.owner != 0 ? " has two owners" : " has no owner");
            }
        }
    }
    return "";
}

}  // namespace coarsen
