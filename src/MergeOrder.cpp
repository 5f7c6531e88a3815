#include "MergeOrder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <tuple>

#include <tbb/parallel_sort.h>

#include "ClusterMap.h"
#include "Threads.h"

namespace coarsen {

namespace {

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
bool heavier(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return !std::isnan(a) && std::isnan(b);
    }
    return a > b;
}

bool heavierFirst(const Candidate& a, const Candidate& b) {
    if (heavier(a.weight, b.weight)) {
        return true;
    }
    if (heavier(b.weight, a.weight)) {
        return false;
    }
    return std::tie(a.firstId, a.secondId) < std::tie(b.firstId, b.secondId);
}

bool byIds(const Candidate& a, const Candidate& b) {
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

// The pair u, n as an entry the contraction accepts: from the smaller id when
// that direction has a weight. Nothing when neither direction has one.
std::optional<Candidate> orient(const Graph& graph, Graph::Index u, const Graph::Neighbor& entry) {
    const int uId = graph.idOf(u);
    const int nId = graph.idOf(entry.neighbor);
    const bool uFirst = uId < nId;
    const double fromSmaller = uFirst ? entry.toNeighbor : entry.fromNeighbor;
    const double fromLarger = uFirst ? entry.fromNeighbor : entry.toNeighbor;
    const Graph::Index smaller = uFirst ? u : entry.neighbor;
    const Graph::Index larger = uFirst ? entry.neighbor : u;
    if (fromSmaller != 0.0) {
        return Candidate{smaller, larger, std::min(uId, nId), std::max(uId, nId), fromSmaller};
    }
    if (fromLarger != 0.0) {
        return Candidate{larger, smaller, std::max(uId, nId), std::min(uId, nId), fromLarger};
    }
    return std::nullopt;
}

// Whether u's entry for neighbour is an edge to match or list: another
// vertex, reached in either direction.
bool isCandidate(const Graph& graph, Graph::Index u, const Graph::Neighbor& entry) {
    return entry.neighbor != u && graph.isVertex(entry.neighbor) &&
           (entry.toNeighbor != 0.0 || entry.fromNeighbor != 0.0);
}

// Rows of make(u, entry) for every entry of every vertex u that keep(u,
// entry) holds, in index order, u's rows from offset[u] to offset[u + 1].
// Counted per vertex, then filled at the offsets of a prefix sum, so the
// result does not depend on how the vertices were split; finish(first, last)
// then works on one vertex's rows alone.
template <class Row, class Keep, class Make, class Finish>
std::vector<Row> gatherRows(const Graph& graph, std::vector<std::size_t>& offset, const Keep& keep,
                            const Make& make, const Finish& finish) {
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
    std::vector<Row> rows(offset[numIndices]);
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
std::vector<Candidate> collectEdges(const Graph& graph) {
    std::vector<std::size_t> offset;
    return gatherRows<Candidate>(
        graph, offset,
        [&graph](Graph::Index u, const Graph::Neighbor& entry) {
            return isCandidate(graph, u, entry) && graph.idOf(u) < graph.idOf(entry.neighbor);
        },
        [&graph](Graph::Index u, const Graph::Neighbor& entry) { return *orient(graph, u, entry); },
        [](auto, auto) {});
}

// A neighbour as a matching weighs it: the weight of the pair's entry, and
// whether that entry starts at the vertex whose row holds it.
struct Choice {
    Graph::Index neighbor;
    std::uint32_t fromVertex;
    double weight;
};

std::vector<MergeEntry> entriesOf(const std::vector<Candidate>& edges) {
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
std::uint64_t drawBelow(std::mt19937_64& random, std::uint64_t bound) {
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

}  // namespace

std::optional<MergeOrder> parseMergeOrder(std::string_view text) {
    for (const MergeOrder order : {MergeOrder::heavy, MergeOrder::random, MergeOrder::matching}) {
        if (text == mergeOrderName(order)) {
            return order;
        }
    }
    return std::nullopt;
}

const char* mergeOrderName(MergeOrder order) {
    switch (order) {
        case MergeOrder::heavy:
            return "heavy";
        case MergeOrder::random:
            return "random";
        case MergeOrder::matching:
            return "matching";
    }
    return "";
}

std::vector<MergeEntry> heavyFirstList(const Graph& graph) {
    std::vector<Candidate> edges = collectEdges(graph);
    sortAll(edges.begin(), edges.end(), heavierFirst);
    return entriesOf(edges);
}

std::vector<MergeEntry> randomList(const Graph& graph, std::uint64_t seed) {
    std::vector<Candidate> edges = collectEdges(graph);
    sortAll(edges.begin(), edges.end(), byIds);
    shuffleBySeed(edges, seed);
    return entriesOf(edges);
}

std::vector<MergeEntry> heavyEdgeMatching(const Graph& graph, std::uint64_t seed) {
    std::vector<Graph::Index> order = vertexIndices(graph);
    sortAll(order.begin(), order.end(),
            [&graph](Graph::Index a, Graph::Index b) { return graph.idOf(a) < graph.idOf(b); });
    shuffleBySeed(order, seed);

    // Each vertex's candidates, best first, made in parallel: the greedy pass
    // that must stay in order then reads one short row per vertex instead of
    // the store's lists and the counterparts behind them.
    const std::size_t numIndices = graph.getNumOfIndices();
    std::vector<std::size_t> offset;
    const std::vector<Choice> rows = gatherRows<Choice>(
        graph, offset,
        [&graph](Graph::Index u, const Graph::Neighbor& entry) { return isCandidate(graph, u, entry); },
        [&graph](Graph::Index u, const Graph::Neighbor& entry) {
            const Candidate candidate = *orient(graph, u, entry);
            return Choice{entry.neighbor, candidate.first == u ? 1U : 0U, candidate.weight};
        },
        // The heavier pair first, the smaller neighbour id among equals.
        [&graph](auto first, auto last) {
            std::sort(first, last, [&graph](const Choice& a, const Choice& b) {
                if (heavier(a.weight, b.weight) || heavier(b.weight, a.weight)) {
                    return heavier(a.weight, b.weight);
                }
                return graph.idOf(a.neighbor) < graph.idOf(b.neighbor);
            });
        });

    std::vector<std::uint8_t> matched(numIndices, 0);
    std::vector<MergeEntry> entries;
    entries.reserve(order.size() / 2);
    for (const Graph::Index u : order) {
        if (matched[u] != 0) {
            continue;
        }
        for (std::size_t k = offset[u]; k < offset[std::size_t{u} + 1]; ++k) {
            const Choice& choice = rows[k];
            if (matched[choice.neighbor] == 0) {
                matched[u] = 1;
                matched[choice.neighbor] = 1;
                entries.push_back(choice.fromVertex != 0 ? MergeEntry{u, choice.neighbor}
                                                         : MergeEntry{choice.neighbor, u});
                break;
            }
        }
    }
    return entries;
}

std::vector<MergeEntry> makeMergeList(const Graph& graph, MergeOrder order, std::uint64_t seed) {
    switch (order) {
        case MergeOrder::heavy:
            return heavyFirstList(graph);
        case MergeOrder::random:
            return randomList(graph, seed);
        case MergeOrder::matching:
            return heavyEdgeMatching(graph, seed);
    }
    return {};
}

}  // namespace coarsen
