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
};

struct LevelsOptions {
    int levels = 3;
    double percent = 50;
    double threshold = 0;
    MergeOrder order = MergeOrder::matching;
    std::uint64_t seed = 0;  // level K draws with seed + K - 1
};

struct Levels {
    // Each level's result, the first contracting the input graph.
    std::vector<Contraction> levels;
    // Each level's merge list, by the ids of the graph it contracted.
    std::vector<std::vector<std::pair<int, int>>> mergeLists;
    // Every input vertex, by increasing id, with its cluster at the top.
    std::vector<int> ids;
    std::vector<int> representatives;
    // The level after the last contracted nothing, so the hierarchy stopped.
    bool stoppedEarly = false;
};

// Up to options.levels levels; a level that would contract nothing ends it.
Levels buildLevels(WeightedGraph graph, const LevelsOptions& options, const WarningSink& warnings = {});

}  // namespace coarsen
