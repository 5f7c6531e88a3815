/*
 * Builds edges and compares their endpoints; without a flag an edge is undirected.
 */
#include "Edge.h"

namespace coarsen {

Edge::Edge(int first, int second, double weight) : Edge(first, second, weight, false) {}

Edge::Edge(int first, int second, double weight, bool directed)
    : m_directed(directed), m_firstVertexID(first), m_secondVertexID(second), m_edgeWeight(weight) {}

bool Edge::equals(const Edge& other) const {
    const bool sameOrder =
        other.m_firstVertexID == m_firstVertexID && other.m_secondVertexID == m_secondVertexID;
    if (m_directed) {
        return sameOrder;
    }
    // Undirected (3, 7) equals (7, 3) as well; a directed edge has already returned above.
    return sameOrder ||
           (other.m_firstVertexID == m_secondVertexID && other.m_secondVertexID == m_firstVertexID);
}

}  // namespace coarsen
