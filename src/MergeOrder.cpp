#include "MergeOrder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <tuple>

#include <tbb/enumerable_thread_specific.h>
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

// A neighbour as the rated orders see it: the weight of the pair's entry,
// and whether that entry starts at the vertex whose row holds it.
struct Choice {
    Graph::Index neighbor;
    std::uint32_t fromVertex;
    double weight;
};

// Every vertex's choices sorted by the neighbour's id, so that every sum and
// every scan over them is the same whatever the store's layout; and the
// weighted degree, over the edges of positive finite weight.
struct Neighborhoods {
    std::vector<std::size_t> offset;
    std::vector<Choice> rows;
    std::vector<double> degree;
};

bool rated(double weight) {
    return weight > 0.0 && std::isfinite(weight);
}

Neighborhoods neighborhoodsOf(const Graph& graph) {
    Neighborhoods result;
    result.rows = gatherRows<Choice>(
        graph, result.offset,
        [&graph](Graph::Index u, const Graph::Neighbor& entry) { return isCandidate(graph, u, entry); },
        [&graph](Graph::Index u, const Graph::Neighbor& entry) {
            const Candidate candidate = *orient(graph, u, entry);
            return Choice{entry.neighbor, candidate.first == u ? 1U : 0U, candidate.weight};
        },
        [&graph](auto first, auto last) {
            std::sort(first, last, [&graph](const Choice& a, const Choice& b) {
                return graph.idOf(a.neighbor) < graph.idOf(b.neighbor);
            });
        });
    const std::size_t numIndices = graph.getNumOfIndices();
    result.degree.assign(numIndices, 0.0);
    parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t u = begin; u != end; ++u) {
            double sum = 0.0;
            for (std::size_t k = result.offset[u]; k < result.offset[u + 1]; ++k) {
                if (rated(result.rows[k].weight)) {
                    sum += result.rows[k].weight;
                }
            }
            result.degree[u] = sum;
        }
    });
    return result;
}

std::uint64_t mixBits(std::uint64_t x) {
    // splitmix64's finalizer.
    x ^= x >> 30U;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27U;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31U;
    return x;
}

// The same for both orders of a pair.
std::uint64_t pairHash(std::uint64_t seed, int a, int b) {
    const auto low = static_cast<std::uint32_t>(std::min(a, b));
    const auto high = static_cast<std::uint32_t>(std::max(a, b));
    return mixBits(mixBits(seed) ^ ((std::uint64_t{high} << 32U) | low));
}

double rate(Rating rating, double w, double cu, double cv, double du, double dv) {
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

bool better(const PairKey& a, const PairKey& b) {
    if (a.isRated != b.isRated) {
        return a.isRated;
    }
    if (heavier(a.value, b.value) || heavier(b.value, a.value)) {
        return heavier(a.value, b.value);
    }
    return std::tie(a.hash, a.low, a.high) > std::tie(b.hash, b.low, b.high);
}

double weightOf(std::span<const std::int64_t> weights, Graph::Index u) {
    return weights.empty() ? 1.0 : static_cast<double>(weights[u]);
}

bool bounded(double maxCluster) {
    return maxCluster > 0.0 && std::isfinite(maxCluster);
}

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
    for (const MergeOrder order :
         {MergeOrder::heavy, MergeOrder::random, MergeOrder::matching, MergeOrder::clusters}) {
        if (text == mergeOrderName(order)) {
            return order;
        }
    }
    return std::nullopt;
}

std::optional<Rating> parseRating(std::string_view text) {
    for (const Rating rating : {Rating::heavy, Rating::expansion2, Rating::innerOuter, Rating::graclus}) {
        if (text == ratingName(rating)) {
            return rating;
        }
    }
    return std::nullopt;
}

const char* ratingName(Rating rating) {
    switch (rating) {
        case Rating::heavy:
            return "heavy";
        case Rating::expansion2:
            return "expansion2";
        case Rating::innerOuter:
            return "inner-outer";
        case Rating::graclus:
            return "graclus";
    }
    return "";
}

const char* mergeOrderName(MergeOrder order) {
    switch (order) {
        case MergeOrder::heavy:
            return "heavy";
        case MergeOrder::random:
            return "random";
        case MergeOrder::matching:
            return "matching";
        case MergeOrder::clusters:
            return "clusters";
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

namespace {
constexpr int kMatchingRounds = 32;
}  // namespace

std::vector<MergeEntry> ratedMatching(const Graph& graph, std::span<const std::int64_t> weights,
                                      Rating rating, double maxCluster, std::uint64_t seed) {
    const Neighborhoods near = neighborhoodsOf(graph);
    const std::size_t numIndices = graph.getNumOfIndices();
    const bool hasBound = bounded(maxCluster);
    const auto keyOf = [&](Graph::Index u, const Choice& choice) {
        const Graph::Index v = choice.neighbor;
        PairKey key;
        key.isRated = rated(choice.weight);
        key.value = key.isRated ? rate(rating, choice.weight, weightOf(weights, u), weightOf(weights, v),
                                       near.degree[u], near.degree[v])
                                : choice.weight;
        key.low = std::min(graph.idOf(u), graph.idOf(v));
        key.high = std::max(graph.idOf(u), graph.idOf(v));
        key.hash = pairHash(seed, key.low, key.high);
        return key;
    };
    std::vector<Graph::Index> partner(numIndices, Graph::kNoIndex);
    std::vector<Graph::Index> wish(numIndices, Graph::kNoIndex);
    // u's best neighbour still free, kNoIndex for none.
    const auto bestFree = [&](Graph::Index u) {
        PairKey best;
        Graph::Index chosen = Graph::kNoIndex;
        for (std::size_t k = near.offset[u]; k < near.offset[std::size_t{u} + 1]; ++k) {
            const Choice& choice = near.rows[k];
            const Graph::Index v = choice.neighbor;
            if (partner[v] != Graph::kNoIndex ||
                (hasBound && weightOf(weights, u) + weightOf(weights, v) > maxCluster)) {
                continue;
            }
            const PairKey key = keyOf(u, choice);
            if (chosen == Graph::kNoIndex || better(key, best)) {
                best = key;
                chosen = v;
            }
        }
        return chosen;
    };
    // The vertices that may still be matched: one without a free neighbour
    // never gets one again.
    std::vector<Graph::Index> active = vertexIndices(graph);
    for (int round = 0; round < kMatchingRounds && !active.empty(); ++round) {
        parallelFor(active.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k != end; ++k) {
                wish[active[k]] = bestFree(active[k]);
            }
        });
        // Both ends of a pair that wish for each other write the same pair.
        parallelFor(active.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k != end; ++k) {
                const Graph::Index u = active[k];
                const Graph::Index v = wish[u];
                if (v != Graph::kNoIndex && wish[v] == u) {
                    partner[u] = v;
                }
            }
        });
        std::erase_if(active, [&](Graph::Index u) {
            const bool done = partner[u] != Graph::kNoIndex || wish[u] == Graph::kNoIndex;
            wish[u] = Graph::kNoIndex;
            return done;
        });
    }
    // Chains of ever heavier edges match one pair a round: what is left after
    // the rounds is matched greedily, by id.
    std::sort(active.begin(), active.end(),
              [&graph](Graph::Index a, Graph::Index b) { return graph.idOf(a) < graph.idOf(b); });
    for (const Graph::Index u : active) {
        if (partner[u] == Graph::kNoIndex) {
            if (const Graph::Index v = bestFree(u); v != Graph::kNoIndex) {
                partner[u] = v;
                partner[v] = u;
            }
        }
    }
    // Each pair once, from its end of smaller id, best pair first.
    struct Pair {
        PairKey key;
        MergeEntry entry;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < numIndices; ++i) {
        const auto u = static_cast<Graph::Index>(i);
        const Graph::Index v = partner[i];
        if (v == Graph::kNoIndex || graph.idOf(v) < graph.idOf(u)) {
            continue;
        }
        for (std::size_t k = near.offset[i]; k < near.offset[i + 1]; ++k) {
            const Choice& choice = near.rows[k];
            if (choice.neighbor == v) {
                pairs.push_back(
                    Pair{keyOf(u, choice), choice.fromVertex != 0 ? MergeEntry{u, v} : MergeEntry{v, u}});
                break;
            }
        }
    }
    sortAll(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return better(a.key, b.key); });
    std::vector<MergeEntry> entries(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        entries[k] = pairs[k].entry;
    }
    return entries;
}

std::vector<MergeEntry> heavyEdgeMatching(const Graph& graph, std::uint64_t seed) {
    return ratedMatching(graph, {}, Rating::heavy, 0.0, seed);
}

namespace {

// Rounds and turns of the label propagation: each round visits every vertex
// once, a turn of them at a time, each turn seeing the moves of the turns
// before it. More turns move fewer vertices on stale labels at once.
constexpr int kClusterRounds = 5;
constexpr std::uint64_t kTurns = 8;

struct Move {
    Graph::Index vertex;
    Graph::Index cluster;
    double rating;
    std::uint64_t hash;
};

}  // namespace

std::vector<MergeEntry> labelPropagationClusters(const Graph& graph, std::span<const std::int64_t> weights,
                                                 Rating rating, double maxCluster, std::uint64_t seed) {
    const Neighborhoods near = neighborhoodsOf(graph);
    const std::size_t numIndices = graph.getNumOfIndices();
    const bool hasBound = bounded(maxCluster);
    std::vector<Graph::Index> label(numIndices);
    std::vector<double> clusterWeight(numIndices);
    std::vector<double> clusterDegree(numIndices);
    for (std::size_t u = 0; u < numIndices; ++u) {
        label[u] = static_cast<Graph::Index>(u);
        clusterWeight[u] = weightOf(weights, static_cast<Graph::Index>(u));
        clusterDegree[u] = near.degree[u];
    }
    // The vertices of each turn, by index: a vertex's turn in a round is
    // drawn from its id.
    std::vector<Graph::Index> byTurn(numIndices);
    std::vector<std::size_t> turnStart(kTurns + 1);
    std::vector<std::uint8_t> turnOf(numIndices);
    std::vector<Move> wanted(numIndices);
    // Each thread sums the weights to the clusters around a vertex in a
    // table over all indices, cleared by the list of those it touched.
    struct Scratch {
        std::vector<double> sum;
        std::vector<Graph::Index> touched;
    };
    tbb::enumerable_thread_specific<Scratch> scratch;
    std::vector<Move> moves;
    for (int round = 0; round < kClusterRounds; ++round) {
        long long moved = 0;
        const std::uint64_t roundSeed =
            mixBits(seed + static_cast<std::uint64_t>(round) * 0x9e3779b97f4a7c15ULL);
        std::fill(turnStart.begin(), turnStart.end(), 0);
        for (std::size_t i = 0; i < numIndices; ++i) {
            const auto u = static_cast<Graph::Index>(i);
            turnOf[i] = static_cast<std::uint8_t>(
                graph.isVertex(u) ? mixBits(roundSeed ^ static_cast<std::uint32_t>(graph.idOf(u))) % kTurns
                                  : kTurns);
            if (turnOf[i] < kTurns) {
                ++turnStart[turnOf[i] + 1];
            }
        }
        for (std::uint64_t turn = 0; turn < kTurns; ++turn) {
            turnStart[turn + 1] += turnStart[turn];
        }
        {
            std::vector<std::size_t> at(turnStart.begin(), turnStart.end() - 1);
            for (std::size_t i = 0; i < numIndices; ++i) {
                if (turnOf[i] < kTurns) {
                    byTurn[at[turnOf[i]]++] = static_cast<Graph::Index>(i);
                }
            }
        }
        for (std::uint64_t turn = 0; turn < kTurns; ++turn) {
            const std::size_t first = turnStart[turn];
            const std::size_t count = turnStart[turn + 1] - first;
            parallelFor(count, kVertexGrain / 4, [&](std::size_t begin, std::size_t end) {
                Scratch& local = scratch.local();
                if (local.sum.size() != numIndices) {
                    local.sum.assign(numIndices, 0.0);
                }
                for (std::size_t k = begin; k != end; ++k) {
                    const Graph::Index u = byTurn[first + k];
                    const std::size_t i = u;
                    wanted[k].cluster = Graph::kNoIndex;
                    local.touched.clear();
                    for (std::size_t k = near.offset[i]; k < near.offset[i + 1]; ++k) {
                        const Choice& choice = near.rows[k];
                        if (!rated(choice.weight)) {
                            continue;
                        }
                        const Graph::Index cluster = label[choice.neighbor];
                        if (local.sum[cluster] == 0.0) {
                            local.touched.push_back(cluster);
                        }
                        local.sum[cluster] += choice.weight;
                    }
                    const Graph::Index own = label[i];
                    const double cu = weightOf(weights, u);
                    const double du = near.degree[i];
                    double stay = 0.0;
                    Move best{u, Graph::kNoIndex, 0.0, 0};
                    for (const Graph::Index cluster : local.touched) {
                        const double w = local.sum[cluster];
                        local.sum[cluster] = 0.0;
                        const bool isOwn = cluster == own;
                        const double cv = clusterWeight[cluster] - (isOwn ? cu : 0.0);
                        const double dv = clusterDegree[cluster] - (isOwn ? du : 0.0);
                        const double value = rate(rating, w, cu, cv, du, dv);
                        if (isOwn) {
                            stay = value;
                            continue;
                        }
                        if (hasBound && clusterWeight[cluster] + cu > maxCluster) {
                            continue;
                        }
                        const std::uint64_t hash = pairHash(roundSeed, graph.idOf(u), graph.idOf(cluster));
                        if (best.cluster == Graph::kNoIndex || value > best.rating ||
                            (value == best.rating && hash > best.hash)) {
                            best = Move{u, cluster, value, hash};
                        }
                    }
                    if (best.cluster != Graph::kNoIndex && best.rating > stay) {
                        wanted[k] = best;
                    }
                }
            });
            moves.clear();
            for (std::size_t k = 0; k < count; ++k) {
                if (wanted[k].cluster != Graph::kNoIndex) {
                    moves.push_back(wanted[k]);
                }
            }
            // Per cluster, the best joins first, as many as fit. Weights that
            // leave in this turn are not counted, so no cluster ever goes
            // beyond the bound.
            sortAll(moves.begin(), moves.end(), [&graph](const Move& a, const Move& b) {
                if (a.cluster != b.cluster) {
                    return graph.idOf(a.cluster) < graph.idOf(b.cluster);
                }
                if (a.rating != b.rating) {
                    return a.rating > b.rating;
                }
                return std::pair(a.hash, graph.idOf(a.vertex)) > std::pair(b.hash, graph.idOf(b.vertex));
            });
            std::size_t kept = 0;
            double joined = 0.0;
            for (std::size_t k = 0; k < moves.size(); ++k) {
                if (k == 0 || moves[k].cluster != moves[k - 1].cluster) {
                    joined = 0.0;
                }
                const double cu = weightOf(weights, moves[k].vertex);
                if (hasBound && clusterWeight[moves[k].cluster] + joined + cu > maxCluster) {
                    continue;
                }
                joined += cu;
                moves[kept++] = moves[k];
            }
            moves.resize(kept);
            for (const Move& move : moves) {
                const Graph::Index u = move.vertex;
                const double cu = weightOf(weights, u);
                clusterWeight[label[u]] -= cu;
                clusterDegree[label[u]] -= near.degree[u];
                label[u] = move.cluster;
                clusterWeight[move.cluster] += cu;
                clusterDegree[move.cluster] += near.degree[u];
            }
            moved += static_cast<long long>(moves.size());
        }
        if (moved == 0) {
            break;
        }
    }

    // The members of each cluster by id, the cluster keyed by its label's id.
    std::vector<Graph::Index> members = vertexIndices(graph);
    sortAll(members.begin(), members.end(), [&graph, &label](Graph::Index a, Graph::Index b) {
        return std::pair(graph.idOf(label[a]), graph.idOf(a)) <
               std::pair(graph.idOf(label[b]), graph.idOf(b));
    });
    std::vector<std::size_t> groupStart;
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (k == 0 || label[members[k]] != label[members[k - 1]]) {
            groupStart.push_back(k);
        }
    }
    groupStart.push_back(members.size());
    const std::size_t groups = groupStart.size() - 1;
    // A group of s members has at most s - 1 spanning edges: its slots are
    // those of its members but the first.
    struct Spanning {
        MergeEntry entry;
        std::size_t position;  // the entry's place in its cluster's list
        std::uint64_t hash;    // the cluster's place among the others
    };
    std::vector<Spanning> spanning(members.size(), Spanning{{Graph::kNoIndex, Graph::kNoIndex}, 0, 0});
    std::vector<std::uint8_t> reached(numIndices, 0);
    parallelFor(groups, 64, [&](std::size_t begin, std::size_t end) {
        std::vector<Graph::Index> queue;
        for (std::size_t g = begin; g != end; ++g) {
            const std::size_t first = groupStart[g];
            const std::size_t last = groupStart[g + 1];
            const Graph::Index cluster = label[members[first]];
            const std::uint64_t hash = mixBits(seed ^ static_cast<std::uint32_t>(graph.idOf(members[first])));
            std::size_t slot = first + 1;
            std::size_t position = 0;
            for (std::size_t m = first; m < last; ++m) {
                const Graph::Index root = members[m];
                if (reached[root] != 0) {
                    continue;
                }
                reached[root] = 1;
                queue.assign(1, root);
                for (std::size_t head = 0; head < queue.size(); ++head) {
                    const Graph::Index x = queue[head];
                    for (std::size_t k = near.offset[x]; k < near.offset[std::size_t{x} + 1]; ++k) {
                        const Choice& choice = near.rows[k];
                        const Graph::Index v = choice.neighbor;
                        if (label[v] != cluster || reached[v] != 0 || !rated(choice.weight)) {
                            continue;
                        }
                        reached[v] = 1;
                        queue.push_back(v);
                        spanning[slot++] = Spanning{
                            choice.fromVertex != 0 ? MergeEntry{x, v} : MergeEntry{v, x}, position++, hash};
                    }
                }
            }
        }
    });
    std::erase_if(spanning, [](const Spanning& s) { return s.entry.first == Graph::kNoIndex; });
    sortAll(spanning.begin(), spanning.end(), [&graph](const Spanning& a, const Spanning& b) {
        return std::tuple(a.position, a.hash, graph.idOf(a.entry.first), graph.idOf(a.entry.second)) <
               std::tuple(b.position, b.hash, graph.idOf(b.entry.first), graph.idOf(b.entry.second));
    });
    std::vector<MergeEntry> entries(spanning.size());
    for (std::size_t k = 0; k < spanning.size(); ++k) {
        entries[k] = spanning[k].entry;
    }
    return entries;
}
std::vector<MergeEntry> makeMergeList(const Graph& graph, const OrderSettings& settings,
                                      std::span<const std::int64_t> weights) {
    switch (settings.order) {
        case MergeOrder::heavy:
            return heavyFirstList(graph);
        case MergeOrder::random:
            return randomList(graph, settings.seed);
        case MergeOrder::matching:
            return ratedMatching(graph, weights, settings.rating, settings.maxCluster, settings.seed);
        case MergeOrder::clusters:
            return labelPropagationClusters(graph, weights, settings.rating, settings.maxCluster,
                                            settings.seed);
    }
    return {};
}

std::vector<MergeEntry> makeMergeList(const Graph& graph, MergeOrder order, std::uint64_t seed) {
    OrderSettings settings;
    settings.order = order;
    settings.rating = order == MergeOrder::matching ? Rating::heavy : settings.rating;
    settings.seed = seed;
    return makeMergeList(graph, settings);
}

double defaultMaxCluster(long long inputVertices, int levels, long long until) {
    const auto total = static_cast<double>(inputVertices);
    const double target = std::max(static_cast<double>(until), std::ldexp(total, -levels));
    return target > 0.0 ? std::max(1.5 * total / target, 2.0) : 2.0;
}

OrderSettings hierarchyOrderSettings(MergeOrder order, Rating rating, std::uint64_t seed, double maxCluster,
                                     long long inputVertices, int levels, long long until) {
    OrderSettings settings;
    settings.order = order;
    settings.rating = rating;
    settings.seed = seed;
    settings.maxCluster = maxCluster > 0.0 ? maxCluster : defaultMaxCluster(inputVertices, levels, until);
    return settings;
}

}  // namespace coarsen
