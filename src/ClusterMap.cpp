#include <coarsen/ClusterMap.h>

#include <coarsen/EdgeLine.h>

namespace coarsen {

ClusterMap::ClusterMap(const std::vector<Graph::Index>& initialVertices, const DisjointSets& forest) {
    const std::size_t numIndices = forest.NumElements();
    // A counting sort by representative: one pass to size the groups, one to
    // fill them.
    std::vector<Graph::Index> representative(initialVertices.size());
    m_start.assign(numIndices + 1, 0);
    for (std::size_t i = 0; i < initialVertices.size(); ++i) {
        representative[i] = forest.FindSet(initialVertices[i]);
        ++m_start[representative[i] + 1];
    }
    for (std::size_t r = 0; r < numIndices; ++r) {
        m_start[r + 1] += m_start[r];
    }
    m_members.resize(initialVertices.size());
    std::vector<std::size_t> next(m_start.begin(), m_start.end() - 1);
    for (std::size_t i = 0; i < initialVertices.size(); ++i) {
        m_members[next[representative[i]]++] = initialVertices[i];
    }
}

ClusterMap::Members ClusterMap::membersOf(Graph::Index representative) const {
    if (representative + std::size_t{1} >= m_start.size()) {
        return Members{nullptr, nullptr};
    }
    const Graph::Index* base = m_members.data();
    return Members{base + m_start[representative], base + m_start[representative + 1]};
}

std::vector<Graph::Index> vertexIndices(const Graph& graph) {
    std::vector<Graph::Index> vertices;
    vertices.reserve(static_cast<std::size_t>(graph.getNumOfVertices()));
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        if (graph.isVertex(static_cast<Graph::Index>(i))) {
            vertices.push_back(static_cast<Graph::Index>(i));
        }
    }
    return vertices;
}

void writeMapFile(std::ostream& out, const Graph& graph, const ClusterMap& clusters) {
    LineWriter line(out);
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        const auto vertex = static_cast<Graph::Index>(i);
        if (!graph.isVertex(vertex)) {
            continue;
        }
        line.id(graph.idOf(vertex)).text(" : ");
        for (const Graph::Index member : clusters.membersOf(vertex)) {
            line.id(graph.idOf(member)).text(",");
        }
        line.endLine();
    }
}

}  // namespace coarsen
