#pragma once

// A weighted graph as a graph file describes it: each line "u v w" is an edge
// between the vertices u and v of weight w in both directions, and the later
// of two lines for one pair wins. A contraction may leave the two directions
// of a pair with different weights.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <coarsen/Error.h>

namespace coarsen {

class Graph;

// Edge lines by columns: line i is (first[i], second[i], weight[i]).
struct EdgeList {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    std::size_t size() const { return first.size(); }
};

class WeightedGraph {
public:
    // No vertex, no edge.
    WeightedGraph();
    ~WeightedGraph();
    WeightedGraph(const WeightedGraph& other);
    WeightedGraph& operator=(const WeightedGraph& other);
    WeightedGraph(WeightedGraph&& other) noexcept;
    WeightedGraph& operator=(WeightedGraph&& other) noexcept;

    // A graph file's format: automatic recognises a Matrix Market banner, a
    // METIS file by its .metis name or its header and line count, and reads
    // anything else as edge lines.
    enum class Format : unsigned char { automatic, edges, metis, mtx };

    // Loads a graph file. Throws FileError when it cannot be opened or read
    // whole, InputError for an id beyond int or a METIS or Matrix Market
    // file that breaks its format, OutOfMemoryError. A METIS file's vertex
    // weights are kept (vertexWeight) and weigh the vertices in buildLevels.
    static WeightedGraph readFile(const std::string& path, const WarningSink& warnings = {},
                                  Format format = Format::automatic);
    // How readFile reads: the format, and whether the ids of the edge lines
    // are names, any runs of non-blank bytes (a name holds no space or tab).
    // Names are numbered 0, 1, 2, ... in the order they first appear in the
    // file; these numbers are the graph's ids, and nameOf spells them. A
    // METIS or Matrix Market file has no names: InputError.
    struct ReadOptions {
        Format format = Format::automatic;
        bool names = false;
    };
    static WeightedGraph readFile(const std::string& path, const WarningSink& warnings,
                                  const ReadOptions& options);
    // The graph of a graph file holding these lines in this order; the spans
    // have one length, else InputError.
    static WeightedGraph fromEdges(std::span<const int> first, std::span<const int> second,
                                   std::span<const double> weight);
    // The graph of a graph file of exactly this text.
    static WeightedGraph fromText(std::string_view text);

    // One more line "u v w": both directions weigh w from now on.
    void addEdge(int u, int v, double w);

    std::size_t numVertices() const;
    // The vertices' ids, increasing.
    std::vector<int> vertices() const;
    // The weight from u to v; nullopt when they are no edge.
    std::optional<double> weight(int u, int v) const;
    // The weight of vertex u: the first of its weights in the METIS file it
    // was read from, else 1; nullopt when u is no vertex.
    std::optional<long long> vertexWeight(int u) const;
    // The lines of the graph file coarsen writes for this graph, in its order:
    // every direction of non-zero weight.
    EdgeList edges() const;

    // Whether the ids are names' numbers (readFile with names), kept by every
    // graph a contraction makes of this one.
    bool hasNames() const;
    // The name of id; nullopt for a graph without names or an id that is none.
    std::optional<std::string> nameOf(int id) const;
    // The id of name; nullopt for a graph without names or a name it lacks.
    std::optional<int> idOf(std::string_view name) const;

private:
    explicit WeightedGraph(std::unique_ptr<Graph> store);
    friend struct StoreAccess;

    std::unique_ptr<Graph> m_store;
    // By index of the store; empty, or shorter than the indices, where
    // vertices weigh 1.
    std::vector<std::int64_t> m_vertexWeights;
};

}  // namespace coarsen
