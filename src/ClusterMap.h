#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "DisjointSets.h"
#include "Graph.h"

namespace coarsen {

// Representative -> the input vertices of its set, over the graph's dense
// indices: the members of all sets in one array, grouped by representative.
class ClusterMap {
public:
    ClusterMap() = default;
    // Puts every vertex of initialVertices into the group of its
    // representative, forest being over the same indices.
    ClusterMap(const std::vector<Graph::Index>& initialVertices, const DisjointSets& forest);

    // The members of representative's set, in no particular order; empty for
    // an index that heads no set.
    struct Members {
        const Graph::Index* first;
        const Graph::Index* last;
        const Graph::Index* begin() const { return first; }
        const Graph::Index* end() const { return last; }
        std::size_t size() const { return static_cast<std::size_t>(last - first); }
    };
    Members membersOf(Graph::Index representative) const;

private:
    std::vector<std::size_t> m_start;  // per index, into m_members; one more at the end
    std::vector<Graph::Index> m_members;
};

// The indices of the graph's vertices, in index order.
std::vector<Graph::Index> vertexIndices(const Graph& graph);

// One line per vertex left in the graph: its id, " : " and the id of every
// member followed by ",".
void writeMapFile(std::ostream& out, const Graph& graph, const ClusterMap& clusters);

}  // namespace coarsen
