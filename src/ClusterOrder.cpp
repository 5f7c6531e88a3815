#include "MergeOrder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <utility>

#include <tbb/enumerable_thread_specific.h>

#include "ClusterMap.h"
#include "MergeOrderSupport.h"

namespace coarsen {

using namespace orders;  // NOLINT(google-build-using-namespace): the orders' shared helpers

namespace {

// Rounds and turns of the label propagation: each round visits every vertex
// once, a turn of them at a time, each turn seeing the moves of the turns
// before it. More turns move fewer vertices on stale labels at once. A round
// that moves fewer than one vertex in kLastRoundMoves ends them.
constexpr int kClusterRounds = 5;
constexpr std::uint64_t kTurns = 8;
constexpr long long kLastRoundMoves = 10;
// A vertex with at most half this many rated neighbours sums them in a hash
// table of its own, which stays in the cache; a longer list in a table over
// all indices. So does every vertex of a graph of at most kDenseIndices
// indices, whose table stays in the cache too and needs no probing.
constexpr std::size_t kSmallTable = 1024;
constexpr std::size_t kDenseIndices = std::size_t{1} << 17;
constexpr std::size_t kRowsAhead = 4;
// Rows of the neighbourhoods that pay for a task.
constexpr std::size_t kRowGrain = std::size_t{1} << 14;

struct Move {
    Graph::Index vertex;
    Graph::Index cluster;
    double rating;
    std::uint64_t hash;
};

// A turn with at least this many moves applies them on several threads.
constexpr std::size_t kSpreadMoves = 1024;
constexpr std::uint32_t kNoJoins = UINT32_MAX;
constexpr std::size_t kMoveBlock = std::size_t{1} << 13;

// The wanted moves of a turn, in its order.
void collectMoves(const std::vector<Move>& wanted, std::size_t count, std::vector<Move>& moves) {
    const std::size_t blocks = (count + kMoveBlock - 1) / kMoveBlock;
    std::vector<std::size_t> at(blocks + 1, 0);
    parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b != end; ++b) {
            std::size_t found = 0;
            for (std::size_t k = b * kMoveBlock; k < std::min(count, (b + 1) * kMoveBlock); ++k) {
                found += wanted[k].cluster != Graph::kNoIndex ? 1 : 0;
            }
            at[b + 1] = found;
        }
    });
    for (std::size_t b = 0; b < blocks; ++b) {
        at[b + 1] += at[b];
    }
    moves.resize(at[blocks]);
    parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b != end; ++b) {
            std::size_t next = at[b];
            for (std::size_t k = b * kMoveBlock; k < std::min(count, (b + 1) * kMoveBlock); ++k) {
                if (wanted[k].cluster != Graph::kNoIndex) {
                    moves[next++] = wanted[k];
                }
            }
        }
    });
}

// run(begin, end) for each maximal run of items 0 .. count - 1 with one
// key(k), on several threads: each run by the task its first item falls to.
template <class Key, class Run>
void forEachRun(std::size_t count, const Key& key, const Run& run) {
    parallelFor(count, kVertexGrain, [&](std::size_t begin, std::size_t end) {
        std::size_t k = begin;
        while (k < end && k > 0 && key(k) == key(k - 1)) {
            ++k;
        }
        while (k < end) {
            std::size_t last = k + 1;
            while (last < count && key(last) == key(k)) {
                ++last;
            }
            run(k, last);
            k = last;
        }
    });
}

}  // namespace

std::vector<MergeEntry> labelPropagationClusters(const Graph& graph, std::span<const std::int64_t> weights,
                                                 Rating rating, double maxCluster, std::uint64_t seed) {
    return labelPropagationClusters(graph, weights, rating, maxCluster, seed, kDenseIndices);
}

std::vector<MergeEntry> labelPropagationClusters(const Graph& graph, std::span<const std::int64_t> weights,
                                                 Rating rating, double maxCluster, std::uint64_t seed,
                                                 std::size_t denseIndices) {
    const Neighborhoods near = neighborhoodsOf(graph);
    const std::size_t numIndices = graph.getNumOfIndices();
    const bool hasBound = bounded(maxCluster);
    const auto idLess = [&graph, byIndex = near.idsByIndex](Graph::Index a, Graph::Index b) {
        return byIndex ? a < b : graph.idOf(a) < graph.idOf(b);
    };
    LargeVector<Graph::Index> label(numIndices);
    // A cluster's weight and weighted degree side by side: a vertex's rating
    // of a neighbouring cluster reads both.
    struct Totals {
        double weight;
        double degree;
    };
    LargeVector<Totals> totals(numIndices);
    for (std::size_t u = 0; u < numIndices; ++u) {
        label[u] = static_cast<Graph::Index>(u);
        totals[u] = Totals{weightOf(weights, static_cast<Graph::Index>(u)), near.degree[u]};
    }
    // The vertices of each turn, by index: a vertex's turn in a round is
    // drawn from its id.
    std::vector<Graph::Index> byTurn(numIndices);
    std::vector<std::size_t> turnStart(kTurns + 1);
    std::vector<std::uint8_t> turnOf(numIndices);
    std::vector<Move> wanted(numIndices);
    // Each thread sums the weights to the clusters around a vertex, in the
    // order the clusters are first met: a small hash table for a short list,
    // a table over all indices for a long one, both holding the cluster's
    // place among those met.
    struct Scratch {
        std::vector<std::uint32_t> place;  // by index, 1 + the place; 0: not met
        std::vector<Graph::Index> smallKey;
        std::vector<std::uint32_t> smallPlace;
        std::vector<Graph::Index> touched;
        std::vector<double> sum;  // by place
        // The clusters of a vertex's rows and the totals of those met, read
        // in loops of their own: loads that no branch waits for overlap.
        std::vector<Graph::Index> clusterOf;
        std::vector<Totals> met;
    };
    tbb::enumerable_thread_specific<Scratch> scratch;
    const bool denseFits = numIndices <= denseIndices;
    // Vertices a task of a turn takes, by their rows: a coarse level has few
    // vertices with long lists, and its turns still split among threads.
    const std::size_t meanRows = near.rows.size() / std::max<std::size_t>(1, graph.getNumOfVertices());
    const std::size_t turnGrain =
        std::clamp<std::size_t>(kRowGrain / std::max<std::size_t>(1, meanRows), 1, kVertexGrain / 4);
    std::vector<Move> moves;
    // For the moves of a turn on several threads: which ones fit, the
    // clusters they leave, where each cluster's joins start (by index), and
    // whether a cluster's joins were added among its leaves.
    std::vector<std::uint8_t> keep;
    std::vector<std::uint64_t> leaving;
    LargeVector<std::uint32_t> joinsAt;
    std::vector<std::uint8_t> joinedEarly;
    if (currentThreadCount() > 1) {
        joinsAt.assign(numIndices, kNoJoins);
    }
    for (int round = 0; round < kClusterRounds; ++round) {
        long long moved = 0;
        const std::uint64_t roundSeed =
            mixBits(seed + static_cast<std::uint64_t>(round) * 0x9e3779b97f4a7c15ULL);
        parallelFor(numIndices, kVertexGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i != end; ++i) {
                const auto u = static_cast<Graph::Index>(i);
                turnOf[i] = static_cast<std::uint8_t>(
                    graph.isVertex(u)
                        ? mixBits(roundSeed ^ static_cast<std::uint32_t>(graph.idOf(u))) % kTurns
                        : kTurns);
            }
        });
        std::fill(turnStart.begin(), turnStart.end(), 0);
        for (std::size_t i = 0; i < numIndices; ++i) {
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
            parallelFor(count, turnGrain, [&](std::size_t begin, std::size_t end) {
                Scratch& local = scratch.local();
                for (std::size_t k = begin; k != end; ++k) {
                    const Graph::Index u = byTurn[first + k];
                    const std::size_t i = u;
                    // A turn skips most vertices: the rows of the ones to come
                    // are fetched ahead, the hardware cannot guess them.
                    if (k + kRowsAhead < end) {
                        const Choice* ahead = near.rows.data() + near.offset[byTurn[first + k + kRowsAhead]];
                        __builtin_prefetch(ahead);
                        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64);
                    }
                    wanted[k].cluster = Graph::kNoIndex;
                    const std::size_t rowBegin = near.offset[i];
                    const std::size_t rowEnd = near.offset[i + 1];
                    const std::size_t rows = rowEnd - rowBegin;
                    local.clusterOf.resize(rows);
                    for (std::size_t r = 0; r < rows; ++r) {
                        local.clusterOf[r] = label[near.rows[rowBegin + r].neighbor()];
                    }
                    // A cluster met for the first time takes the next place,
                    // whose sum is still zero; written without a branch on
                    // whether it is new, which no predictor guesses.
                    local.touched.resize(rows + 1);
                    local.sum.assign(rows + 1, 0.0);
                    Graph::Index* const touched = local.touched.data();
                    double* const sum = local.sum.data();
                    std::uint32_t met = 0;
                    if (rows <= kSmallTable / 2 && !denseFits) {
                        const std::size_t capacity = std::max<std::size_t>(16, std::bit_ceil(2 * rows));
                        const int shift = 32 - std::countr_zero(capacity);
                        local.smallKey.assign(capacity, Graph::kNoIndex);
                        local.smallPlace.resize(capacity);
                        for (std::size_t r = rowBegin; r < rowEnd; ++r) {
                            const Choice& choice = near.rows[r];
                            if (!rated(choice.weight())) {
                                continue;
                            }
                            const Graph::Index cluster = local.clusterOf[r - rowBegin];
                            std::size_t slot = (cluster * 0x9e3779b1U) >> shift;
                            while (local.smallKey[slot] != cluster &&
                                   local.smallKey[slot] != Graph::kNoIndex) {
                                slot = (slot + 1) & (capacity - 1);
                            }
                            const bool isNew = local.smallKey[slot] == Graph::kNoIndex;
                            local.smallKey[slot] = cluster;
                            const std::uint32_t at = isNew ? met : local.smallPlace[slot];
                            local.smallPlace[slot] = at;
                            touched[met] = cluster;
                            met += isNew ? 1 : 0;
                            sum[at] += choice.weight();
                        }
                    } else {
                        if (local.place.size() != numIndices) {
                            local.place.assign(numIndices, 0);
                        }
                        for (std::size_t r = rowBegin; r < rowEnd; ++r) {
                            const Choice& choice = near.rows[r];
                            if (!rated(choice.weight())) {
                                continue;
                            }
                            const Graph::Index cluster = local.clusterOf[r - rowBegin];
                            const std::uint32_t known = local.place[cluster];
                            const std::uint32_t at = known == 0 ? met : known - 1;
                            local.place[cluster] = at + 1;
                            touched[met] = cluster;
                            met += known == 0 ? 1 : 0;
                            sum[at] += choice.weight();
                        }
                        for (std::uint32_t p = 0; p < met; ++p) {
                            local.place[touched[p]] = 0;
                        }
                    }
                    local.touched.resize(met);
                    local.sum.resize(met);
                    const Graph::Index own = label[i];
                    const double cu = weightOf(weights, u);
                    const double du = near.degree[i];
                    const int uId = graph.idOf(u);
                    double stay = 0.0;
                    Move best{u, Graph::kNoIndex, 0.0, 0};
                    // The tie-break's hash only when a tie asks for it.
                    bool bestHashed = false;
                    local.met.resize(local.touched.size());
                    for (std::size_t p = 0; p < local.touched.size(); ++p) {
                        local.met[p] = totals[local.touched[p]];
                    }
                    for (std::size_t p = 0; p < local.touched.size(); ++p) {
                        const Graph::Index cluster = local.touched[p];
                        const double w = local.sum[p];
                        const bool isOwn = cluster == own;
                        const Totals total = local.met[p];
                        const double cv = total.weight - (isOwn ? cu : 0.0);
                        const double dv = total.degree - (isOwn ? du : 0.0);
                        const double value = rate(rating, w, cu, cv, du, dv);
                        if (isOwn) {
                            stay = value;
                            continue;
                        }
                        if (hasBound && total.weight + cu > maxCluster) {
                            continue;
                        }
                        if (best.cluster == Graph::kNoIndex || value > best.rating) {
                            best = Move{u, cluster, value, 0};
                            bestHashed = false;
                        } else if (value == best.rating) {
                            const std::uint64_t hash = pairHash(roundSeed, uId, graph.idOf(cluster));
                            if (!bestHashed) {
                                best.hash = pairHash(roundSeed, uId, graph.idOf(best.cluster));
                                bestHashed = true;
                            }
                            if (hash > best.hash) {
                                best = Move{u, cluster, value, hash};
                            }
                        }
                    }
                    if (best.cluster != Graph::kNoIndex && best.rating > stay) {
                        if (!bestHashed) {
                            best.hash = pairHash(roundSeed, uId, graph.idOf(best.cluster));
                        }
                        wanted[k] = best;
                    }
                }
            });
            collectMoves(wanted, count, moves);
            // Per cluster, the best joins first, as many as fit. Weights that
            // leave in this turn are not counted, so no cluster ever goes
            // beyond the bound.
            sortAll(moves.begin(), moves.end(), [&idLess](const Move& a, const Move& b) {
                if (a.cluster != b.cluster) {
                    return idLess(a.cluster, b.cluster);
                }
                if (a.rating != b.rating) {
                    return a.rating > b.rating;
                }
                if (a.hash != b.hash) {
                    return a.hash > b.hash;
                }
                return idLess(b.vertex, a.vertex);
            });
            const auto weightOfMove = [&](std::size_t k) { return weightOf(weights, moves[k].vertex); };
            const auto degreeOfMove = [&](std::size_t k) { return near.degree[moves[k].vertex]; };
            if (currentThreadCount() == 1 || moves.size() < kSpreadMoves) {
                std::size_t kept = 0;
                double joined = 0.0;
                for (std::size_t k = 0; k < moves.size(); ++k) {
                    if (k == 0 || moves[k].cluster != moves[k - 1].cluster) {
                        joined = 0.0;
                    }
                    const double cu = weightOfMove(k);
                    if (hasBound && totals[moves[k].cluster].weight + joined + cu > maxCluster) {
                        continue;
                    }
                    joined += cu;
                    moves[kept++] = moves[k];
                }
                moves.resize(kept);
                for (std::size_t k = 0; k < moves.size(); ++k) {
                    const Graph::Index u = moves[k].vertex;
                    const double cu = weightOfMove(k);
                    const double du = degreeOfMove(k);
                    totals[label[u]].weight -= cu;
                    totals[label[u]].degree -= du;
                    label[u] = moves[k].cluster;
                    totals[moves[k].cluster].weight += cu;
                    totals[moves[k].cluster].degree += du;
                }
            } else {
                // The same on every thread: each cluster's joins by one task,
                // and each cluster's totals changed by one task in the order
                // of the loop above, so that every sum keeps its bits.
                keep.assign(moves.size(), 0);
                forEachRun(
                    moves.size(), [&](std::size_t k) { return moves[k].cluster; },
                    [&](std::size_t begin, std::size_t end) {
                        const double before = totals[moves[begin].cluster].weight;
                        double joined = 0.0;
                        for (std::size_t k = begin; k < end; ++k) {
                            const double cu = weightOfMove(k);
                            if (!hasBound || before + joined + cu <= maxCluster) {
                                joined += cu;
                                keep[k] = 1;
                            }
                        }
                    });
                std::size_t kept = 0;
                for (std::size_t k = 0; k < moves.size(); ++k) {
                    if (keep[k] != 0) {
                        moves[kept++] = moves[k];
                    }
                }
                moves.resize(kept);
                // The clusters left, by move: a move's place is its key, and
                // a cluster's leaves come in the order of the loop.
                leaving.resize(moves.size());
                parallelFor(moves.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k != end; ++k) {
                        leaving[k] = (std::uint64_t{label[moves[k].vertex]} << 32U) | k;
                    }
                });
                sortAll(leaving.begin(), leaving.end(), std::less<>());
                forEachRun(
                    moves.size(), [&](std::size_t k) { return moves[k].cluster; },
                    [&](std::size_t begin, std::size_t /*end*/) {
                        joinsAt[moves[begin].cluster] = static_cast<std::uint32_t>(begin);
                    });
                const auto join = [&](std::size_t begin) {
                    const Graph::Index cluster = moves[begin].cluster;
                    for (std::size_t k = begin; k < moves.size() && moves[k].cluster == cluster; ++k) {
                        totals[cluster].weight += weightOfMove(k);
                        totals[cluster].degree += degreeOfMove(k);
                    }
                };
                joinedEarly.assign(moves.size(), 0);
                forEachRun(
                    leaving.size(), [&](std::size_t k) { return leaving[k] >> 32U; },
                    [&](std::size_t begin, std::size_t end) {
                        const auto cluster = static_cast<Graph::Index>(leaving[begin] >> 32U);
                        const std::uint32_t joins = joinsAt[cluster];
                        for (std::size_t k = begin; k < end; ++k) {
                            const std::size_t move = leaving[k] & 0xffffffffU;
                            if (joins != kNoJoins && joinedEarly[joins] == 0 && joins < move) {
                                join(joins);
                                joinedEarly[joins] = 1;
                            }
                            totals[cluster].weight -= weightOfMove(move);
                            totals[cluster].degree -= degreeOfMove(move);
                        }
                        if (joins != kNoJoins && joinedEarly[joins] == 0) {
                            join(joins);
                            joinedEarly[joins] = 1;
                        }
                    });
                forEachRun(
                    moves.size(), [&](std::size_t k) { return moves[k].cluster; },
                    [&](std::size_t begin, std::size_t /*end*/) {
                        if (joinedEarly[begin] == 0) {
                            join(begin);
                        }
                        joinsAt[moves[begin].cluster] = kNoJoins;
                    });
                parallelFor(moves.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k != end; ++k) {
                        label[moves[k].vertex] = moves[k].cluster;
                    }
                });
            }
            moved += static_cast<long long>(moves.size());
        }
        // A round that moves few vertices is the last: the rounds after it
        // moved a few percent more on R-MAT and uniform graphs and left as
        // many clusters.
        if (moved * kLastRoundMoves < static_cast<long long>(graph.getNumOfVertices())) {
            break;
        }
    }

    // The members of each cluster by id, the cluster keyed by its label's id.
    std::vector<Graph::Index> members = vertexIndices(graph);
    if (near.idsByIndex) {
        // Index order is id order: the pairs of indices sort as numbers.
        std::vector<std::uint64_t> keys(members.size());
        parallelFor(members.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k != end; ++k) {
                keys[k] = (std::uint64_t{label[members[k]]} << 32U) | members[k];
            }
        });
        sortAll(keys.begin(), keys.end(), std::less<>());
        parallelFor(members.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k != end; ++k) {
                members[k] = static_cast<Graph::Index>(keys[k]);
            }
        });
    } else {
        sortAll(members.begin(), members.end(), [&graph, &label](Graph::Index a, Graph::Index b) {
            return std::pair(graph.idOf(label[a]), graph.idOf(a)) <
                   std::pair(graph.idOf(label[b]), graph.idOf(b));
        });
    }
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
                        const Graph::Index v = choice.neighbor();
                        if (label[v] != cluster || reached[v] != 0 || !rated(choice.weight())) {
                            continue;
                        }
                        reached[v] = 1;
                        queue.push_back(v);
                        spanning[slot++] = Spanning{choice.fromVertex() ? MergeEntry{x, v} : MergeEntry{v, x},
                                                    position++, hash};
                    }
                }
            }
        }
    });
    std::erase_if(spanning, [](const Spanning& s) { return s.entry.first == Graph::kNoIndex; });
    sortAll(spanning.begin(), spanning.end(), [&idLess](const Spanning& a, const Spanning& b) {
        if (a.position != b.position || a.hash != b.hash) {
            return std::pair(a.position, a.hash) < std::pair(b.position, b.hash);
        }
        if (a.entry.first != b.entry.first) {
            return idLess(a.entry.first, b.entry.first);
        }
        return idLess(a.entry.second, b.entry.second);
    });
    std::vector<MergeEntry> entries(spanning.size());
    for (std::size_t k = 0; k < spanning.size(); ++k) {
        entries[k] = spanning[k].entry;
    }
    return entries;
}
}  // namespace coarsen
