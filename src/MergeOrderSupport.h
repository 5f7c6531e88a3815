#pragma once

// What the generated merge orders share: candidate pairs and their total
// order, the rated view of a vertex's neighbours, the seeded hashes and draws.
// Every helper gives the same result whatever the store's layout or the number
// of threads.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <tuple>
#include <vector>

#include <tbb/parallel_sort.h>

#include "Graph.h"
#include "HugePageAllocator.h"
#include "MergeList.h"
#include "MergeOrder.h"
#include "Threads.h"

namespace coarsen::orders {

// Below this many vertices a loop runs on the calling thread: waking the
// others would cost more than the work.
constexpr std::size_t kVertexGrain = 1 << 12;

struct Candidate {
    Graph::Index first;
    Graph::Index second;
    int firstId;
    int secondId;
    double weight;
};

// Heaviest first, NaN after every number, then by ids: a total order, since
// a pair is listed once, so every sort of candidates gives one result.
inline bool heavier(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return !std::isnan(a) && std::isnan(b);
    }
    return a > b;
}

inline bool heavierFirst(const Candidate& a, const Candidate& b) {
    if (heavier(a.weight, b.weight)) {
        return true;
    }
    if (heavier(b.weight, a.weight)) {
        return false;
    }
    return std::tie(a.firstId, a.secondId) < std::tie(b.firstId, b.secondId);
}

inline bool byIds(const Candidate& a, const Candidate& b) {
    return std::tie(a.firstId, a.secondId) < std::tie(b.firstId, b.secondId);
}

// Sorts on the calling thread under a limit of one thread, as parallelFor
// does. Every order sorted by here is total, so both give the same result.
template <class Iterator, class Less>
void sortAll(Iterator begin, Iterator end, const Less& less) {
    if (currentThreadCount() == 1) {
        std::sort(begin, end, less);
    } else {
        tbb::parallel_sort(begin, end, less);
    }
}

// The direction in which the lists take a pair of first and second: from
// the smaller id when that direction has a weight, else from the larger;
// a weight of 0 when neither direction has one.
struct PairDirection {
    bool fromFirst;
    double weight;
};
inline PairDirection directionOf(bool firstIsSmaller, double firstToSecond, double secondToFirst) {
    const double fromSmaller = firstIsSmaller ? firstToSecond : secondToFirst;
    const double fromLarger = firstIsSmaller ? secondToFirst : firstToSecond;
    if (fromSmaller != 0.0) {
        return PairDirection{firstIsSmaller, fromSmaller};
    }
    return PairDirection{!firstIsSmaller, fromLarger};
}

// The pair u, n as an entry the contraction accepts. Nothing when neither
// direction has a weight.
inline std::optional<Candidate> orient(const Graph& graph, Graph::Index u, const Graph::Neighbor& entry) {
    const int uId = graph.idOf(u);
    const int nId = graph.idOf(entry.neighbor);
    const PairDirection direction = directionOf(uId < nId, entry.toNeighbor, entry.fromNeighbor);
    if (direction.weight == 0.0) {
        return std::nullopt;
    }
    if (direction.fromFirst) {
        return Candidate{u, entry.neighbor, uId, nId, direction.weight};
    }
    return Candidate{entry.neighbor, u, nId, uId, direction.weight};
}

// Whether u's entry for neighbour is an edge to match or list: another
// vertex, reached in either direction.
inline bool isCandidate(const Graph& graph, Graph::Index u, const Graph::Neighbor& entry) {
    return entry.neighbor != u && graph.isVertex(entry.neighbor) &&
           (entry.toNeighbor != 0.0 || entry.fromNeighbor != 0.0);
}

// Rows of make(u, entry) for every entry of every vertex u that keep(u,
// entry) holds, in index order, u's rows from offset[u] to offset[u + 1].
// Counted per vertex, then filled at the offsets of a prefix sum, so the
// result does not depend on how the vertices were split; finish(first, last)
// then works on one vertex's rows alone.
template <class Row, class Rows = std::vector<Row>, class Keep, class Make, class Finish>
Rows gatherRows(const Graph& graph, std::vector<std::size_t>& offset, const Keep& keep, const Make& make,
                const Finish& finish) {
    const std::size_t numIndices = graph.getNumOfIndices();
    offset.assign(numIndices + 1, 0);
    parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            const auto u = static_cast<Graph::Index>(i);
            std::size_t count = 0;
            if (graph.isVertex(u)) {
                for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
                    count += keep(u, entry) ? 1 : 0;
                }
            }
            offset[i + 1] = count;
        }
    });
    for (std::size_t i = 0; i < numIndices; ++i) {
        offset[i + 1] += offset[i];
    }
    Rows rows(offset[numIndices]);
    parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            const auto u = static_cast<Graph::Index>(i);
            if (!graph.isVertex(u)) {
                continue;
            }
            std::size_t at = offset[i];
            for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
                if (keep(u, entry)) {
                    rows[at++] = make(u, entry);
                }
            }
            finish(rows.begin() + static_cast<std::ptrdiff_t>(offset[i]),
                   rows.begin() + static_cast<std::ptrdiff_t>(at));
        }
    });
    return rows;
}

// Every edge once, taken at its end of smaller id, in index order.
inline std::vector<Candidate> collectEdges(const Graph& graph) {
    std::vector<std::size_t> offset;
    return gatherRows<Candidate>(
        graph, offset,
        [&graph](Graph::Index u, const Graph::Neighbor& entry) {
            return isCandidate(graph, u, entry) && graph.idOf(u) < graph.idOf(entry.neighbor);
        },
        [&graph](Graph::Index u, const Graph::Neighbor& entry) { return *orient(graph, u, entry); },
        [](auto, auto) {});
}

// A neighbour as the rated orders see it: the weight of the pair's entry,
// and whether that entry starts at the vertex whose row holds it. 12 bytes,
// not the 16 an aligned double asks for: an index has a bit to spare for the
// direction, and the weight's bits are kept as two 4-byte halves. A level's
// rows are the largest array beside its store while its list is made.
class Choice {
public:
    Choice() = default;
    Choice(Graph::Index neighbor, bool fromVertex, double weight)
        : m_end((neighbor << 1U) | (fromVertex ? 1U : 0U)),
          m_weight(std::bit_cast<std::array<std::uint32_t, 2>>(weight)) {}
    // A row of no pair, taken out before the rows are used.
    static Choice none() {
        Choice choice;
        choice.m_end = kNoEnd;
        choice.m_weight = {0, 0};
        return choice;
    }
    bool isNone() const { return m_end == kNoEnd; }
    Graph::Index neighbor() const { return m_end >> 1U; }
    bool fromVertex() const { return (m_end & 1U) != 0; }
    double weight() const { return std::bit_cast<double>(m_weight); }
    // Orders as the neighbours' indices do: a row's neighbours are distinct.
    bool neighborBefore(const Choice& other) const { return m_end < other.m_end; }

private:
    // Indices are below Graph::kMaxIndices, so no index with its bit gives
    // this.
    static constexpr std::uint32_t kNoEnd = UINT32_MAX;
    static_assert(Graph::kMaxIndices <= std::size_t{1} << 31U);
    std::uint32_t m_end;
    std::array<std::uint32_t, 2> m_weight;
};
static_assert(sizeof(Choice) == 12);

// Every vertex's choices sorted by the neighbour's id, so that every sum and
// every scan over them is the same whatever the store's layout; and the
// weighted degree, over the edges of positive finite weight.
struct Neighborhoods {
    std::vector<std::size_t> offset;
    // Unset until filled: the rows are first touched on the threads that
    // fill them, not by one zeroing pass.
    UnsetLargeVector<Choice> rows;
    std::vector<double> degree;
    // Whether the ids increase with the indices: then indices compare as
    // their ids do.
    bool idsByIndex = false;
};

inline bool rated(double weight) {
    return weight > 0.0 && std::isfinite(weight);
}

// Whether the ids increase with the indices, as in every loaded store and
// every level's: then a list in index order is in id order too.
inline bool idsIncreaseWithIndices(const Graph& graph) {
    const std::size_t numIndices = graph.getNumOfIndices();
    std::vector<std::uint8_t> ordered((numIndices + kVertexGrain - 1) / kVertexGrain, 1);
    parallelFor(ordered.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t block = begin; block != end; ++block) {
            const std::size_t last = std::min(numIndices, (block + 1) * kVertexGrain + 1);
            for (std::size_t i = block * kVertexGrain + 1; i < last; ++i) {
                if (graph.idOf(static_cast<Graph::Index>(i - 1)) >=
                    graph.idOf(static_cast<Graph::Index>(i))) {
                    ordered[block] = 0;
                    break;
                }
            }
        }
    });
    return std::all_of(ordered.begin(), ordered.end(), [](std::uint8_t x) { return x != 0; });
}

// Each pair's two rows are written from the slot that holds its weights, at
// the places the two slots have in their lists; a slot that is no candidate
// (a self-loop, a pair without weight, a neighbour that is no vertex) leaves
// a row without neighbour, taken out after. So every slot is read once and
// the other end of a pair never.
inline Neighborhoods neighborhoodsOf(const Graph& graph) {
    Neighborhoods result;
    const bool byIndex = idsIncreaseWithIndices(graph);
    result.idsByIndex = byIndex;
    const std::size_t numIndices = graph.getNumOfIndices();
    // Every slot of every vertex has a row at first.
    std::vector<std::size_t> start(numIndices + 1, 0);
    parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            const auto u = static_cast<Graph::Index>(i);
            start[i + 1] = graph.isVertex(u) ? graph.neighborsOf(u).size() : 0;
        }
    });
    for (std::size_t i = 0; i < numIndices; ++i) {
        start[i + 1] += start[i];
    }
    UnsetLargeVector<Choice> rows(start[numIndices]);
    parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            const auto u = static_cast<Graph::Index>(i);
            const bool uIsVertex = graph.isVertex(u);
            graph.forEachOwnedPair(
                u, [&](std::size_t position, Graph::Index v, std::size_t reverse, double to, double from) {
                    const bool vIsVertex = graph.isVertex(v);
                    if (v == u || !uIsVertex || !vIsVertex || (to == 0.0 && from == 0.0)) {
                        if (uIsVertex) {
                            rows[start[i] + position] = Choice::none();
                        }
                        if (vIsVertex && v != u) {
                            rows[start[v] + reverse] = Choice::none();
                        }
                        return;
                    }
                    const PairDirection direction =
                        directionOf(byIndex ? u < v : graph.idOf(u) < graph.idOf(v), to, from);
                    rows[start[i] + position] = Choice(v, direction.fromFirst, direction.weight);
                    rows[start[v] + reverse] = Choice(u, !direction.fromFirst, direction.weight);
                });
        }
    });
    // Each vertex's rows without the empty ones, sorted by the neighbour's
    // id, and its degree over them in that order.
    std::vector<std::size_t> kept(numIndices + 1, 0);
    result.degree.assign(numIndices, 0.0);
    parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            Choice* const first = rows.data() + start[i];
            Choice* const last = std::remove_if(first, rows.data() + start[i + 1],
                                                [](const Choice& choice) { return choice.isNone(); });
            // A list's neighbours are distinct: either comparison gives one order.
            const auto indexLess = [](const Choice& a, const Choice& b) { return a.neighborBefore(b); };
            if (byIndex) {
                if (!std::is_sorted(first, last, indexLess)) {
                    std::sort(first, last, indexLess);
                }
            } else {
                std::sort(first, last, [&graph](const Choice& a, const Choice& b) {
                    return graph.idOf(a.neighbor()) < graph.idOf(b.neighbor());
                });
            }
            double sum = 0.0;
            for (const Choice* row = first; row != last; ++row) {
                if (rated(row->weight())) {
                    sum += row->weight();
                }
            }
            result.degree[i] = sum;
            kept[i + 1] = static_cast<std::size_t>(last - first);
        }
    });
    for (std::size_t i = 0; i < numIndices; ++i) {
        kept[i + 1] += kept[i];
    }
    if (kept[numIndices] == start[numIndices]) {
        result.offset = std::move(start);
        result.rows = std::move(rows);
        return result;
    }
    result.rows = UnsetLargeVector<Choice>(kept[numIndices]);
    parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            std::copy(rows.data() + start[i], rows.data() + start[i] + (kept[i + 1] - kept[i]),
                      result.rows.data() + kept[i]);
        }
    });
    result.offset = std::move(kept);
    return result;
}

inline std::uint64_t mixBits(std::uint64_t x) {
    // splitmix64's finalizer.
    x ^= x >> 30U;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27U;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31U;
    return x;
}

// The same for both orders of a pair.
inline std::uint64_t pairHash(std::uint64_t seed, int a, int b) {
    const auto low = static_cast<std::uint32_t>(std::min(a, b));
    const auto high = static_cast<std::uint32_t>(std::max(a, b));
    return mixBits(mixBits(seed) ^ ((std::uint64_t{high} << 32U) | low));
}

inline double rate(Rating rating, double w, double cu, double cv, double du, double dv) {
    switch (rating) {
        case Rating::heavy:
            return w;
        case Rating::expansion2:
            return w * w / (cu * cv);
        case Rating::innerOuter:
            return w / (du + dv - w);
        case Rating::graclus:
            return w * (1.0 / du + 1.0 / dv);
    }
    return w;
}

// A pair's rank in a matching: rated edges first, best rating first; the
// others heavier first; then the hash, then the ids, so that the order is
// total.
struct PairKey {
    bool isRated = false;
    double value = 0.0;
    std::uint64_t hash = 0;
    int low = 0;
    int high = 0;
};

inline bool better(const PairKey& a, const PairKey& b) {
    if (a.isRated != b.isRated) {
        return a.isRated;
    }
    if (heavier(a.value, b.value) || heavier(b.value, a.value)) {
        return heavier(a.value, b.value);
    }
    return std::tie(a.hash, a.low, a.high) > std::tie(b.hash, b.low, b.high);
}

inline double weightOf(std::span<const std::int64_t> weights, Graph::Index u) {
    return weights.empty() ? 1.0 : static_cast<double>(weights[u]);
}

inline bool bounded(double maxCluster) {
    return maxCluster > 0.0 && std::isfinite(maxCluster);
}

inline std::vector<MergeEntry> entriesOf(const std::vector<Candidate>& edges) {
    std::vector<MergeEntry> entries(edges.size());
    parallelFor(edges.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            entries[i] = MergeEntry{edges[i].first, edges[i].second};
        }
    });
    return entries;
}

// An unbiased draw from 0 .. bound - 1: the smallest mask that covers the
// bound, redrawn while the value is too large.
inline std::uint64_t drawBelow(std::mt19937_64& random, std::uint64_t bound) {
    const std::uint64_t mask = bound <= 1 ? 0 : std::bit_ceil(bound) - 1;
    for (;;) {
        const std::uint64_t value = random() & mask;
        if (value < bound) {
            return value;
        }
    }
}

// Fisher-Yates from the back; std::shuffle's algorithm is left to each
// standard library, and so would be the lists.
template <class T>
void shuffleBySeed(std::vector<T>& items, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (std::size_t i = items.size(); i > 1; --i) {
        std::swap(items[i - 1], items[drawBelow(random, i)]);
    }
}

}  // namespace coarsen::orders
