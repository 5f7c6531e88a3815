#pragma once

// A graph written as a METIS graph file, for partitioners that read METIS's
// format: vertices numbered 1..n by increasing id (a side file gives the id
// of each number), every edge listed from both ends, vertex and edge weights
// (fmt 011). METIS wants positive integer edge weights, the same from both
// ends, and no self-loops, while a coarse graph's two directions weigh
// doubles that may differ: an edge weighs max(1, round(S x the mean of its
// two directions)), a direction without a line counting 0, each direction
// taken as its written text reads back; self-loops are left out.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Graph.h"

namespace coarsen {

struct EdgeFileReport;

// Which graph files a run writes: edge lines (the default), a METIS file with
// its side file, or both.
struct WriteFormats {
    bool edges = true;
    bool metis = false;
};
// "edges", "metis", or both names joined by a comma; nullopt for any other text.
std::optional<WriteFormats> parseWriteFormats(std::string_view text);

// The scale S of the edge weights: "auto" gives 0, the automatic scale (see
// automaticMetisScale); else a finite number above 0. nullopt for any other
// text.
std::optional<double> parseMetisScale(std::string_view text);

// The largest a sum of METIS weights may be: METIS's idx_t has 32 bits in
// the common builds.
inline constexpr long long kMaxMetisSum = 2147483647;

// The integer weight of the edge whose two directions weigh forward and
// backward (0 for a direction without a line): max(1, round(scale x (forward
// + backward) / 2)), halves away from zero. A mean that is no number weighs
// 1; an infinite one (weights above 1 grow with every contraction) weighs as
// heaviest, the heaviest finite mean of the graph, does; one beyond
// kMaxMetisSum weighs kMaxMetisSum.
long long metisEdgeWeight(double forward, double backward, double scale, double heaviest = 0.0);

// The scale for a graph whose heaviest edge has the mean weight heaviest and
// whose edges' means sum to sum (both over the means above 0, an infinite one
// counted as heaviest): the largest power of ten that keeps the heaviest edge
// at most 10^6 (what six significant digits tell apart) and the sum over
// both ends of every edge at most 2^30, half of idx_t's range, so that
// rounding and the minimum of 1 leave room. 1 when no edge has such a mean.
double automaticMetisScale(double heaviest, double sum);

// The vertex weights a METIS graph file gave, by index of the graph loaded
// from it (the first of ncon weights a vertex); empty when the file gave
// none, so that every vertex weighs 1.
std::vector<std::int64_t> inputVertexWeights(const Graph& graph, const EdgeFileReport& report);
// What the graph's vertices weigh together by those weights; nullopt when
// there are none (every vertex weighs 1).
std::optional<double> totalVertexWeight(const Graph& graph, std::span<const std::int64_t> weights);

// A graph laid out for its METIS file. The graph and the weights must outlive
// it and stay as they are.
class MetisFile {
public:
    // vertexWeights by index of graph, empty for 1 each; scale 0 for the
    // automatic one.
    MetisFile(const Graph& graph, std::span<const std::int64_t> vertexWeights, double scale);

    // Why METIS cannot read the file (a sum beyond kMaxMetisSum), empty when
    // it can.
    const std::string& fault() const { return m_fault; }
    double scale() const { return m_scale; }
    long long vertices() const { return static_cast<long long>(m_order.size()); }
    long long edges() const { return m_edges; }

    // A comment with the scale, the header "n m 011", then vertex k's line:
    // its weight, then each neighbour's number and the edge's weight, by
    // increasing number.
    void writeGraph(std::ostream& out) const;
    // Line k: the id of vertex k, as every other output spells it (its name
    // for a graph read with names).
    void writeIds(std::ostream& out) const;

private:
    std::int64_t vertexWeight(Graph::Index u) const {
        return u < m_vertexWeights.size() ? m_vertexWeights[u] : 1;
    }
    long long edgeWeight(const Graph::Neighbor& entry) const;

    const Graph& m_graph;
    std::span<const std::int64_t> m_vertexWeights;
    std::vector<Graph::Index> m_order;    // the vertices by increasing id
    std::vector<std::uint32_t> m_number;  // by index: 1-based number, 0 for no vertex
    long long m_edges = 0;
    double m_scale = 1.0;
    double m_heaviest = 0.0;  // the heaviest finite mean
    std::string m_fault;
};

}  // namespace coarsen
