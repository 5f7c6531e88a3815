#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// A reference model of the graph store, written as directly as its contract
// reads: ordered neighbour maps keyed by id, a vertex set and an edge counter.
// It shares no code with the store, so that both can be run on the same
// operations and their states compared.
//
// The pair (v, w) in u's map is the entry u->v: a non-zero weight (NaN
// included) is an edge, zero (0.0 or -0.0) a back-reference. v is a key of u's
// map exactly when u is a key of v's, and no map is empty.
class GraphModel {
public:
    using NeighborMap = std::map<int, double>;
    using Entries = std::map<int, NeighborMap>;

    struct Line {
        int first;
        int second;
        double weight;
    };
    // One contraction of r1 and r2; w12 = W(r1, r2) and w21 = W(r2, r1) as the
    // caller read them, threshold the strict bound a combined weight must pass.
    struct MergeRule {
        double w12;
        double w21;
        bool survivorIsFirst;
        double threshold;
    };

    // A graph file: buildGraph(u, v, w) then buildGraph(v, u, w) per line.
    void load(const std::vector<Line>& lines);

    void buildGraph(int u, int v, double w);
    void addEdge(int u, int v, double w);
    // Creates v->u as a back-reference when the pair is missing, as the store
    // cannot hold one side of a pair alone.
    void UpdateWeight(int u, int v, double w);
    double getEdgeWeight(int u, int v) const;
    void deleteEdge(int u, int v);
    std::multiset<int> getNeighborVertices(int x) const;
    std::set<int> getAllNeighborVerticesAsSet(int x) const;
    void deleteVertex(int x);
    // Relinks every other neighbour of either vertex to survivor through
    // deleteEdge and addEdge's writes, then deletes absorbed. Returns how many
    // neighbours were relinked.
    long long mergeInto(int absorbed, int survivor, const MergeRule& rule);

    const Entries& entries() const { return m_entries; }
    const std::set<int>& vertices() const { return m_vertices; }
    long long numOfEdges() const { return m_numOfEdges; }

    // What writeToFile writes: "u\tv\tw" per entry of non-zero weight.
    std::multiset<std::string> edgeLines() const;
    // What writeToFileInf writes as edge lines, "u\tv\tW(u,v)\tW(v,u)", with
    // its numbers turned back into ids; an id outside the vertex set, which
    // has no number, reads kNoNumber.
    std::multiset<std::string> renumberedEdgeLines() const;
    static constexpr const char* kNoNumber = "-";

private:
    bool hasEntry(int u, int v) const;
    // Creates u->v and v->u as back-references where missing.
    void ensurePair(int u, int v);
    // addEdge's counting and writing, making no vertex.
    void writeEdge(int u, int v, double w);
    // Removes u->v, and u's map with its last entry.
    void removeEntry(int u, int v);

    Entries m_entries;
    std::set<int> m_vertices;
    long long m_numOfEdges = 0;
};

// printf("%g"), the weight format of every written edge line.
std::string formatWeightLikePrintf(double w);
