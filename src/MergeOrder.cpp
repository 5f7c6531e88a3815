/*
 * Generates merge lists from a graph and works out the settings for them. makeMergeList dispatches
 * on the order: the heavy and random lists collect the edges, sort them and strip them to entries,
 * while the matching builds neighbour rows once and then alternates between choosing wishes and
 * pairing mutual ones. Ties are settled by ids or seeded hashes, never by index, which keeps a
 * list independent of store layout and thread count. The size bound comes from
 * hierarchyOrderSettings, which falls back on defaultMaxCluster.
 */
#include "MergeOrder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <tuple>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_sort.h>

#include "ClusterMap.h"
#include "MergeOrderSupport.h"
#include "Threads.h"

namespace coarsen {

using namespace orders;  // NOLINT(google-build-using-namespace): this module's own helpers

// Compares with mergeOrderName, so the spelling lives in one place and the match is exact, case
// included. An order missing from this list cannot be parsed even if it has a name.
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
    // Reached by a value that no case names.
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
    // The shuffle permutes positions, so it must start from a sequence fixed by ids; from index
    // order, one seed would give different lists for different store layouts.
    sortAll(edges.begin(), edges.end(), byIds);
    shuffleBySeed(edges, seed);
    return entriesOf(edges);
}

namespace {
// Caps the parallel rounds. On a path of 100 vertices with rising weights, rated by weight, each
// round matches one pair, so 32 rounds settle 64 vertices and leave 36 to the greedy pass.
constexpr int kMatchingRounds = 32;
}  // namespace

std::vector<MergeEntry> ratedMatching(const Graph& graph, std::span<const std::int64_t> weights,
                                      Rating rating, double maxCluster, std::uint64_t seed) {
    const Neighborhoods near = neighborhoodsOf(graph);
    const std::size_t numIndices = graph.getNumOfIndices();
    const bool hasBound = bounded(maxCluster);
    // Both ends of a pair compute the same key, so the best remaining pair is always a mutual wish
    // and a round with a free pair makes progress. An unrated weight is compared as it is, since
    // the degrees leave it out. With inner-outer, weight 2 and degrees 5 and 3 give 2 / (5 + 3 -
    // 2) = 1/3.
    const auto keyOf = [&](Graph::Index u, const Choice& choice) {
        const Graph::Index v = choice.neighbor();
        PairKey key;
        key.isRated = rated(choice.weight());
        key.value = key.isRated ? rate(rating, choice.weight(), weightOf(weights, u), weightOf(weights, v),
                                       near.degree[u], near.degree[v])
                                : choice.weight();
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
            const Graph::Index v = choice.neighbor();
            // A sum equal to the bound still fits: under 4, weights 2 and 2 may pair, 2 and 3 may
            // not.
            if (partner[v] != Graph::kNoIndex ||
                (hasBound && weightOf(weights, u) + weightOf(weights, v) > maxCluster)) {
                continue;
            }
            const PairKey key = keyOf(u, choice);
            // The first test is needed because the default key is no real edge: an unrated weight
            // of -1 would lose to its value of 0 and never be chosen.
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
        // This pass only reads partner and writes each vertex's own wish, so every choice sees the
        // same state however the work is split.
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
            // Must be computed before the wish is cleared; otherwise every vertex would look
            // finished and leave active.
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
        // An earlier vertex of this loop may already have taken u as its partner.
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
            if (choice.neighbor() == v) {
                // The row supplies the weight and direction that partner does not hold. For ids 3
                // and 8 with a weight only from 8 to 3, fromVertex is false in the row of 3 and
                // the entry runs from 8 to 3.
                pairs.push_back(
                    Pair{keyOf(u, choice), choice.fromVertex() ? MergeEntry{u, v} : MergeEntry{v, u}});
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
    // The empty span weighs every vertex 1, and a bound of 0.0 counts as none.
    return ratedMatching(graph, {}, Rating::heavy, 0.0, seed);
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
    // Makes the plain matching order agree with heavyEdgeMatching; the other orders keep the
    // default rating.
    settings.rating = order == MergeOrder::matching ? Rating::heavy : settings.rating;
    settings.seed = seed;
    return makeMergeList(graph, settings);
}

double defaultMaxCluster(long long inputVertices, int levels, long long until) {
    const auto total = static_cast<double>(inputVertices);
    // ldexp divides the total by 2^levels. For 1,000,000 vertices, 3 levels and until 1,000, the
    // target is 125,000 and the bound 1.5 * 8 = 12. The floor of 2 lets two unit vertices join,
    // and a target of 0 skips the division.
    const double target = std::max(static_cast<double>(until), std::ldexp(total, -levels));
    return target > 0.0 ? std::max(1.5 * total / target, 2.0) : 2.0;
}

double defaultMaxCluster(long long inputVertices, double totalWeight, int levels, long long until) {
    if (inputVertices <= 0) {
        return defaultMaxCluster(inputVertices, levels, until);
    }
    // In units of the mean vertex weight the bound is the unweighted one.
    const double mean = totalWeight / static_cast<double>(inputVertices);
    // With 1,000 vertices weighing 5,000, 2 levels and until 0, the unweighted bound is 6 and the
    // mean 5, giving 30.
    return defaultMaxCluster(inputVertices, levels, until) * mean;
}

OrderSettings hierarchyOrderSettings(MergeOrder order, Rating rating, std::uint64_t seed, double maxCluster,
                                     long long inputVertices, int levels, long long until,
                                     std::optional<double> totalWeight) {
    OrderSettings settings;
    settings.order = order;
    settings.rating = rating;
    settings.seed = seed;
    // Here 0 or less asks for the default, whereas in OrderSettings it means no bound; a caller
    // who wants none passes infinity, which is kept. totalWeight is tested for presence, not
    // value.
    settings.maxCluster = maxCluster > 0.0 ? maxCluster
                          : totalWeight    ? defaultMaxCluster(inputVertices, *totalWeight, levels, until)
                                           : defaultMaxCluster(inputVertices, levels, until);
    return settings;
}

}  // namespace coarsen
