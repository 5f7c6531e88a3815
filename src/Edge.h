#pragma once

namespace coarsen {

// One merge-list entry: two vertex ids, a weight, and whether orientation
// counts when two records are compared.
class Edge {
public:
    Edge(int first, int second, double weight);
    Edge(int first, int second, double weight, bool directed);

    int getFirstVertexID() const { return m_firstVertexID; }
    int getSecondVertexID() const { return m_secondVertexID; }
    double getEdgeWeight() const { return m_edgeWeight; }
    void setFirstVertexID(int id) { m_firstVertexID = id; }
    void setSecondVertexID(int id) { m_secondVertexID = id; }
    void setEdgeWeight(double weight) { m_edgeWeight = weight; }

    // Only this record's flag decides: a directed record matches its endpoints
    // in order, an undirected one in either order. Weights are not compared,
    // so the relation is not symmetric when the flags differ.
    bool equals(const Edge& other) const;
    bool operator==(const Edge& other) const { return equals(other); }
    bool operator!=(const Edge& other) const { return !equals(other); }

private:
    bool m_directed;
    int m_firstVertexID;
    int m_secondVertexID;
    double m_edgeWeight;
};

}  // namespace coarsen
