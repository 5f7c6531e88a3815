/*
 * Keeps two parallel arrays, sorted vertex ids and the id standing for each one's cluster. A
 * partition starts from a graph or from one contraction, and compose then rewrites only the
 * representatives, level by level. The ids stay put, so lookups by binary search and the written
 * order hold throughout.
 */
#include "Partition.h"

#include <algorithm>
#include <utility>

#include "EdgeLine.h"
#include "Threads.h"

namespace coarsen {

namespace {

// Below this many vertices, waking threads costs more than the loop.
constexpr std::size_t kParallelGrain = 1 << 16;

}  // namespace

Partition::Partition(const Graph& graph) {
    const std::vector<Graph::Index> vertices = vertexIndices(graph);
    m_ids.reserve(vertices.size());
    for (const Graph::Index vertex : vertices) {
        m_ids.push_back(graph.idOf(vertex));
    }
    // A loaded graph numbers its ids in increasing order already; one built
    // edge by edge numbers them as they came.
    if (!std::is_sorted(m_ids.begin(), m_ids.end())) {
        std::sort(m_ids.begin(), m_ids.end());
    }
    // Copied after the sort, so each id sits beside itself.
    m_representatives = m_ids;
}

Partition::Partition(const Coarsening& level) {
    const Graph& graph = *level.graph;
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        const auto vertex = static_cast<Graph::Index>(i);
        if (!graph.isVertex(vertex)) {
            continue;
        }
        for (const Graph::Index member : level.clusters.membersOf(vertex)) {
            pairs.emplace_back(graph.idOf(member), graph.idOf(vertex));
        }
    }
    // Pairs arrive grouped by cluster, so they are sorted as pairs to keep each id with its
    // representative. Members 3 and 7 of vertex 3, then 5 of vertex 5, give ids 3, 5, 7 and
    // representatives 3, 5, 3.
    std::sort(pairs.begin(), pairs.end());
    m_ids.reserve(pairs.size());
    m_representatives.reserve(pairs.size());
    for (const auto& [id, representative] : pairs) {
        m_ids.push_back(id);
        m_representatives.push_back(representative);
    }
}

std::vector<Graph::Index> representativeIndices(const Coarsening& level) {
    const Graph& graph = *level.graph;
    // Indices that no cluster lists as a member keep kNoIndex, which compose takes as "leave
    // unchanged".
    std::vector<Graph::Index> representative(graph.getNumOfIndices(), Graph::kNoIndex);
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        const auto vertex = static_cast<Graph::Index>(i);
        if (!graph.isVertex(vertex)) {
            continue;
        }
        for (const Graph::Index member : level.clusters.membersOf(vertex)) {
            representative[member] = vertex;
        }
    }
    return representative;
}

void Partition::compose(const Coarsening& level) {
    const Graph& graph = *level.graph;
    const std::vector<Graph::Index> representative = representativeIndices(level);
    // Each vertex is followed on its own, so the split changes nothing.
    parallelFor(m_representatives.size(), kParallelGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            // Representatives are ids, while the level's map works on indices of its own graph,
            // hence the translation both ways. If the level merges 7 into 3, every entry holding 7
            // becomes 3.
            const std::optional<Graph::Index> index = graph.indexOf(m_representatives[i]);
            if (index && representative[*index] != Graph::kNoIndex) {
                m_representatives[i] = graph.idOf(representative[*index]);
            }
        }
    });
}

std::optional<int> Partition::representativeOf(int id) const {
    const auto found = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    // lower_bound yields the first id not below the one sought, so equality must still be checked:
    // among 2, 5, 9 a search for 6 stops at 9 and returns nullopt.
    if (found == m_ids.end() || *found != id) {
        return std::nullopt;
    }
    return m_representatives[static_cast<std::size_t>(found - m_ids.begin())];
}

void writePartitionFile(std::ostream& out, const Partition& partition, const VertexNames* names) {
    LineWriter line(out);
    for (std::size_t i = 0; i < partition.size(); ++i) {
        line.vertex(names, partition.getIds()[i])
            .tab()
            .vertex(names, partition.getRepresentatives()[i])
            .endLine();
    }
}

}  // namespace coarsen
