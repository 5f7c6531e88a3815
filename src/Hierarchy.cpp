/*
 * Coarsens a graph level by level, each level's contracted graph becoming the next level's input.
 * For each level, buildHierarchy asks a source for a merge list, runs computeCoarsening on it,
 * folds the result into the partition and totals, and hands the level to the sink. Vertex weights
 * travel beside the graph, indexed by its indices, so they are renumbered whenever the graph is.
 * The remaining functions supply sources that shift their seed per level, and turn graphs and
 * merge lists from or into text.
 */
#include "Hierarchy.h"

#include <algorithm>
#include <memory>
#include <span>
#include <sstream>
#include <utility>

#include "ClusterMap.h"
#include "EdgeLine.h"
#include "Threads.h"

namespace coarsen {

// The settings are captured by copy, so the source may outlive the caller's. Levels count from 1
// and the first uses the seed unchanged: seed 7 gives 7, 8 and 9 for levels 1 to 3.
MergeListSource generatedMergeLists(const OrderSettings& settings) {
    return [settings](int number, const Graph& graph,
                      std::span<const std::int64_t> weights) -> std::optional<std::vector<MergeEntry>> {
        OrderSettings level = settings;
        level.seed = settings.seed + static_cast<std::uint64_t>(number - 1);
        return makeMergeList(graph, level, weights);
    };
}

// Seeds advance as in the overload above, but the vertex weights have no say in the order.
MergeListSource generatedMergeLists(MergeOrder order, std::uint64_t seed) {
    return
        [order, seed](int number, const Graph& graph,
                      std::span<const std::int64_t> /*weights*/) -> std::optional<std::vector<MergeEntry>> {
            return makeMergeList(graph, order, seed + static_cast<std::uint64_t>(number - 1));
        };
}

Graph graphOfEdgeText(std::string_view text) {
    // Read as the loader reads a file: in chunks on every thread allowed,
    // up to the first line with an id beyond int.
    const std::vector<TextChunk> chunks = splitIntoChunks(text);
    // The last chunk's offset plus its own count is the total: 8 records before it and 2 in it
    // make 10.
    const std::size_t records =
        chunks.empty() ? 0 : static_cast<std::size_t>(chunks.back().recordsBefore + chunks.back().records);
    GraphColumns columns;
    columns.first.grow(records);
    columns.second.grow(records);
    columns.weight.grow(records);
    std::vector<ChunkOutcome> outcomes(chunks.size());
    // No lock is needed: a record's place in the columns comes from its chunk's offset, and each
    // chunk has its own outcome. The columns are grown beforehand because they must not move while
    // threads write.
    parallelFor(chunks.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k != end; ++k) {
            const auto store = [&columns](std::size_t record, const EdgeLineFields& fields) {
                columns.first[record] = fields.first;
                columns.second[record] = fields.second;
                columns.weight[record] = fields.weight;
            };
            readChunk(text, chunks[k], EdgeFileKind::graph, true, &outcomes[k], store);
        }
    });
    // The earliest stopped chunk in text order decides the cut, whichever thread finished first.
    // With 8 records before it and 1 kept, 9 go on, and whatever later chunks stored is ignored.
    std::size_t kept = records;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        if (outcomes[k].stopped) {
            kept = static_cast<std::size_t>(chunks[k].recordsBefore + outcomes[k].recordsKept);
            break;
        }
    }
    return Graph::fromEdges(std::span<const int>(columns.first.data(), kept),
                            std::span<const int>(columns.second.data(), kept),
                            std::span<const double>(columns.weight.data(), kept));
}

std::string coarseGraphText(Graph& graph) {
    std::ostringstream out;
    graph.writeToFile(out);
    return std::move(out).str();
}

std::string mergeListText(const Graph& graph, const std::vector<MergeEntry>& mergeList) {
    std::ostringstream out;
    writeMergeList(out, graph, mergeList);
    return std::move(out).str();
}

void writeMergeList(std::ostream& out, const Graph& graph, const std::vector<MergeEntry>& mergeList) {
    LineWriter line(out);
    for (const MergeEntry& entry : mergeList) {
        // An entry without both ends writes no line, so the text can have fewer lines than the
        // list has entries.
        if (entry.first == Graph::kNoIndex || entry.second == Graph::kNoIndex) {
            continue;
        }
        // Weights are looked up in the graph now, not stored in the entry, so this needs the graph
        // whose indices the list uses.
        line.vertex(graph.names(), graph.idOf(entry.first))
            .tab()
            .vertex(graph.names(), graph.idOf(entry.second))
            .tab()
            .weight(graph.weightAt(entry.first, entry.second))
            .endLine();
    }
}

Hierarchy buildHierarchy(Graph graph, int levels, double percent, double threshold,
                         const MergeListSource& source, const LevelSink& sink, Progress* progress,
                         const StopRequest& stop, const CoarseGraphOutput& coarseGraphOutput,
                         const HierarchyLimits& limits, std::vector<std::int64_t> vertexWeights) {
    Hierarchy hierarchy;
    hierarchy.partition = Partition(graph);
    hierarchy.verticesBefore = graph.getNumOfVertices();
    hierarchy.verticesAfter = hierarchy.verticesBefore;
    // An until of 0 or less turns this limit off. A graph already small enough returns with no
    // level run.
    if (limits.until > 0 && hierarchy.verticesAfter <= limits.until) {
        hierarchy.limit = Hierarchy::Limit::until;
        return hierarchy;
    }
    // Every input vertex stands for itself, unless the input weighs it.
    std::vector<std::int64_t> weights = std::move(vertexWeights);
    // Only missing entries become 1; weights that were passed in keep their values.
    weights.resize(graph.getNumOfIndices(), 1);
    for (int number = 1; number <= levels; ++number) {
        // An absent list means failure, whereas an empty one still goes to the run.
        std::optional<std::vector<MergeEntry>> mergeList = source(number, graph, weights);
        if (!mergeList) {
            hierarchy.failed = true;
            break;
        }
        const long long verticesBefore = graph.getNumOfVertices();
        RunInputs inputs;
        // The graph is moved from here until the end of the loop assigns the next one, so its
        // vertex count is read above.
        inputs.graph = std::make_unique<Graph>(std::move(graph));
        inputs.initialVertices = vertexIndices(*inputs.graph);
        inputs.mergeList = std::move(*mergeList);
        Level level;
        level.number = number;
        level.result = computeCoarsening(inputs, percent, threshold, {}, progress, stop);
        level.mergeList = std::move(inputs.mergeList);
        // Both this exit and the next come before compose, so the partition and totals hold
        // nothing of a stopped or contraction-free level.
        if (level.result.stats.stopped) {
            hierarchy.stats.stopped = true;
            break;
        }
        if (level.result.stats.contractions == 0) {
            hierarchy.stoppedEarly = true;
            break;
        }
        hierarchy.partition.compose(level.result);
        hierarchy.stats.contractions += level.result.stats.contractions;
        hierarchy.stats.rejected += level.result.stats.rejected;
        hierarchy.stats.visitedNeighbors += level.result.stats.visitedNeighbors;
        hierarchy.stats.nonFiniteWeights += level.result.stats.nonFiniteWeights;
        const Graph& contracted = *level.result.graph;
        // A survivor weighs what its cluster's members weighed.
        level.vertexWeights.assign(contracted.getNumOfIndices(), 0);
        // Members index the weights of the level's input, so those must stay untouched until this
        // is done. Members weighing 2, 1 and 4 give their survivor 7; indices that are no longer
        // vertices keep 0. Each task writes only its own range.
        parallelFor(contracted.getNumOfIndices(), 1 << 12, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i != end; ++i) {
                const auto u = static_cast<Graph::Index>(i);
                if (contracted.isVertex(u)) {
                    std::int64_t sum = 0;
                    for (const Graph::Index member : level.result.clusters.membersOf(u)) {
                        sum += weights[member];
                    }
                    level.vertexWeights[i] = sum;
                }
            }
        });
        if (coarseGraphOutput) {
            Graph& coarse = *level.result.graph;
            // A false return ends the run before the sink sees this level.
            if (!coarseGraphOutput(number, [&coarse](std::ostream& out) { coarse.writeToFile(out); })) {
                hierarchy.failed = true;
                break;
            }
        }
        hierarchy.verticesBefore = verticesBefore;
        hierarchy.verticesAfter = contracted.getNumOfVertices();
        bool last = number == levels;
        // The until limit is tested first and wins when both apply. For minShrink 5, going from
        // 1000 to 960 vertices compares 4000 with 5000 and stops, while reaching 950 is exactly
        // enough to go on. Either way this level still counts and reaches the sink.
        if (limits.until > 0 && hierarchy.verticesAfter <= limits.until) {
            hierarchy.limit = Hierarchy::Limit::until;
            last = true;
        } else if (static_cast<double>(verticesBefore - hierarchy.verticesAfter) * 100.0 <
                   limits.minShrink * static_cast<double>(verticesBefore)) {
            hierarchy.limit = Hierarchy::Limit::minShrink;
            last = true;
        }
        // The next level is the graph that the level's coarse graph file
        // loads to: only its lines go on, with the weights as it spells them,
        // so vertices without an edge left stay clusters of their own. Its
        // lists and weights are taken before the sink, which may release the
        // level's store, and the store is made after.
        Graph::WrittenLists next;
        if (!last) {
            next = contracted.writtenLists();
            // Position n in the written ids becomes the vertex's index in the next graph, so the
            // weights are reordered to match.
            weights.assign(next.ids.size(), 0);
            for (std::size_t n = 0; n < next.ids.size(); ++n) {
                weights[n] = level.vertexWeights[*contracted.indexOf(next.ids[n])];
            }
        }
        ++hierarchy.levels;
        if (sink) {
            sink(level);
        }
        // Frees what the level still holds before the next store is built. The contracted
        // reference points into it and must not be used afterwards.
        level = Level{};
        if (last) {
            break;
        }
        graph = Graph::fromWrittenLists(next);
    }
    return hierarchy;
}

}  // namespace coarsen
