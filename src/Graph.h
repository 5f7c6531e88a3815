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

    // The weights between a neighbour x and a pair being merged, all read
    // before anything changes.
    struct PairLinks {
        double fromAbsorbed;  // W(absorbed, x)
        double toAbsorbed;    // W(x, absorbed)
        double fromSurvivor;  // W(survivor, x)
        double toSurvivor;    // W(x, survivor)
    };
    // What x gets instead: an edge to the survivor when keepTo, one from it
    // when keepFrom.
    struct Relink {
        double toSurvivor;
        bool keepTo;
        double fromSurvivor;
        bool keepFrom;
    };

    // Merges absorbed into survivor, two vertices that have entries with each
    // other: every other neighbour x of either is given relink(links) in
    // place of its weights with both, then absorbed leaves the graph. The
    // result is the state of, for each x, deleteEdge(absorbed, x),
    // deleteEdge(x, absorbed), deleteEdge(survivor, x), deleteEdge(x, survivor),
    // addEdge(x, survivor, toSurvivor) when keepTo and addEdge(survivor, x,
    // fromSurvivor) when keepFrom, and last deleteVertex(absorbed); the walk
    // looks each entry up once instead of a few dozen times. Neighbours are
    // visited in map order, which is harmless because each one's relink reads
    // and writes only its own entries with the pair. Returns the number of
    // neighbours visited.
    template <class RelinkFunction>
    long long mergeInto(int absorbed, int survivor, RelinkFunction&& relink);

    // Read-only view of the store, for checks of its invariants.
    const AdjacencyMap& getAdjacency() const { return m_adjacency; }

private:
    struct LoadedLines;
    void buildFromLines(LoadedLines&& lines);
    // Applies one neighbour's relink to its entries with the survivor, found
    // (both iterators valid) or missing (both at their map's end).
    void applyRelink(NeighborMap& neighborsOfX, NeighborMap::iterator toSurvivor, NeighborMap& neighborsOfSurvivor,
                     NeighborMap::iterator fromSurvivor, int x, int survivor, const Relink& relink);

    AdjacencyMap m_adjacency;
    AdjacencyMap::iterator m_outerIt;
    NeighborMap::iterator m_innerIt;
    std::unordered_set<int> m_vertices;
    int m_numOfEdges = 0;
};

template <class RelinkFunction>
long long Graph::mergeInto(int absorbed, int survivor, RelinkFunction&& relink) {
    NeighborMap& ofAbsorbed = m_adjacency.find(absorbed)->second;
    NeighborMap& ofSurvivor = m_adjacency.find(survivor)->second;
    long long visited = 0;

    // Neighbours of the survivor alone: both their entries with the survivor
    // exist (key symmetry) and are rewritten in place, or erased.
    for (auto fromSurvivor = ofSurvivor.begin(); fromSurvivor != ofSurvivor.end();) {
        const int x = fromSurvivor->first;
        if (x == absorbed || x == survivor || ofAbsorbed.count(x) != 0) {
            ++fromSurvivor;
            continue;
        }
        ++visited;
        const AdjacencyMap::iterator entriesOfX = m_adjacency.find(x);
        const NeighborMap::iterator toSurvivor = entriesOfX->second.find(survivor);
        const Relink result = relink(PairLinks{0.0, 0.0, fromSurvivor->second, toSurvivor->second});
        const NeighborMap::iterator current = fromSurvivor++;
        applyRelink(entriesOfX->second, toSurvivor, ofSurvivor, current, x, survivor, result);
        if (entriesOfX->second.empty()) {
            m_adjacency.erase(entriesOfX);
        }
    }

    // Neighbours of the absorbed vertex: their entries with it go now (the
    // vertex removal would take them anyway), those with the survivor are
    // rewritten, created or erased.
    for (auto fromAbsorbed = ofAbsorbed.begin(); fromAbsorbed != ofAbsorbed.end();) {
        const int x = fromAbsorbed->first;
        if (x == absorbed || x == survivor) {
            ++fromAbsorbed;
            continue;
        }
        ++visited;
        const AdjacencyMap::iterator entriesOfX = m_adjacency.find(x);
        NeighborMap& ofX = entriesOfX->second;
        const NeighborMap::iterator toAbsorbed = ofX.find(absorbed);
        const NeighborMap::iterator toSurvivor = ofX.find(survivor);
        const NeighborMap::iterator fromSurvivor = ofSurvivor.find(x);
        const bool linkedToSurvivor = toSurvivor != ofX.end();
        const Relink result = relink(PairLinks{fromAbsorbed->second, toAbsorbed->second,
                                               linkedToSurvivor ? fromSurvivor->second : 0.0,
                                               linkedToSurvivor ? toSurvivor->second : 0.0});
        m_numOfEdges -= (fromAbsorbed->second != 0.0 ? 1 : 0) + (toAbsorbed->second != 0.0 ? 1 : 0);
        const NeighborMap::iterator current = fromAbsorbed++;
        if (!linkedToSurvivor && (result.keepTo || result.keepFrom)) {
            // The entries with the absorbed vertex become those with the
            // survivor: the nodes move instead of being freed and allocated.
            m_numOfEdges += (result.keepTo ? 1 : 0) + (result.keepFrom ? 1 : 0);
            auto to = ofX.extract(toAbsorbed);
            to.key() = survivor;
            to.mapped() = result.keepTo ? result.toSurvivor : 0.0;
            ofX.insert(std::move(to));
            auto from = ofAbsorbed.extract(current);
            from.mapped() = result.keepFrom ? result.fromSurvivor : 0.0;
            ofSurvivor.insert(std::move(from));
            continue;
        }
        ofX.erase(toAbsorbed);
        ofAbsorbed.erase(current);
        applyRelink(ofX, linkedToSurvivor ? toSurvivor : ofX.end(), ofSurvivor,
                    linkedToSurvivor ? fromSurvivor : ofSurvivor.end(), x, survivor, result);
        if (ofX.empty()) {
            m_adjacency.erase(entriesOfX);
        }
    }

    // What is left of the absorbed vertex: its entries with the survivor and
    // its self-loop.
    deleteVertex(absorbed);
    return visited;
}
