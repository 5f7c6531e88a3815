// The next level's store, made from a contracted store's lists: the store
// that writing the coarse graph file and loading it back would give, without
// the text in between.

#include "Graph.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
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

// The weight that the written text of weight reads back as.
double asWritten(double weight) {
    char text[kMaxWeightLength];
    const char* const end = writeWeight(text, weight);
    return parseWeight(std::string_view(text, static_cast<std::size_t>(end - text)));
}

// What a vertex's list gives the written file: its pairs that have a line,
// the lines they have, and the lines of the pairs it owns (each written once).
struct ListCounts {
    std::uint32_t pairs = 0;
    std::uint32_t lines = 0;
    std::uint32_t ownedLines = 0;
};

}  // namespace

// The writer gives a pair, at its owner o and other end p, the line o -> p
// when W(o, p) is non-zero, then p -> o when W(p, o) is (a self-loop has the
// first only). Loading stores every line in both directions, a later line of
// the same pair overwriting an earlier one, so the pair loads with the last
// line's weight, as its text reads, both ways. The vertices are the ids on
// some line, indexed in increasing id order; each list is sorted by index
// and holds room for every line that named it, as loading leaves them.
Graph Graph::reloaded() const {
    const std::size_t oldIndices = m_heads.size();
    // The lines of the pair at slot of u's list, by the weights seen from u.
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
                count.lines += lines;
                count.ownedLines += slot.owner != 0 ? lines : 0;
            }
        }
    });
    std::size_t numLines = 0;
    std::vector<Index> kept;  // old indices on some line, in the new index order
    for (std::size_t i = 0; i < oldIndices; ++i) {
        numLines += counts[i].ownedLines;
        if (counts[i].pairs != 0) {
            kept.push_back(static_cast<Index>(i));
        }
    }
    Graph graph;
    if (numLines == 0) {
        return graph;
    }
    if (numLines >= kMaxIndices) {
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
    graph.m_idOfIndex.resize(numIndices);
    for (std::size_t n = 0; n < numIndices; ++n) {
        newIndexOf[kept[n]] = static_cast<Index>(n);
        graph.m_idOfIndex[n] = m_idOfIndex[kept[n]];
    }

    // Ids -> indices: a table when the ids span a compact range, else the
    // map, by the same rule and in the same order as loading.
    const long long minId = graph.m_idOfIndex.front();
    const long long maxId = graph.m_idOfIndex.back();
    const auto span = static_cast<std::size_t>(maxId - minId + 1);
    if (span <= 4 * numLines + 1024) {
        graph.m_tableBase = minId;
        graph.m_indexTable.assign(span, kNoIndex);
        for (std::size_t n = 0; n < numIndices; ++n) {
            graph.m_indexTable[static_cast<std::size_t>(graph.m_idOfIndex[n] - minId)] =
                static_cast<Index>(n);
        }
    } else {
        graph.m_indexMap.reserve(numIndices);
        for (std::size_t n = 0; n < numIndices; ++n) {
            graph.m_indexMap.emplace(graph.m_idOfIndex[n], static_cast<Index>(n));
        }
    }

    graph.m_heads.resize(numIndices);
    std::size_t total = 0;
    for (std::size_t n = 0; n < numIndices; ++n) {
        ListHead& head = graph.m_heads[n];
        head.offset = total;
        head.capacity = counts[kept[n]].lines;
        total += head.capacity;
    }
    graph.m_arenaOrderFromIndices = true;
    graph.m_arena.reserve(total + total / 4 + 1024);
    graph.m_arena.resize(total);

    // Each end rounds the pair's weight itself: both get the same bits, and
    // no table of rounded weights stands beside the two stores.
    std::vector<long long> blockSlots((numIndices + kIndexGrain - 1) / kIndexGrain, 0);
    parallelFor(blockSlots.size(), 1, [&](std::size_t firstBlock, std::size_t endBlock) {
        for (std::size_t block = firstBlock; block != endBlock; ++block) {
            const std::size_t last = std::min(numIndices, (block + 1) * kIndexGrain);
            for (std::size_t n = block * kIndexGrain; n < last; ++n) {
                const Index u = kept[n];
                Slot* const list = graph.slotsOf(static_cast<Index>(n));
                std::uint32_t size = 0;
                for (const Slot& slot : listOf(u)) {
                    const Neighbor pair = neighborOf(slot);
                    if (linesOf(u, pair) == 0) {
                        continue;
                    }
                    // The owner's line comes first, the other end's last.
                    const double ownerWeight = slot.owner != 0 ? pair.toNeighbor : pair.fromNeighbor;
                    const double otherWeight = slot.owner != 0 ? pair.fromNeighbor : pair.toNeighbor;
                    const bool otherLine = pair.neighbor != u && otherWeight != 0.0;
                    const double weight = asWritten(otherLine ? otherWeight : ownerWeight);
                    list[size++] = Slot{newIndexOf[pair.neighbor], 0, 0, weight, weight};
                }
                const auto byNeighbor = [](const Slot& x, const Slot& y) { return x.neighbor < y.neighbor; };
                if (size >= kParallelSortSlots && currentThreadCount() > 1) {
                    tbb::parallel_sort(list, list + size, byNeighbor);
                } else {
                    std::sort(list, list + size, byNeighbor);
                }
                graph.m_heads[n].size = size;
                blockSlots[block] += size;
            }
        }
    });
    // Loading counts one edge per slot: every line's weight is non-zero.
    graph.m_numOfEdges = std::accumulate(blockSlots.begin(), blockSlots.end(), 0LL);
    if (currentThreadCount() == 1) {
        graph.pairSlotsInOrder();
    } else {
        graph.pairSlotsBySearch();
    }
    graph.m_isVertex.assign(numIndices, 1);
    graph.m_numVertices = numIndices;
    return graph;
}

}  // namespace coarsen
