// Neighbourhoods by id, the removal of a vertex and the copies of the store:
// none is on a run's path, so none sits beside the look-ups that are.

#include "Graph.h"

#include <list>
#include <span>
#include <unordered_set>

namespace coarsen {

void Graph::getNeighborVertices(int x, std::list<int>* neighbors) {
    expectSettledWeights("getNeighborVertices");
    const auto ix = indexOf(x);
    if (!ix) {
        return;
    }
    const std::span<const Slot> list = listOf(*ix);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (weightTo(*ix, i) != 0.0) {
            neighbors->push_back(m_idOfIndex[list[i].neighbor]);
        }
    }
}

void Graph::getAllNeighborVerticesAsSet(int x, std::unordered_set<int>* neighbors) {
    expectSettledWeights("getAllNeighborVerticesAsSet");
    const auto ix = indexOf(x);
    if (!ix) {
        return;
    }
    neighbors->reserve(neighbors->size() + m_heads[*ix].size);
    for (const Slot& slot : listOf(*ix)) {
        neighbors->insert(m_idOfIndex[slot.neighbor]);
    }
}

void Graph::deleteVertex(int x) {
    expectSettledWeights("deleteVertex");
    forgetPairs();
    const auto found = indexOf(x);
    if (!found) {
        return;
    }
    const Index ix = *found;
    const std::span<const Slot> list = listOf(ix);
    long long removedEdges = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Slot& slot = list[i];
        removedEdges += weightTo(ix, i) != 0.0 ? 1 : 0;
        if (slot.neighbor == ix) {
            // A self-loop is one entry, its own reverse: counted once.
            continue;
        }
        removedEdges += weightFrom(ix, i) != 0.0 ? 1 : 0;
    }
    // The counterparts go first; removing them never moves a slot of x's own
    // list, since each neighbour has exactly one slot for x.
    for (const Slot& slot : list) {
        if (slot.neighbor != ix) {
            removeSlot(slot.neighbor, slot.reverse);
        }
    }
    releaseList(ix);
    m_numOfEdges -= removedEdges;
    if (m_isVertex[ix] != 0) {
        m_isVertex[ix] = 0;
        --m_numVertices;
    }
}

std::unordered_set<int> Graph::getVertices() const {
    std::unordered_set<int> vertices;
    vertices.reserve(m_numVertices);
    for (std::size_t i = 0; i < m_idOfIndex.size(); ++i) {
        if (m_isVertex[i] != 0) {
            vertices.insert(m_idOfIndex[i]);
        }
    }
    return vertices;
}

Graph::AdjacencyMap Graph::getAdjacency() const {
    expectSettledWeights("getAdjacency");
    AdjacencyMap adjacency;
    for (std::size_t u = 0; u < m_heads.size(); ++u) {
        const std::span<const Slot> list = listOf(static_cast<Index>(u));
        if (list.empty()) {
            continue;
        }
        NeighborMap& neighbors = adjacency[m_idOfIndex[u]];
        for (std::size_t i = 0; i < list.size(); ++i) {
            neighbors[m_idOfIndex[list[i].neighbor]] = weightTo(static_cast<Index>(u), i);
        }
    }
    return adjacency;
}

}  // namespace coarsen
