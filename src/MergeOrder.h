#pragma once

// Merge lists made from a graph, for callers without one of their own. Every
// list names each edge of the graph (a pair with a non-zero weight in either
// direction, not a self-loop) at most once, directed so that the contraction
// accepts it: from the smaller id when that direction has a weight, else from
// the larger. An entry's weight is that of its direction. Weights compare
// heaviest first, NaN after every number; equal weights by the entry's ids.
// Each list depends on the graph's ids and weights only, never on how the
// store lays them out or on the number of threads.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <coarsen/Levels.h>

#include "Graph.h"
#include "MergeList.h"

namespace coarsen {

// "heavy", "random", "matching" or "clusters"; nullopt for any other text.
std::optional<MergeOrder> parseMergeOrder(std::string_view text);
const char* mergeOrderName(MergeOrder order);
// "heavy", "expansion2", "inner-outer" or "graclus".
std::optional<Rating> parseRating(std::string_view text);
const char* ratingName(Rating rating);

// How a generated list is made. Vertex weights (the input vertices a vertex
// stands for) are given by index of the graph; an empty span weighs every
// vertex 1. A pair or cluster heavier than maxCluster is never made; 0 or
// less, or infinity, bounds nothing.
struct OrderSettings {
    MergeOrder order = MergeOrder::clusters;
    Rating rating = Rating::innerOuter;
    double maxCluster = 0;
    std::uint64_t seed = 0;
};

// Every edge once, heaviest first.
std::vector<MergeEntry> heavyFirstList(const Graph& graph);

// Every edge once, in an order drawn from seed: the edges sorted by ids, then
// shuffled by std::mt19937_64 with a fixed algorithm (Fisher-Yates from the
// back, unbiased draws by masking and rejection), so that every standard
// library gives the same list.
std::vector<MergeEntry> randomList(const Graph& graph, std::uint64_t seed);

// A matching made in rounds, in parallel: each vertex still unmatched points
// at its best neighbour still unmatched (by rating, then by a hash of the
// pair's ids and the seed), and two vertices that point at each other are
// matched, until a round matches none. Edges whose weight is no positive
// number rank after every rated one, heavier first. The entries come best
// pair first.
std::vector<MergeEntry> ratedMatching(const Graph& graph, std::span<const std::int64_t> weights,
                                      Rating rating, double maxCluster, std::uint64_t seed);
// ratedMatching by weight, every vertex weighing 1, nothing bounded.
std::vector<MergeEntry> heavyEdgeMatching(const Graph& graph, std::uint64_t seed);

// Size-bounded label propagation: every vertex starts as a cluster of its own;
// in each of a few rounds, the vertices in turns drawn from the seed, each
// joins the neighbouring cluster of best rating (w the weight to the cluster,
// c and d its weight and degree) if it rates above its own and the joined
// weight stays within maxCluster; the heaviest joins that fit are taken. Only
// edges of positive weight count. The list is every cluster's spanning edges,
// grown breadth-first from its smallest id so that each entry joins a new
// vertex to the part already contracted; the clusters' k-th entries come
// before any (k+1)-th, so that a budget cut leaves every cluster smaller
// rather than some whole and the rest alone.
std::vector<MergeEntry> labelPropagationClusters(const Graph& graph, std::span<const std::int64_t> weights,
                                                 Rating rating, double maxCluster, std::uint64_t seed);
// The same list, each vertex's ratings summed in a table over all indices
// when the graph has at most denseIndices of them (else only for a long
// list): which table sums them is a matter of speed alone.
std::vector<MergeEntry> labelPropagationClusters(const Graph& graph, std::span<const std::int64_t> weights,
                                                 Rating rating, double maxCluster, std::uint64_t seed,
                                                 std::size_t denseIndices);

std::vector<MergeEntry> makeMergeList(const Graph& graph, const OrderSettings& settings,
                                      std::span<const std::int64_t> weights = {});
// The order with its defaults, every vertex weighing 1.
std::vector<MergeEntry> makeMergeList(const Graph& graph, MergeOrder order, std::uint64_t seed);

// The bound of a hierarchy without one given: 1.5 x the input's vertices /
// the target, the target being until or the input's vertices / 2^levels,
// whichever is larger; at least 2.
double defaultMaxCluster(long long inputVertices, int levels, long long until);
// The same for input vertices that weigh totalWeight together (a METIS
// file's vertex weights): 1.5 x totalWeight / the target, at least the weight
// of two vertices of the mean weight.
double defaultMaxCluster(long long inputVertices, double totalWeight, int levels, long long until);

// The settings of a hierarchy's generated lists: maxCluster as given when it
// is above 0, else defaultMaxCluster of the input, whose vertices weigh
// totalWeight together when given (else one each).
OrderSettings hierarchyOrderSettings(MergeOrder order, Rating rating, std::uint64_t seed, double maxCluster,
                                     long long inputVertices, int levels, long long until,
                                     std::optional<double> totalWeight = std::nullopt);

}  // namespace coarsen
