#include "Hierarchy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <utility>

#include "ClusterMap.h"
#include "EdgeLine.h"
#include "Threads.h"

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

namespace {

// The fields of edge lines, in line order.
struct EdgeColumns {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
};

// Appends the lines of text, parsed in pieces on the threads the limit allows.
void appendEdgeLines(std::string_view text, EdgeColumns* columns) {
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
    parallelFor(numChunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::string_view piece = chunk(k);
            auto lines = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
            if (!piece.empty() && piece.back() != '\n') {
                ++lines;  // a last line without its line feed
            }
            firstLine[k + 1] = lines;
        }
    });
    const std::size_t before = columns->first.size();
    for (std::size_t k = 0; k < numChunks; ++k) {
        firstLine[k + 1] += firstLine[k];
    }
    for (std::size_t& line : firstLine) {
        line += before;
    }
    columns->first.resize(firstLine[numChunks]);
    columns->second.resize(firstLine[numChunks]);
    columns->weight.resize(firstLine[numChunks]);
    parallelFor(numChunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            std::string_view piece = chunk(k);
            std::size_t line = firstLine[k];
            while (!piece.empty()) {
                const std::size_t stop = std::min(piece.find('\n'), piece.size());
                EdgeLineFields fields = parseEdgeLine(piece.substr(0, stop));
                settleGraphWeight(&fields);
                columns->first[line] = fields.first;
                columns->second[line] = fields.second;
                columns->weight[line] = fields.weight;
                ++line;
                piece.remove_prefix(std::min(stop + 1, piece.size()));
            }
        }
    });
}

// Passes every byte on to out, and the complete lines among them, a buffer at
// a time, to appendEdgeLines.
class EdgeLineTee : public std::streambuf {
public:
    EdgeLineTee(std::ostream& out, EdgeColumns* columns)
        : m_out(out), m_columns(columns), m_buffer(kTeeBytes) {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    // Passes on what is left, a last line without its line feed included.
    void finish() { drain(true); }

protected:
    int_type overflow(int_type c) override {
        drain(false);
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            if (pptr() == epptr()) {
                // One line longer than the buffer: room for it.
                const std::size_t size = m_buffer.size();
                m_buffer.resize(size * 2);
                setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
                pbump(static_cast<int>(size));
            }
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

private:
    // Eight pieces of kChunkBytes, so that the parse of a buffer splits.
    static constexpr std::size_t kTeeBytes = 8 * kChunkBytes;

    void drain(bool all) {
        const std::string_view held(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        const std::size_t end = all ? held.size() : held.rfind('\n') + 1;  // 0 without a line end
        m_out.write(held.data(), static_cast<std::streamsize>(end));
        appendEdgeLines(held.substr(0, end), m_columns);
        const std::size_t rest = held.size() - end;
        std::memmove(m_buffer.data(), held.data() + end, rest);
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        pbump(static_cast<int>(rest));
    }

    std::ostream& m_out;
    EdgeColumns* m_columns;
    std::vector<char> m_buffer;
};

}  // namespace

Graph graphOfEdgeText(std::string_view text) {
    EdgeColumns columns;
    appendEdgeLines(text, &columns);
    return Graph::fromEdges(columns.first, columns.second, columns.weight);
}

std::string coarseGraphText(Graph& graph) {
    std::ostringstream out;
    graph.writeToFile(out);
    return std::move(out).str();
}

namespace {

EdgeColumns writeCoarseGraphColumns(Graph& graph, std::ostream& out) {
    EdgeColumns columns;
    const auto lines = static_cast<std::size_t>(graph.countWritten().lines);
    columns.first.reserve(lines);
    columns.second.reserve(lines);
    columns.weight.reserve(lines);
    {
        EdgeLineTee tee(out, &columns);
        std::ostream stream(&tee);
        graph.writeToFile(stream);
        tee.finish();
    }
    return columns;
}

}  // namespace

Graph writeCoarseGraphAndLoad(Graph& graph, std::ostream& out) {
    const EdgeColumns columns = writeCoarseGraphColumns(graph, out);
    return Graph::fromEdges(columns.first, columns.second, columns.weight);
}

std::string mergeListText(const Graph& graph, const std::vector<MergeEntry>& mergeList) {
    std::ostringstream out;
    writeMergeList(out, graph, mergeList);
    return std::move(out).str();
}

void writeMergeList(std::ostream& out, const Graph& graph, const std::vector<MergeEntry>& mergeList) {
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
}

Hierarchy buildHierarchy(Graph graph, int levels, double percent, double threshold,
                         const MergeListSource& source, const LevelSink& sink, Progress* progress,
                         const StopRequest& stop, const CoarseGraphOutput& coarseGraphOutput) {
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
        // Only the lines of the file go on, with the weights as it spells
        // them: vertices without an edge left are no vertices of the next
        // level and stay clusters of their own.
        if (coarseGraphOutput) {
            std::optional<EdgeColumns> columns;
            const bool written = coarseGraphOutput(number, [&](std::ostream& out) {
                columns = writeCoarseGraphColumns(*level.result.graph, out);
            });
            if (!written || !columns) {
                hierarchy.failed = true;
                break;
            }
            // The sink may release the level's store before the next one is built.
            ++hierarchy.levels;
            if (sink) {
                sink(level);
            }
            level = Level{};
            graph = Graph::fromEdges(columns->first, columns->second, columns->weight);
            continue;
        }
        level.coarseGraphText = coarseGraphText(*level.result.graph);
        graph = graphOfEdgeText(level.coarseGraphText);
        ++hierarchy.levels;
        if (sink) {
            sink(level);
        }
    }
    return hierarchy;
}

}  // namespace coarsen
