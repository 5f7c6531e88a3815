// The next level's store, made from a contracted store's lists: the store
// that writing the coarse graph file and loading it back would give, without
// the text in between.

#include "Graph.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <tbb/parallel_sort.h>

#include "Threads.h"

namespace coarsen {

namespace {

// Indices a task takes at least: enough work to pay for a task.
constexpr std::size_t kIndexGrain = 1024;
// A hub's list long enough to be sorted by several threads, as loading does.
constexpr std::size_t kParallelSortSlots = std::size_t{1} << 16;
// Slots ahead whose other end's list is fetched while a slot's is searched.
constexpr std::size_t kSearchAhead = 8;

// What a vertex's list gives the written file: its pairs that have a line,
// and the lines of the pairs it owns (each written once).
struct ListCounts {
    std::uint32_t pairs = 0;
    std::uint32_t ownedLines = 0;
};

}  // namespace

// The writer gives a pair, at its owner o and other end p, the line o -> p
// when W(o, p) is non-zero, then p -> o when W(p, o) is (a self-loop has the
// first only). Loading stores every line in both directions, a later line of
// the same pair overwriting an earlier one, so the pair loads with the last
// line's weight, as its text reads, both ways. The vertices are the ids on
// some line, indexed in increasing id order, and each list is sorted by
// index, as loading leaves them. Loading also leaves a list room for every
// line that named its vertex, twice its pairs in a coarse graph file; that
// room only decides when a growing list moves, and here a list has none: at
// uniform 10^7 edges the peak of 5 levels went from 1.42 to 0.92 GB and the
// run took no longer.
Graph::WrittenLists Graph::writtenLists() const {
    const std::size_t oldIndices = m_heads.size();
    // The lines of a pair, by its weights seen from u.
    const auto linesOf = [](Index u, const Neighbor& pair) {
        return static_cast<std::uint32_t>(pair.toNeighbor != 0.0) +
               static_cast<std::uint32_t>(pair.neighbor != u && pair.fromNeighbor != 0.0);
    };
    std::vector<ListCounts> counts(oldIndices);
    parallelFor(oldIndices, kIndexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            const auto u = static_cast<Index>(i);
            ListCounts& count = counts[i];
            for (const Slot& slot : listOf(u)) {
                const std::uint32_t lines = linesOf(u, neighborOf(slot));
                count.pairs += lines != 0 ? 1 : 0;
                count.ownedLines += slot.owner != 0 ? lines : 0;
            }
        }
    });
    WrittenLists lists;
    lists.names = m_names;
    std::vector<Index> kept;  // old indices on some line, in the new index order
    for (std::size_t i = 0; i < oldIndices; ++i) {
        lists.lines += counts[i].ownedLines;
        if (counts[i].pairs != 0) {
            kept.push_back(static_cast<Index>(i));
        }
    }
    if (lists.lines >= kMaxIndices) {
        throw std::length_error("the graph file has more lines than the store can index");
    }
    // Loaded stores keep their ids in increasing order, and a contraction
    // only takes indices away; a store built edge by edge may not.
    const auto byId = [this](Index a, Index b) { return m_idOfIndex[a] < m_idOfIndex[b]; };
    if (!std::is_sorted(kept.begin(), kept.end(), byId)) {
        if (currentThreadCount() > 1) {
            tbb::parallel_sort(kept.begin(), kept.end(), byId);
        } else {
            std::sort(kept.begin(), kept.end(), byId);
        }
    }
    const std::size_t numIndices = kept.size();
    checkIndexCount(numIndices);
    std::vector<Index> newIndexOf(oldIndices, kNoIndex);
    lists.ids.resize(numIndices);
    lists.offset.assign(numIndices + 1, 0);
    for (std::size_t n = 0; n < numIndices; ++n) {
        newIndexOf[kept[n]] = static_cast<Index>(n);
        lists.ids[n] = m_idOfIndex[kept[n]];
        lists.offset[n + 1] = lists.offset[n] + counts[kept[n]].pairs;
    }
    lists.neighbor.resize(lists.offset[numIndices]);
    lists.weight.resize(lists.offset[numIndices]);

    // Each end rounds the pair's weight itself: both get the same bits, and
    // no table of rounded weights stands beside the two stores.
    using Entry = std::pair<Index, double>;
    parallelFor(numIndices, kIndexGrain, [&](std::size_t begin, std::size_t end) {
        std::vector<Entry> entries;
        for (std::size_t n = begin; n != end; ++n) {
            const Index u = kept[n];
            const std::size_t first = lists.offset[n];
            std::size_t at = first;
            bool sorted = true;
            for (const Slot& slot : listOf(u)) {
                const Neighbor pair = neighborOf(slot);
                if (linesOf(u, pair) == 0) {
                    continue;
                }
                // The owner's line comes first, the other end's last.
                const double ownerWeight = slot.owner != 0 ? pair.toNeighbor : pair.fromNeighbor;
                const double otherWeight = slot.owner != 0 ? pair.fromNeighbor : pair.toNeighbor;
                const bool otherLine = pair.neighbor != u && otherWeight != 0.0;
                const Index neighbor = newIndexOf[pair.neighbor];
                sorted = sorted && (at == first || lists.neighbor[at - 1] < neighbor);
                lists.neighbor[at] = neighbor;
                lists.weight[at] = weightAsWritten(otherLine ? otherWeight : ownerWeight);
                ++at;
            }
            // A contraction's lists are mostly in index order already.
            if (sorted) {
                continue;
            }
            entries.clear();
            for (std::size_t k = first; k < at; ++k) {
                entries.emplace_back(lists.neighbor[k], lists.weight[k]);
            }
            const auto byNeighbor = [](const Entry& x, const Entry& y) { return x.first < y.first; };
            if (entries.size() >= kParallelSortSlots && currentThreadCount() > 1) {
                tbb::parallel_sort(entries.begin(), entries.end(), byNeighbor);
            } else {
                std::sort(entries.begin(), entries.end(), byNeighbor);
            }
            for (std::size_t k = first; k < at; ++k) {
                lists.neighbor[k] = entries[k - first].first;
                lists.weight[k] = entries[k - first].second;
            }
        }
    });
    return lists;
}

Graph Graph::fromWrittenLists(const WrittenLists& lists) {
    Graph graph;
    graph.m_names = lists.names;
    const std::size_t numIndices = lists.ids.size();
    if (lists.lines == 0) {
        return graph;
    }
    graph.m_idOfIndex = lists.ids;
    // Ids -> indices: a table when the ids span a compact range, else the
    // map, by the same rule and in the same order as loading.
    const long long minId = lists.ids.front();
    const long long maxId = lists.ids.back();
    const auto span = static_cast<std::size_t>(maxId - minId + 1);
    if (span <= 4 * lists.lines + 1024) {
        graph.m_tableBase = minId;
        graph.m_indexTable.assign(span, kNoIndex);
        for (std::size_t n = 0; n < numIndices; ++n) {
            graph.m_indexTable[static_cast<std::size_t>(lists.ids[n] - minId)] = static_cast<Index>(n);
        }
    } else {
        graph.m_indexMap.reserve(numIndices);
        for (std::size_t n = 0; n < numIndices; ++n) {
            graph.m_indexMap.emplace(lists.ids[n], static_cast<Index>(n));
        }
    }
    graph.m_heads.resize(numIndices);
    std::size_t total = 0;
    for (std::size_t n = 0; n < numIndices; ++n) {
        ListHead& head = graph.m_heads[n];
        head.offset = total;
        head.size = static_cast<std::uint32_t>(lists.offset[n + 1] - lists.offset[n]);
        head.capacity = head.size;
        total += head.capacity;
    }
    graph.m_arenaOrderFromIndices = true;
    graph.m_arena.reserve(total + total / 4 + 1024);
    graph.m_arena.resize(total);
    // Loading counts one edge per slot: every line's weight is non-zero.
    graph.m_numOfEdges = static_cast<long long>(lists.offset[numIndices]);
    if (currentThreadCount() == 1) {
        Slot* slot = graph.m_arena.data();
        for (std::size_t k = 0; k < lists.offset[numIndices]; ++k) {
            *slot++ = Slot{lists.neighbor[k], 0, 0, lists.weight[k], lists.weight[k]};
        }
        graph.pairSlotsInOrder();
        graph.m_isVertex.assign(numIndices, 1);
        graph.m_numVertices = numIndices;
        return graph;
    }
    // Each slot finds its counterpart itself, in the other end's list of
    // neighbours (4 bytes an entry, sorted), and the smaller end owns the
    // pair, as pairing the slots after loading leaves them: one pass, each
    // slot written by its own list's task.
    parallelFor(numIndices, kIndexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t n = begin; n != end; ++n) {
            const auto u = static_cast<Index>(n);
            Slot* list = graph.slotsOf(u);
            for (std::size_t k = lists.offset[n]; k < lists.offset[n + 1]; ++k) {
                // The other ends' offsets, then their lists, fetched ahead:
                // every search starts with two misses otherwise.
                if (k + 2 * kSearchAhead < lists.neighbor.size()) {
                    __builtin_prefetch(&lists.offset[lists.neighbor[k + 2 * kSearchAhead]]);
                }
                if (k + kSearchAhead < lists.neighbor.size()) {
                    const std::size_t aheadFirst = lists.offset[lists.neighbor[k + kSearchAhead]];
                    const std::size_t aheadEnd =
                        lists.offset[std::size_t{lists.neighbor[k + kSearchAhead]} + 1];
                    __builtin_prefetch(lists.neighbor.data() + aheadFirst + (aheadEnd - aheadFirst) / 2);
                }
                const Index v = lists.neighbor[k];
                std::size_t reverse = k - lists.offset[n];
                if (v != u) {
                    const Index* const other = lists.neighbor.data() + lists.offset[v];
                    const Index* const otherEnd = lists.neighbor.data() + lists.offset[std::size_t{v} + 1];
                    const Index* const back = std::lower_bound(other, otherEnd, u);
                    if (back == otherEnd || *back != u) {
                        brokenSymmetry("loading");
                    }
                    reverse = static_cast<std::size_t>(back - other);
                }
                *list++ = Slot{v, static_cast<std::uint32_t>(reverse), v >= u ? 1U : 0U, lists.weight[k],
                               lists.weight[k]};
            }
        }
    });
    graph.m_isVertex.assign(numIndices, 1);
    graph.m_numVertices = numIndices;
    return graph;
}

Graph Graph::reloaded() const {
    return fromWrittenLists(writtenLists());
}

}  // namespace coarsen
