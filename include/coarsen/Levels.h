#pragma once

// A hierarchy of coarse graphs, as coarsen-levels builds it: each level
// contracts the coarse graph of the level before with a merge list made for it.

#include <cstdint>
#include <utility>
#include <vector>

#include <coarsen/Contract.h>
#include <coarsen/Error.h>
#include <coarsen/WeightedGraph.h>

namespace coarsen {

enum class MergeOrder : unsigned char {
    heavy,     // every edge, heaviest first
    random,    // every edge, shuffled by the seed
    matching,  // a heavy-edge matching: each vertex in at most one entry
    clusters,  // size-bounded label propagation: each cluster's spanning edges
};

// How matching and clusters rate an edge of weight w between u and v, c being
// the vertex weights and d the weighted degrees.
enum class Rating : unsigned char {
    heavy,       // w
    expansion2,  // w^2 / (c(u) c(v))
    innerOuter,  // w / (d(u) + d(v) - w)
    graclus,     // w (1 / d(u) + 1 / d(v))
};

struct LevelsOptions {
    int levels = 3;
    double percent = 50;
    double threshold = 0;
    MergeOrder order = MergeOrder::clusters;
    Rating rating = Rating::innerOuter;
    // The heaviest cluster matching and clusters make, in input vertices (or
    // their METIS vertex weights); 0 for 1.5 x the input's vertices /
    // max(until, input vertices / 2^levels), times the mean vertex weight.
    double maxCluster = 0;
    std::uint64_t seed = 0;  // level K draws with seed + K - 1
    long long until = 0;     // stop once a level has at most this many vertices (0: never)
    double minShrink = 5;    // percent: a level that shrinks by less ends the hierarchy
};

struct Levels {
    // Each level's result, the first contracting the input graph.
    std::vector<Contraction> levels;
    // Each level's merge list, by the ids of the graph it contracted.
    std::vector<std::vector<std::pair<int, int>>> mergeLists;
    // Each level's vertices by id, with the input vertices each stands for:
    // their count, or the sum of their weights for a graph read from a METIS
    // file with vertex weights.
    std::vector<std::vector<std::pair<int, long long>>> vertexWeights;
    // Every input vertex, by increasing id, with its cluster at the top.
    std::vector<int> ids;
    std::vector<int> representatives;
    // The hierarchy stopped before options.levels: the level after the last
    // contracted nothing, the last had at most until vertices, or it shrank
    // by less than minShrink.
    bool stoppedEarly = false;
};

// Up to options.levels levels; a level that would contract nothing ends it,
// and so do the limits until and minShrink.
Levels buildLevels(WeightedGraph graph, const LevelsOptions& options, const WarningSink& warnings = {});

}  // namespace coarsen
