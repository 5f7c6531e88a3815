#pragma once

// A hierarchy of coarse graphs in one process: each level contracts the graph
// that the previous level's coarse graph file holds, with a merge list made
// for that graph, as coarsen would run on that file and that list. The file
// is not read back: the next level's store is made from the level's own
// (Graph::reloaded), with the same weights, indices and lists.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Contraction.h"
#include "Graph.h"
#include "MergeList.h"
#include "MergeOrder.h"
#include "Partition.h"
#include "Progress.h"
#include "Run.h"

namespace coarsen {

// One level as it was contracted.
struct Level {
    int number = 0;                     // 1 for the level of the input graph
    std::vector<MergeEntry> mergeList;  // by the indices of result.graph
    Coarsening result;                  // result.graph's coarse graph file loads to the next level's graph
    // By index of result.graph, for its vertices: the input vertices each
    // stands for.
    std::vector<std::int64_t> vertexWeights;
};

// The merge list of level number (from 1) for its graph, whose vertex weights
// are given by index; nullopt stops the hierarchy, the caller having reported
// why.
using MergeListSource = std::function<std::optional<std::vector<MergeEntry>>(
    int number, const Graph& graph, std::span<const std::int64_t> vertexWeights)>;

// Lists made by makeMergeList; level K draws with seed + K - 1, so that a
// level's list is makeMergeList of its graph and weights with that seed.
MergeListSource generatedMergeLists(const OrderSettings& settings);
// The order with makeMergeList's defaults for it, nothing bounded.
MergeListSource generatedMergeLists(MergeOrder order, std::uint64_t seed);

// When a hierarchy stops before its levels are made.
struct HierarchyLimits {
    long long until = 0;   // once a level has at most this many vertices; 0: never
    double minShrink = 0;  // percent: after a level that shrinks by less
};

// Receives each level once it is complete; it may move anything out of it.
using LevelSink = std::function<void(Level& level)>;

// Where a level's coarse graph file goes: called once a level, before the
// sink, it calls write with the stream the file goes to, or returns false,
// having reported why, to stop the hierarchy.
using CoarseGraphOutput =
    std::function<bool(int number, const std::function<void(std::ostream& out)>& write)>;

struct Hierarchy {
    // Every vertex of the input graph with its cluster at the last level.
    Partition partition;
    int levels = 0;             // levels made and handed to the sink
    bool stoppedEarly = false;  // level levels + 1 contracted nothing
    bool failed = false;        // the source gave no list
    ContractionStats stats;     // over all levels made
    // Why the levels ended before the count asked for, if a limit ended them:
    // the last level (or the input, with no level) had at most until
    // vertices, or the last level shrank by less than minShrink.
    enum class Limit : unsigned char { none, until, minShrink };
    Limit limit = Limit::none;
    long long verticesBefore = 0;  // of the last level's graph (the input's, with no level)
    long long verticesAfter = 0;   // of the last level's coarse graph (the input's, with no level)
};

// Contracts up to levels levels of graph, each with its list from source and
// the same percent and threshold. A level that contracts nothing ends the
// hierarchy before it and is not handed on; so does a level that stop ended
// (stats.stopped). The limits end it after a level (before the first, for
// until), and that level is handed on. vertexWeights gives the input's
// vertex weights by index (a METIS file's); empty, every vertex weighs 1.
Hierarchy buildHierarchy(Graph graph, int levels, double percent, double threshold,
                         const MergeListSource& source, const LevelSink& sink = {},
                         Progress* progress = nullptr, const StopRequest& stop = {},
                         const CoarseGraphOutput& coarseGraphOutput = {}, const HierarchyLimits& limits = {},
                         std::vector<std::int64_t> vertexWeights = {});

// The graph that loading a graph file of exactly this text gives, read by
// the loader's own chunks and lines.
Graph graphOfEdgeText(std::string_view text);

// The coarse graph file of a level's graph, as writeToFile writes it.
std::string coarseGraphText(Graph& graph);

// One line "FIRST<TAB>SECOND<TAB>W(FIRST, SECOND)" per entry, ids and weight
// of graph: a merge list that is also a file of edge lines. An entry that
// names no vertex is left out: it is rejected wherever it stands and changes
// nothing.
std::string mergeListText(const Graph& graph, const std::vector<MergeEntry>& mergeList);
// The same text, written to out.
void writeMergeList(std::ostream& out, const Graph& graph, const std::vector<MergeEntry>& mergeList);

}  // namespace coarsen
