/*
 * Turns a graph with a weight for each direction into an undirected one with integer weights,
 * writes it, and parses the options for it. The MetisFile constructor settles everything: it
 * numbers the vertices by rising id, scans the edges once to fix the scale and again to count them
 * and sum their integer weights, and sets m_fault if a sum is too large. writeGraph and writeIds
 * then just read those members. Both follow m_order, so line k of the ids names the vertex of the
 * graph's k-th vertex line. The sums and the written weights both come from edgeWeight, so they
 * agree.
 */
#include "MetisOutput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "ChunkWriter.h"
#include "ChunkedReader.h"
#include "NumberText.h"
#include "Threads.h"

namespace coarsen {

namespace {

// The mean of a pair's two directions as their written texts read back.
double meanWeight(double forward, double backward) {
    // Infinities of opposite sign give NaN, which metisEdgeWeight turns into 1 and the constructor
    // leaves out of the scale.
    return (weightAsWritten(forward) + weightAsWritten(backward)) / 2.0;
}

// Whether the pair has a line in the graph file: a direction of non-zero
// weight (NaN included).
bool hasLine(const Graph::Neighbor& entry) {
    return entry.toNeighbor != 0.0 || entry.fromNeighbor != 0.0;
}

}  // namespace

// Accepts each name at most once, in either order. "edges,metis" sets both, while "edges,edges",
// an empty text and "edges," yield nullopt, since an empty name matches neither.
std::optional<WriteFormats> parseWriteFormats(std::string_view text) {
    WriteFormats formats{false, false};
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        bool* const chosen = name == "edges" ? &formats.edges : name == "metis" ? &formats.metis : nullptr;
        if (chosen == nullptr || *chosen) {
            return std::nullopt;
        }
        *chosen = true;
        if (comma == std::string_view::npos) {
            return formats;
        }
        text.remove_prefix(comma + 1);
    }
}

std::optional<double> parseMetisScale(std::string_view text) {
    if (text == "auto") {
        // Zero stands for the automatic scale; it cannot clash with a given one, which must be
        // above 0.
        return 0.0;
    }
    double scale = 0.0;
    // The end must be reached, so "10x" is refused. from_chars also reads "inf" and "nan", which
    // the finiteness test turns away.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(scale) ||
        !(scale > 0.0)) {
        return std::nullopt;
    }
    return scale;
}

// A mean of 1.26 at scale 10 gives 12.6 and becomes 13; at scale 0.1 it rounds to 0 and is raised
// to 1. The result lies between 1 and kMaxMetisSum.
long long metisEdgeWeight(double forward, double backward, double scale, double heaviest) {
    double mean = meanWeight(forward, backward);
    // An infinite mean counts as much as the heaviest finite one, whatever the scale.
    if (std::isinf(mean) && mean > 0.0) {
        mean = heaviest;
    }
    const double scaled = std::round(scale * mean);
    // Written as a negation so that NaN, which fails every comparison, also ends here and never
    // reaches the cast.
    if (!(scaled >= 1.0)) {
        return 1;  // at most 0, or no number
    }
    // Compared as a double before the cast, because converting a value outside the range of long
    // long is undefined.
    return scaled >= static_cast<double>(kMaxMetisSum) ? kMaxMetisSum : static_cast<long long>(scaled);
}

// Gives the largest power of ten, within the exponent limits, that keeps the heaviest edge at 1e6
// or less and the sum over both ends at 2^30 or less. For heaviest 2 and sum 100 the bounds are
// 500000 and about 5.4 million; the smaller one gives 10^5.
double automaticMetisScale(double heaviest, double sum) {
    // Without a positive weight there is nothing to fit, and the divisions below would have no
    // use.
    if (!(heaviest > 0.0) || !(sum > 0.0)) {
        return 1.0;
    }
    const double bound = std::min(1e6 / heaviest, std::ldexp(1.0, 30) / (2.0 * sum));
    constexpr int kLowest = -300;
    constexpr int kHighest = 300;
    // Very small weights can overflow both quotients to infinity, whose logarithm has no int
    // value.
    int exponent = std::isfinite(bound) ? static_cast<int>(std::floor(std::log10(bound))) : kHighest;
    exponent = std::clamp(exponent, kLowest, kHighest);
    // log10 may land one off near a power of ten.
    while (exponent > kLowest && std::pow(10.0, exponent) > bound) {
        --exponent;
    }
    while (exponent < kHighest && std::pow(10.0, exponent + 1) <= bound) {
        ++exponent;
    }
    return std::pow(10.0, exponent);
}

// The result is indexed by the store's index, not by line, and is empty when the input gave no
// weights. Only the first weight of each vertex is taken: with two per vertex, 5 9 4 8 gives id 1
// the 5 and id 2 the 4.
std::vector<std::int64_t> inputVertexWeights(const Graph& graph, const EdgeFileReport& report) {
    std::vector<std::int64_t> weights;
    if (report.vertexWeights.empty() || report.vertexWeightCount < 1) {
        return weights;
    }
    // Vertices that the report does not cover keep weight 1.
    weights.assign(graph.getNumOfIndices(), 1);
    const auto step = static_cast<std::size_t>(report.vertexWeightCount);
    const std::size_t vertices = report.vertexWeights.size() / step;
    for (std::size_t k = 0; k < vertices; ++k) {
        // Vertex k's line is id k + 1; one without an edge is no vertex of the store.
        if (const std::optional<Graph::Index> u = graph.indexOf(static_cast<int>(k + 1))) {
            weights[*u] = report.vertexWeights[k * step];
        }
    }
    return weights;
}

// Without weights the answer is nullopt rather than the vertex count. Indices that hold no vertex
// are passed over, and a vertex beyond the span weighs 1.
std::optional<double> totalVertexWeight(const Graph& graph, std::span<const std::int64_t> weights) {
    if (weights.empty()) {
        return std::nullopt;
    }
    double total = 0.0;
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        if (graph.isVertex(static_cast<Graph::Index>(i))) {
            total += i < weights.size() ? static_cast<double>(weights[i]) : 1.0;
        }
    }
    return total;
}

namespace {

// Vertices per block of the passes over the graph: the blocks, and the order
// their sums are joined in, are the same for every thread count.
constexpr std::size_t kVerticesPerBlock = 1024;
// Slots per chunk of the written file, as the coarse graph file's writer cuts.
constexpr std::size_t kSlotsPerChunk = 4096;

// What the edges of one block of vertices come to.
struct EdgeStats {
    double sum = 0.0;
    double heaviest = 0.0;
    // Counted apart from sum, because the weight that replaces infinity is known only after all
    // blocks are joined.
    long long infinite = 0;
    long long edges = 0;
    long long weightSum = 0;  // over both ends, held at kMaxMetisSum + 1
};

}  // namespace

// The order of steps matters: the edge scans read m_number, and the second one also needs
// m_heaviest and m_scale, since edgeWeight uses both.
MetisFile::MetisFile(const Graph& graph, std::span<const std::int64_t> vertexWeights, double scale)
    : m_graph(graph), m_vertexWeights(vertexWeights), m_number(graph.getNumOfIndices(), 0) {
    m_order.reserve(static_cast<std::size_t>(graph.getNumOfVertices()));
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        if (graph.isVertex(static_cast<Graph::Index>(i))) {
            m_order.push_back(static_cast<Graph::Index>(i));
        }
    }
    std::sort(m_order.begin(), m_order.end(),
              [&graph](Graph::Index a, Graph::Index b) { return graph.idOf(a) < graph.idOf(b); });
    long long vertexSum = 0;
    for (std::size_t k = 0; k < m_order.size(); ++k) {
        // Numbers start at 1, so the initial 0 marks an index that is no vertex.
        m_number[m_order[k]] = static_cast<std::uint32_t>(k + 1);
        vertexSum =
            std::min(vertexSum + std::max<std::int64_t>(vertexWeight(m_order[k]), 0), kMaxMetisSum + 1);
    }
    // Each edge once, from its end of the lower number, block by block.
    const std::size_t blocks = (m_order.size() + kVerticesPerBlock - 1) / kVerticesPerBlock;
    // One slot per block; a block's edges change only its own slot, so the scans need no lock.
    // 2500 vertices make 3 blocks, the last from 2048 to 2500.
    std::vector<EdgeStats> stats(blocks);
    const auto overBlocks = [&](auto&& onEdge) {
        parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t b = begin; b != end; ++b) {
                const std::size_t last = std::min(m_order.size(), (b + 1) * kVerticesPerBlock);
                for (std::size_t k = b * kVerticesPerBlock; k < last; ++k) {
                    const Graph::Index u = m_order[k];
                    for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
                        // writeGraph must drop the same pairs, only from both ends, or the
                        // header's edge count would not match the lines.
                        if (entry.neighbor != u && m_number[entry.neighbor] > m_number[u] && hasLine(entry)) {
                            onEdge(entry, stats[b]);
                        }
                    }
                }
            }
        });
    };
    overBlocks([](const Graph::Neighbor& entry, EdgeStats& block) {
        const double mean = meanWeight(entry.toNeighbor, entry.fromNeighbor);
        // Means of 0 or less and NaN enter neither figure: they end up with weight 1 at any scale.
        if (std::isinf(mean) && mean > 0.0) {
            ++block.infinite;
        } else if (mean > 0.0) {
            block.heaviest = std::max(block.heaviest, mean);
            block.sum += mean;
        }
    });
    double sum = 0.0;
    long long infinite = 0;
    for (const EdgeStats& block : stats) {
        m_heaviest = std::max(m_heaviest, block.heaviest);
        sum += block.sum;
        infinite += block.infinite;
    }
    // Infinite edges enter the sum at the heaviest finite mean, as metisEdgeWeight will weigh
    // them.
    m_scale = scale != 0.0
                  ? scale
                  : automaticMetisScale(m_heaviest, sum + static_cast<double>(infinite) * m_heaviest);
    overBlocks([this](const Graph::Neighbor& entry, EdgeStats& block) {
        ++block.edges;
        // Doubled because the edge stands in the lines of both its ends.
        block.weightSum = std::min(block.weightSum + 2 * edgeWeight(entry), kMaxMetisSum + 1);
    });
    long long edgeSum = 0;
    for (const EdgeStats& block : stats) {
        m_edges += block.edges;
        edgeSum = std::min(edgeSum + block.weightSum, kMaxMetisSum + 1);
    }
    const std::string limit = std::to_string(kMaxMetisSum);
    // Needed for the automatic scale too: raising small weights to 1 can lift the sum above what
    // the scale was fitted to. When both sums are too large, the edges are reported.
    if (edgeSum > kMaxMetisSum) {
        m_fault = "its edge weights, over both ends of each edge, sum beyond " + limit + " at scale " +
                  formatWeight(m_scale) +
                  ", more than METIS's 32-bit idx_t holds: give a smaller --metis-scale";
    } else if (vertexSum > kMaxMetisSum) {
        m_fault = "its vertex weights sum beyond " + limit + ", more than METIS's 32-bit idx_t holds";
    }
}

long long MetisFile::edgeWeight(const Graph::Neighbor& entry) const {
    return metisEdgeWeight(entry.toNeighbor, entry.fromNeighbor, m_scale, m_heaviest);
}

void MetisFile::writeGraph(std::ostream& out) const {
    LineWriter line(out);
    line.text("% coarsen: edge weight = max(1, round(S x (w(u,v) + w(v,u)) / 2)), S = ")
        .weight(m_scale)
        .endLine();
    // The fmt 011 promises one weight at the start of each vertex line and a weight after each
    // neighbour, which is what format writes.
    line.id(vertices()).space().id(m_edges).space().text("011").endLine();
    // A chunk is a run of whole vertex lines: a line's neighbours are sorted.
    struct Chunk {
        // first and last bound a half-open range of positions in m_order; slots is the number of
        // stored neighbours in it, before any are filtered out.
        std::size_t first;
        std::size_t last;
        std::size_t slots;
    };
    std::size_t next = 0;
    // Keeps its place in next between calls. A vertex's line is never split, so a chunk can exceed
    // kSlotsPerChunk: lists of 3000 and 5000 slots make one chunk of 8000.
    const auto cut = [&](Chunk* chunk) {
        if (next == m_order.size()) {
            return false;
        }
        chunk->first = next;
        chunk->slots = 0;
        while (next < m_order.size() && chunk->slots < kSlotsPerChunk) {
            chunk->slots += m_graph.neighborsOf(m_order[next++]).size();
        }
        chunk->last = next;
        return true;
    };
    const auto format = [this](const Chunk& chunk, ChunkText* text) {
        constexpr std::size_t kEntry = 2 * (kMaxVertexIdLength + 1);
        // Writing through end is unchecked, so this must be an upper bound. Each slot gets room
        // for two numbers with their spaces, and each vertex one more such share for its weight
        // and line feed.
        char* end = text->reserve((chunk.slots + chunk.last - chunk.first) * kEntry);
        std::vector<std::pair<std::uint32_t, long long>> neighbors;
        for (std::size_t k = chunk.first; k < chunk.last; ++k) {
            const Graph::Index u = m_order[k];
            neighbors.clear();
            for (const Graph::Neighbor entry : m_graph.neighborsOf(u)) {
                if (entry.neighbor != u && m_number[entry.neighbor] != 0 && hasLine(entry)) {
                    neighbors.emplace_back(m_number[entry.neighbor], edgeWeight(entry));
                }
            }
            // Numbers follow the ids and not the store's indices, so the neighbours need sorting
            // by number.
            std::sort(neighbors.begin(), neighbors.end());
            end = writeVertexId(end, vertexWeight(u));
            for (const auto& [number, weight] : neighbors) {
                *end++ = ' ';
                end = writeVertexId(end, number);
                *end++ = ' ';
                end = writeVertexId(end, weight);
            }
            *end++ = '\n';
        }
        text->setEnd(end);
    };
    writeChunksInOrder<Chunk>(out, cut, format);
}

void MetisFile::writeIds(std::ostream& out) const {
    LineWriter line(out);
    for (const Graph::Index u : m_order) {
        line.vertex(m_graph.names(), m_graph.idOf(u)).endLine();
    }
}

}  // namespace coarsen
