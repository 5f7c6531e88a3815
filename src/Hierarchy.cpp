#include <coarsen/Hierarchy.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <coarsen/ClusterMap.h>
#include <coarsen/EdgeLine.h>

namespace coarsen {

namespace {

// Text is cut into pieces of this many bytes, moved on to the next line end:
// fixed by the text, so the lines come out the same for any thread count.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

}  // namespace

MergeListSource generatedMergeLists(MergeOrder order, std::uint64_t seed) {
    return [order, seed](int number, const Graph& graph) -> std::optional<std::vector<MergeEntry>> {
        return makeMergeList(graph, order, seed + static_cast<std::uint64_t>(number - 1));
    };
}

Graph graphOfEdgeText(std::string_view text) {
    // Chunk k starts after the first line end at or beyond k * kChunkBytes.
    std::vector<std::size_t> starts{0};
    for (std::size_t at = kChunkBytes; at < text.size(); at += kChunkBytes) {
        const std::size_t end = text.find('\n', std::max(at, starts.back()));
        if (end == std::string_view::npos || end + 1 >= text.size()) {
            break;
        }
        if (end + 1 > starts.back()) {
            starts.push_back(end + 1);
        }
    }
    starts.push_back(text.size());
    const std::size_t numChunks = starts.size() - 1;
    const auto chunk = [&](std::size_t k) { return text.substr(starts[k], starts[k + 1] - starts[k]); };

    std::vector<std::size_t> firstLine(numChunks + 1, 0);
    tbb::parallel_for(std::size_t{0}, numChunks, [&](std::size_t k) {
        const std::string_view piece = chunk(k);
        std::size_t lines = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
        if (!piece.empty() && piece.back() != '\n') {
            ++lines;  // a last line without its line feed
        }
        firstLine[k + 1] = lines;
    });
    for (std::size_t k = 0; k < numChunks; ++k) {
        firstLine[k + 1] += firstLine[k];
    }
    std::vector<int> first(firstLine[numChunks]);
    std::vector<int> second(first.size());
    std::vector<double> weight(first.size());
    tbb::parallel_for(std::size_t{0}, numChunks, [&](std::size_t k) {
        std::string_view piece = chunk(k);
        std::size_t line = firstLine[k];
        while (!piece.empty()) {
            const std::size_t end = std::min(piece.find('\n'), piece.size());
            const EdgeLineFields fields = parseEdgeLine(piece.substr(0, end));
            first[line] = fields.first;
            second[line] = fields.second;
            weight[line] = fields.weight;
            ++line;
            piece.remove_prefix(std::min(end + 1, piece.size()));
        }
    });
    return Graph::fromEdges(first, second, weight);
}

std::string coarseGraphText(Graph& graph) {
    std::ostringstream out;
    graph.writeToFile(out);
    return std::move(out).str();
}

std::string mergeListText(const Graph& graph, const std::vector<MergeEntry>& mergeList) {
    std::ostringstream out;
    LineWriter line(out);
    for (const MergeEntry& entry : mergeList) {
        if (entry.first == Graph::kNoIndex || entry.second == Graph::kNoIndex) {
            continue;
        }
        line.id(graph.idOf(entry.first))
            .tab()
            .id(graph.idOf(entry.second))
            .tab()
            .weight(graph.weightAt(entry.first, entry.second))
            .endLine();
    }
    return std::move(out).str();
}

Hierarchy buildHierarchy(Graph graph, int levels, double percent, double threshold,
                         const MergeListSource& source, const LevelSink& sink, Progress* progress,
                         const StopRequest& stop) {
    Hierarchy hierarchy;
    hierarchy.partition = Partition(graph);
    for (int number = 1; number <= levels; ++number) {
        std::optional<std::vector<MergeEntry>> mergeList = source(number, graph);
        if (!mergeList) {
            hierarchy.failed = true;
            break;
        }
        RunInputs inputs;
        inputs.graph = std::make_unique<Graph>(std::move(graph));
        inputs.initialVertices = vertexIndices(*inputs.graph);
        inputs.mergeList = std::move(*mergeList);
        Level level;
        level.number = number;
        level.result = computeCoarsening(inputs, percent, threshold, {}, progress, stop);
        level.mergeList = std::move(inputs.mergeList);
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
        level.coarseGraphText = coarseGraphText(*level.result.graph);
        // Only the lines of the file go on, with the weights as it spells
        // them: vertices without an edge left are no vertices of the next
        // level and stay clusters of their own.
        graph = graphOfEdgeText(level.coarseGraphText);
        ++hierarchy.levels;
        if (sink) {
            sink(level);
        }
    }
    return hierarchy;
}

}  // namespace coarsen
