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
#include <string_view>
#include <vector>

#include <coarsen/Levels.h>

#include "Graph.h"
#include "MergeList.h"

namespace coarsen {

// "heavy", "random" or "matching"; nullopt for any other text.
std::optional<MergeOrder> parseMergeOrder(std::string_view text);
const char* mergeOrderName(MergeOrder order);

// Every edge once, heaviest first.
std::vector<MergeEntry> heavyFirstList(const Graph& graph);

// Every edge once, in an order drawn from seed: the edges sorted by ids, then
// shuffled by std::mt19937_64 with a fixed algorithm (Fisher-Yates from the
// back, unbiased draws by masking and rejection), so that every standard
// library gives the same list.
std::vector<MergeEntry> randomList(const Graph& graph, std::uint64_t seed);

// Heavy-edge matching as METIS coarsens: the vertices, in id order, are
// shuffled as randomList shuffles; each one still unmatched is matched with
// its heaviest unmatched neighbour (the smaller id among equals). The entries
// come in the order they were made.
std::vector<MergeEntry> heavyEdgeMatching(const Graph& graph, std::uint64_t seed);

std::vector<MergeEntry> makeMergeList(const Graph& graph, MergeOrder order, std::uint64_t seed);

}  // namespace coarsen
