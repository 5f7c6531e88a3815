#include "Graph.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>

#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/parallel_sort.h>

#include "ListSort.h"
#include "Threads.h"

namespace coarsen {

namespace {

// Lines a task takes at least, and indices: enough work to pay for a task.
constexpr std::size_t kLineGrain = std::size_t{1} << 14;
constexpr std::size_t kIndexGrain = 1024;
// Slots of the id table counted per task.
constexpr std::size_t kTableBlock = std::size_t{1} << 16;
// A hub's list long enough to be sorted by several threads.
constexpr std::size_t kParallelSortSlots = std::size_t{1} << 16;

}  // namespace

struct Graph::LoadedLines : GraphColumns {};

Graph::Graph(const std::string& path, EdgeFileReport* report, Progress* progress, GraphFormat format,
             IdReading ids) {
    initialize(path, report, progress, format, ids);
}

template <class Id>
struct Graph::EdgeColumns {
    std::span<const Id> first;
    std::span<const Id> second;
    std::span<const double> weight;
};

namespace {

template <class Id>
void checkEdgeColumns(std::span<const Id> first, std::span<const Id> second, std::span<const double> weight) {
    if (first.size() != second.size() || first.size() != weight.size()) {
        throw std::invalid_argument(
            "Graph::fromEdges: the arrays of first ids, second ids and weights differ in length");
    }
    if constexpr (!std::is_same_v<Id, int>) {
        for (std::size_t i = 0; i < first.size(); ++i) {
            for (const Id id : {first[i], second[i]}) {
                if (!std::in_range<int>(id)) {
                    throw std::invalid_argument("id '" + std::to_string(id) + "' on line " +
                                                std::to_string(i + 1) + " does not fit in an int");
                }
            }
        }
    }
}

}  // namespace

Graph Graph::fromEdges(std::span<const int> first, std::span<const int> second,
                       std::span<const double> weight) {
    checkEdgeColumns(first, second, weight);
    EdgeColumns<int> lines{first, second, weight};
    Graph graph;
    graph.buildFromLines(lines);
    return graph;
}

Graph Graph::fromEdges(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                       std::span<const double> weight) {
    checkEdgeColumns(first, second, weight);
    EdgeColumns<std::int64_t> lines{first, second, weight};
    Graph graph;
    graph.buildFromLines(lines);
    return graph;
}

void Graph::initialize(const std::string& path, EdgeFileReport* report, Progress* progress,
                       GraphFormat format, IdReading ids) {
    expectSettledWeights("initialize");
    LoadedLines lines;
    std::shared_ptr<const VertexNames> names;
    EdgeFileReport result =
        readGraphColumns(path, &lines, progress, format, ids == IdReading::names ? &names : nullptr);
    if (ids == IdReading::names) {
        m_names = std::move(names);
    }
    const bool opened = result.opened;
    if (report != nullptr) {
        *report = std::move(result);
    }
    if (!opened) {
        return;
    }
    if (m_idOfIndex.empty()) {
        buildFromLines(lines);
        return;
    }
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
        buildGraph(lines.first[i], lines.second[i], lines.weight[i]);
        buildGraph(lines.second[i], lines.first[i], lines.weight[i]);
    }
}

// Builds an empty store from a whole file at once, ending in exactly the
// state that buildGraph(u, v, w) then buildGraph(v, u, w) per line would give.
// Every step is split by the data alone and gives the same store for any
// number of threads.
template <class Lines>
void Graph::buildFromLines(Lines& lines) {
    // The loader's lines take the indices in place of the ids; a caller's
    // arrays are looked up again where the indices are needed.
    constexpr bool kInPlace = std::is_same_v<Lines, LoadedLines>;
    const std::size_t numLines = lines.first.size();
    if (numLines == 0) {
        return;
    }
    if (numLines >= kMaxIndices) {
        throw std::length_error("the graph file has more lines than the store can index");
    }
    // Per-block results, combined in block order.
    const std::size_t lineBlocks = (numLines + kLineGrain - 1) / kLineGrain;
    const auto forEachLineBlock = [lineBlocks, numLines](auto&& body) {
        parallelFor(lineBlocks, 1, [&body, numLines](std::size_t firstBlock, std::size_t endBlock) {
            for (std::size_t block = firstBlock; block != endBlock; ++block) {
                body(block, block * kLineGrain, std::min(numLines, (block + 1) * kLineGrain));
            }
        });
    };
    const auto forEachLine = [numLines](auto&& body) {
        parallelFor(numLines, kLineGrain, [&body](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i != end; ++i) {
                body(i);
            }
        });
    };

    // Ids -> dense indices in increasing id order: through a table when the
    // ids span a compact range, through a sorted copy otherwise.
    std::vector<std::pair<long long, long long>> blockRanges(lineBlocks, {LLONG_MAX, LLONG_MIN});
    forEachLineBlock([&](std::size_t block, std::size_t begin, std::size_t end) {
        auto& [low, high] = blockRanges[block];
        for (std::size_t i = begin; i != end; ++i) {
            const auto first = static_cast<long long>(lines.first[i]);
            const auto second = static_cast<long long>(lines.second[i]);
            low = std::min({low, first, second});
            high = std::max({high, first, second});
        }
    });
    long long minId = LLONG_MAX;
    long long maxId = LLONG_MIN;
    for (const auto& [low, high] : blockRanges) {
        minId = std::min(minId, low);
        maxId = std::max(maxId, high);
    }
    const auto span = static_cast<std::size_t>(maxId - minId + 1);
    // The ends of each id, when the reading counted them beside the decoding.
    const std::uint32_t* endsOfId = nullptr;
    if constexpr (kInPlace) {
        if (minId >= 0 && static_cast<std::size_t>(maxId) < lines.endsOfId.size()) {
            endsOfId = lines.endsOfId.data();
        }
    }
    if (span <= 4 * numLines + 1024) {
        m_tableBase = minId;
        m_indexTable.assign(span, kNoIndex);
        if (endsOfId != nullptr) {
            parallelFor(span, kTableBlock, [&](std::size_t begin, std::size_t end) {
                for (std::size_t slot = begin; slot != end; ++slot) {
                    if (endsOfId[static_cast<std::size_t>(minId) + slot] != 0) {
                        m_indexTable[slot] = 0;
                    }
                }
            });
        } else {
            // Many lines mark the same slot with the same value.
            forEachLine([&](std::size_t i) {
                const auto first = static_cast<long long>(lines.first[i]);
                const auto second = static_cast<long long>(lines.second[i]);
                std::atomic_ref(m_indexTable[static_cast<std::size_t>(first - minId)])
                    .store(0, std::memory_order_relaxed);
                std::atomic_ref(m_indexTable[static_cast<std::size_t>(second - minId)])
                    .store(0, std::memory_order_relaxed);
            });
        }
        // Marked slots are numbered in order: counted per block of the table,
        // prefix-summed, then numbered block by block.
        const std::size_t blocks = (span + kTableBlock - 1) / kTableBlock;
        std::vector<std::size_t> marked(blocks + 1, 0);
        parallelFor(blocks, 1, [&](std::size_t firstBlock, std::size_t endBlock) {
            for (std::size_t b = firstBlock; b != endBlock; ++b) {
                const std::size_t end = std::min(span, (b + 1) * kTableBlock);
                marked[b + 1] = static_cast<std::size_t>(
                    std::count(m_indexTable.begin() + static_cast<std::ptrdiff_t>(b * kTableBlock),
                               m_indexTable.begin() + static_cast<std::ptrdiff_t>(end), Index{0}));
            }
        });
        std::partial_sum(marked.begin(), marked.end(), marked.begin());
        m_idOfIndex.resize(marked[blocks]);
        parallelFor(blocks, 1, [&](std::size_t firstBlock, std::size_t endBlock) {
            for (std::size_t b = firstBlock; b != endBlock; ++b) {
                auto next = static_cast<Index>(marked[b]);
                for (std::size_t slot = b * kTableBlock; slot < std::min(span, (b + 1) * kTableBlock);
                     ++slot) {
                    if (m_indexTable[slot] != kNoIndex) {
                        m_idOfIndex[next] = static_cast<int>(minId + static_cast<long long>(slot));
                        m_indexTable[slot] = next++;
                    }
                }
            }
        });
    } else {
        std::vector<int> ids(lines.first.begin(), lines.first.end());
        ids.insert(ids.end(), lines.second.begin(), lines.second.end());
        if (currentThreadCount() > 1) {
            tbb::parallel_sort(ids.begin(), ids.end());
        } else {
            std::sort(ids.begin(), ids.end());
        }
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        m_indexMap.reserve(ids.size());
        for (const int id : ids) {
            m_indexMap.emplace(id, static_cast<Index>(m_idOfIndex.size()));
            m_idOfIndex.push_back(id);
        }
    }
    const std::size_t numIndices = m_idOfIndex.size();
    checkIndexCount(numIndices);
    if constexpr (kInPlace) {
        // The lines now hold indices.
        forEachLine([&](std::size_t i) {
            lines.first[i] = static_cast<int>(*indexOf(lines.first[i]));
            lines.second[i] = static_cast<int>(*indexOf(lines.second[i]));
        });
    }
    const auto indexAt = [&](auto id) {
        if constexpr (kInPlace) {
            return static_cast<Index>(id);
        } else {
            return *indexOf(static_cast<int>(id));
        }
    };
    auto firstOf = [&lines, &indexAt](std::size_t i) { return indexAt(lines.first[i]); };
    auto secondOf = [&lines, &indexAt](std::size_t i) { return indexAt(lines.second[i]); };

    // Every line goes into the lists of both its ends (a self-loop into one),
    // carrying its line number for now. Lines land in a list in any order;
    // sorting each list by (target, line) then puts the lines of one pair
    // side by side in file order. Built straight into the lists, so that
    // nothing but the lines themselves stands beside the store while it is
    // made.
    m_heads.resize(numIndices);
    if (endsOfId != nullptr) {
        parallelFor(numIndices, kIndexGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t index = begin; index != end; ++index) {
                m_heads[index].capacity = endsOfId[static_cast<std::size_t>(m_idOfIndex[index])];
            }
        });
    } else {
        forEachLine([&](std::size_t i) {
            std::atomic_ref(m_heads[firstOf(i)].capacity).fetch_add(1, std::memory_order_relaxed);
            if (firstOf(i) != secondOf(i)) {
                std::atomic_ref(m_heads[secondOf(i)].capacity).fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    if constexpr (kInPlace) {
        lines.endsOfId = LineColumn<std::uint32_t>();
    }
    std::size_t total = 0;
    for (ListHead& head : m_heads) {
        head.offset = total;
        total += head.capacity;
    }
    m_arenaOrderFromIndices = true;
    // Room for the lists that grow while contracting; the arena is compacted
    // before it grows. Each compaction frees about this room and slides the
    // whole arena: uniform 10^7 edges compacted 22 times in 1.3 s with 1/8,
    // 10 times in 0.67 s with 1/4. The full arena is the run's peak: 1/4
    // raised it from 666 to 728 MiB at 10^7 edges, and from 6.82 to 7.41 GB
    // at 10^8, where the run took 99.6 s against 109.7 s.
    m_arena.reserve(total + total / 4 + 1024);
    // Left unset: the fill below writes every slot, and so touches the
    // arena's pages first on all the threads (a zeroing pass on one thread
    // took 0.5 s of a 1.1 s load of 10^7 edges on huge pages).
    m_arena.resize(total);
    // Every line writes at two random places: the list heads of lines a
    // little ahead are fetched first, then the slots they point at.
    constexpr std::size_t kHeadsAhead = 16;
    constexpr std::size_t kSlotsAhead = 8;
    forEachLine([&](std::size_t i) {
        if (i + kHeadsAhead < numLines) {
            __builtin_prefetch(&m_heads[firstOf(i + kHeadsAhead)]);
            __builtin_prefetch(&m_heads[secondOf(i + kHeadsAhead)]);
        }
        if (i + kSlotsAhead < numLines) {
            ListHead& nextA = m_heads[firstOf(i + kSlotsAhead)];
            ListHead& nextB = m_heads[secondOf(i + kSlotsAhead)];
            // A full list's next slot is its end, the arena's own end for the
            // last list: a pointer, not an element, is formed.
            Slot* const slots = m_arena.data();
            __builtin_prefetch(
                slots + nextA.offset + std::atomic_ref(nextA.size).load(std::memory_order_relaxed), 1);
            __builtin_prefetch(
                slots + nextB.offset + std::atomic_ref(nextB.size).load(std::memory_order_relaxed), 1);
        }
        const Index a = firstOf(i);
        const Index b = secondOf(i);
        const auto line = static_cast<std::uint32_t>(i);
        const std::uint32_t atA = std::atomic_ref(m_heads[a].size).fetch_add(1, std::memory_order_relaxed);
        m_arena[m_heads[a].offset + atA] = Slot{b, line, 0, lines.weight[i], 0.0};
        if (a != b) {
            const std::uint32_t atB =
                std::atomic_ref(m_heads[b].size).fetch_add(1, std::memory_order_relaxed);
            m_arena[m_heads[b].offset + atB] = Slot{a, line, 0, lines.weight[i], 0.0};
        }
    });
    if constexpr (kInPlace) {
        lines = LoadedLines();
    }

    // One slot per target. Each write into an entry that holds zero (or is
    // new) counts once; a self-loop line writes its single entry twice. A
    // repeated pair keeps the later weight.
    // Asked once: the thread library answers under a lock, which a million
    // lists asking on every core contend for.
    const bool oneThread = currentThreadCount() == 1;
    const auto dedupList = [this, oneThread](Index u, detail::ListSortScratch<Slot>& scratch) {
        Slot* const list = slotsOf(u);
        const std::size_t size = m_heads[u].size;
        const auto byTargetThenLine = [](const Slot& x, const Slot& y) {
            return x.neighbor != y.neighbor ? x.neighbor < y.neighbor : x.reverse < y.reverse;
        };
        if (oneThread) {
            // One thread fills each list in line order: sorted by target
            // alone, stably. Uniform 10^7 edges: about 0.15 s against 0.29 s
            // by std::sort (samples of whole runs).
            detail::sortByNeighbor(list, size, scratch);
        } else if (size >= kParallelSortSlots) {
            tbb::parallel_sort(list, list + size, byTargetThenLine);
        } else {
            std::sort(list, list + size, byTargetThenLine);
        }
        long long edges = 0;
        std::size_t kept = 0;
        for (std::size_t e = 0; e < size;) {
            const Index target = list[e].neighbor;
            const int writes = target == u ? 2 : 1;
            double weight = 0.0;
            for (; e < size && list[e].neighbor == target; ++e) {
                for (int k = 0; k < writes; ++k) {
                    if (weight == 0.0) {
                        ++edges;
                    }
                    weight = list[e].toNeighbor;
                }
            }
            list[kept++] = Slot{target, 0, 0, weight, weight};
        }
        m_heads[u].size = static_cast<std::uint32_t>(kept);
        return edges;
    };
    const std::size_t indexBlocks = (numIndices + kIndexGrain - 1) / kIndexGrain;
    std::vector<long long> blockEdges(indexBlocks, 0);
    parallelFor(indexBlocks, 1, [&](std::size_t firstBlock, std::size_t endBlock) {
        detail::ListSortScratch<Slot> scratch;
        for (std::size_t block = firstBlock; block != endBlock; ++block) {
            for (std::size_t u = block * kIndexGrain; u < std::min(numIndices, (block + 1) * kIndexGrain);
                 ++u) {
                blockEdges[block] += dedupList(static_cast<Index>(u), scratch);
            }
        }
    });
    m_numOfEdges += std::accumulate(blockEdges.begin(), blockEdges.end(), 0LL);

    // Pair the slots: the smaller end of a pair owns its weights. Both ways
    // below give the same pairing, which the sorted lists fix.
    if (currentThreadCount() == 1) {
        pairSlotsInOrder();
    } else {
        pairSlotsBySearch();
    }
    m_isVertex.assign(numIndices, 1);
    m_numVertices = numIndices;
}

// A list sorted by target holds its neighbours in index order, and a walk
// of the lists in index order meets the slots for v in that order too: the
// place of u in v's list is the count of slots for v met before. One pass
// with a count per list, and no look at the other end of a pair: on one
// thread uniform 10^7 edges paired in 0.11 s against 0.34 s when each
// slot's counterpart was read to check it (samples of whole runs). The
// counts check that every list was met as often as it has slots.
void Graph::pairSlotsInOrder() {
    const std::size_t numIndices = m_heads.size();
    std::vector<std::uint32_t> placesGiven(numIndices, 0);
    for (std::size_t u = 0; u < numIndices; ++u) {
        Slot* const list = slotsOf(static_cast<Index>(u));
        for (std::size_t i = 0; i < m_heads[u].size; ++i) {
            Slot& slot = list[i];
            slot.reverse = placesGiven[slot.neighbor]++;
            slot.owner = slot.neighbor >= u ? 1 : 0;
        }
    }
    for (std::size_t u = 0; u < numIndices; ++u) {
        if (placesGiven[u] != m_heads[u].size) {
            brokenSymmetry("loading");
        }
    }
}

// The smaller end finds its counterpart in the other end's list, sorted by
// target, by binary search: no cursor is shared, so the sources split among
// threads, and each slot is written by the task of its smaller end alone.
void Graph::pairSlotsBySearch() {
    parallelFor(m_heads.size(), kIndexGrain, [this](std::size_t firstIndex, std::size_t endIndex) {
        for (auto u = static_cast<Index>(firstIndex); u != endIndex; ++u) {
            Slot* const list = slotsOf(u);
            for (std::size_t i = 0; i < m_heads[u].size; ++i) {
                Slot& slot = list[i];
                const Index v = slot.neighbor;
                if (v < u) {
                    continue;
                }
                slot.owner = 1;
                if (v == u) {
                    slot.reverse = static_cast<std::uint32_t>(i);
                    continue;
                }
                Slot* const other = slotsOf(v);
                Slot* const otherEnd = other + m_heads[v].size;
                Slot* const back = std::lower_bound(
                    other, otherEnd, u, [](const Slot& x, Index target) { return x.neighbor < target; });
                if (back == otherEnd || back->neighbor != u) {
                    brokenSymmetry("loading");
                }
                slot.reverse = static_cast<std::uint32_t>(back - other);
                back->reverse = static_cast<std::uint32_t>(i);
            }
        }
    });
}

}  // namespace coarsen
