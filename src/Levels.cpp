/*
 * Builds the levels of a hierarchy in memory and returns them with the final partition. The graph
 * is taken apart into its store and its vertex weights, and both go to buildHierarchy, which hands
 * finished levels to the sink. The sink turns indices into ids and appends to three lists of the
 * result that stay in step: entry k of each belongs to the same level.
 */
#include <coarsen/Levels.h>

#include "Hierarchy.h"
#include "MergeOrder.h"
#include "MetisOutput.h"
#include "PublicFace.h"

namespace coarsen {

Levels buildLevels(WeightedGraph graph, const LevelsOptions& options, const WarningSink& warnings) {
    if (options.levels < 1) {
        throw InputError("levels " + std::to_string(options.levels) + " is no positive integer");
    }
    // The weights are taken first, since the next line moves the graph away.
    std::vector<std::int64_t> inputWeights = StoreAccess::takeVertexWeights(graph);
    std::unique_ptr<Graph> input = StoreAccess::take(std::move(graph));
    // Worked out before buildHierarchy, which gets both the store and the weights by move.
    const OrderSettings settings = hierarchyOrderSettings(
        options.order, options.rating, options.seed, options.maxCluster, input->getNumOfVertices(),
        options.levels, options.until, totalVertexWeight(*input, inputWeights));
    Levels result;
    const LevelSink sink = [&result](Level& level) {
        const Graph& contracted = *level.result.graph;
        std::vector<std::pair<int, int>> mergeList;
        mergeList.reserve(level.mergeList.size());
        for (const MergeEntry& entry : level.mergeList) {
            // An entry that names no vertex has no id to give, so the returned list can be shorter
            // than the one used.
            if (entry.first != Graph::kNoIndex && entry.second != Graph::kNoIndex) {
                mergeList.emplace_back(contracted.idOf(entry.first), contracted.idOf(entry.second));
            }
        }
        result.mergeLists.push_back(std::move(mergeList));
        std::vector<std::pair<int, long long>> weights;
        for (std::size_t i = 0; i < contracted.getNumOfIndices(); ++i) {
            const auto u = static_cast<Graph::Index>(i);
            if (contracted.isVertex(u)) {
                weights.emplace_back(contracted.idOf(u), level.vertexWeights[i]);
            }
        }
        result.vertexWeights.push_back(std::move(weights));
        // Last, because contracted refers to the graph inside level.result, which this moves.
        result.levels.push_back(contractionOf(std::move(level.result)));
    };
    Hierarchy hierarchy = translatingFailures("contracting", [&] {
        return buildHierarchy(std::move(*input), options.levels, options.percent, options.threshold,
                              generatedMergeLists(settings), sink, nullptr, {}, {},
                              HierarchyLimits{options.until, options.minShrink}, std::move(inputWeights));
    });
    if (warnings && hierarchy.stats.nonFiniteWeights > 0) {
        warnings(nonFiniteWeightsWarning(hierarchy.stats.nonFiniteWeights));
    }
    result.ids.assign(hierarchy.partition.getIds().begin(), hierarchy.partition.getIds().end());
    result.representatives.assign(hierarchy.partition.getRepresentatives().begin(),
                                  hierarchy.partition.getRepresentatives().end());
    result.stoppedEarly = hierarchy.stoppedEarly || hierarchy.limit != Hierarchy::Limit::none;
    return result;
}

}  // namespace coarsen
