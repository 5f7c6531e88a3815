#pragma once

#include <list>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "EdgeLine.h"

// A weighted graph keyed by vertex id, one weight per direction.
//
// The entry u->v is the pair (v, w) in the neighbour map of u. A non-zero w is
// a directed edge; w == 0 is a back-reference: it only records that v has an
// edge to u, so that v is a key of u's map exactly when u is a key of v's (key
// symmetry). No neighbour map is ever empty. NaN counts as non-zero.
//
// The two cursors are members and every look-up or walk moves them, so no
// operation may run inside another one on the same object.
class Graph {
public:
    using NeighborMap = std::unordered_map<int, double>;
    using AdjacencyMap = std::unordered_map<int, NeighborMap>;

    // Loads the graph file at path. A file that cannot be opened leaves the
    // graph empty; report, when given, receives what reading came to.
    explicit Graph(std::string path, EdgeFileReport* report = nullptr);

    // Adds the edges of a graph file, each line stored in both directions.
    void initialize(std::string path, EdgeFileReport* report = nullptr);

    void buildGraph(int u, int v, double w);
    void addEdge(int u, int v, double w);
    void UpdateWeight(int u, int v, double w);
    double getEdgeWeight(int u, int v);
    void deleteEdge(int u, int v);

    void getNeighborVertices(int x, std::list<int>* neighbors);
    void getAllNeighborVerticesAsSet(int x, std::unordered_set<int>* neighbors);
    void deleteVertex(int x);

    std::unordered_set<int> getVertices() const { return m_vertices; }
    int getNumOfVertices() const { return static_cast<int>(m_vertices.size()); }
    int getNumOfEdges() const { return m_numOfEdges; }

    // Writes every entry of non-zero weight as an edge line.
    void writeToFile(std::ostream& out);
    // Writes the graph with its vertices renumbered 1..N in vertex-set order,
    // then the table from new numbers to ids.
    void writeToFileInf(std::ostream& edgeStream, std::ostream& mapStream);

    // Read-only view of the store, for checks of its invariants.
    const AdjacencyMap& getAdjacency() const { return m_adjacency; }
    const std::unordered_set<int>& vertexSet() const { return m_vertices; }

private:
    struct LoadedLines;
    void buildFromLines(const LoadedLines& lines);

    AdjacencyMap m_adjacency;
    AdjacencyMap::iterator m_outerIt;
    NeighborMap::iterator m_innerIt;
    std::unordered_set<int> m_vertices;
    int m_numOfEdges = 0;
};
