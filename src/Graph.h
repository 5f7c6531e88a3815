#pragma once

#include <list>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    explicit Graph(const std::string& path, EdgeFileReport* report = nullptr);

    // Adds the edges of a graph file, each line stored in both directions.
    void initialize(const std::string& path, EdgeFileReport* report = nullptr);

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
    void applyRelink(NeighborMap& neighborsOfX, NeighborMap::iterator toSurvivor,
                     NeighborMap& neighborsOfSurvivor, NeighborMap::iterator fromSurvivor, int x,
                     int survivor, const Relink& relink);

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
    // The look-ups run in batches, one kind at a time: each lands in a map of
    // its own somewhere in memory, and look-ups that do not wait on each other
    // overlap their cache misses. Iterators stay valid across a batch because
    // nothing is inserted into a map that holds a pending one; the survivor's
    // map is reserved beforehand for the entries it gains.
    struct Pending {
        NeighborMap::iterator ofPair;  // survivor->x, then absorbed->x
        AdjacencyMap::iterator entriesOfX;
        NeighborMap::iterator toAbsorbed;
        NeighborMap::iterator toSurvivor;
        NeighborMap::iterator fromSurvivor;
    };
    std::vector<Pending> batch;
    batch.reserve(ofSurvivor.size() + ofAbsorbed.size());

    // Neighbours of the survivor alone: both their entries with the survivor
    // exist (key symmetry) and are rewritten in place, or erased.
    for (auto fromSurvivor = ofSurvivor.begin(); fromSurvivor != ofSurvivor.end(); ++fromSurvivor) {
        const int x = fromSurvivor->first;
        if (x != absorbed && x != survivor && ofAbsorbed.count(x) == 0) {
            batch.push_back(Pending{fromSurvivor, m_adjacency.find(x), {}, {}, {}});
        }
    }
    for (Pending& pending : batch) {
        pending.toSurvivor = pending.entriesOfX->second.find(survivor);
    }
    for (const Pending& pending : batch) {
        NeighborMap& ofX = pending.entriesOfX->second;
        const Relink result = relink(PairLinks{0.0, 0.0, pending.ofPair->second, pending.toSurvivor->second});
        applyRelink(ofX, pending.toSurvivor, ofSurvivor, pending.ofPair, pending.ofPair->first, survivor,
                    result);
        if (ofX.empty()) {
            m_adjacency.erase(pending.entriesOfX);
        }
    }
    auto visited = static_cast<long long>(batch.size());
    batch.clear();

    // Neighbours of the absorbed vertex: their entries with it go now (the
    // vertex removal would take them anyway), those with the survivor are
    // rewritten, created or erased.
    ofSurvivor.reserve(ofSurvivor.size() + ofAbsorbed.size());
    for (auto fromAbsorbed = ofAbsorbed.begin(); fromAbsorbed != ofAbsorbed.end(); ++fromAbsorbed) {
        const int x = fromAbsorbed->first;
        if (x != absorbed && x != survivor) {
            batch.push_back(Pending{fromAbsorbed, m_adjacency.find(x), {}, {}, {}});
        }
    }
    for (Pending& pending : batch) {
        NeighborMap& ofX = pending.entriesOfX->second;
        pending.toAbsorbed = ofX.find(absorbed);
        pending.toSurvivor = ofX.find(survivor);
    }
    for (Pending& pending : batch) {
        pending.fromSurvivor = ofSurvivor.find(pending.ofPair->first);
    }
    for (const Pending& pending : batch) {
        const int x = pending.ofPair->first;
        NeighborMap& ofX = pending.entriesOfX->second;
        const bool linkedToSurvivor = pending.toSurvivor != ofX.end();
        const double fromAbsorbed = pending.ofPair->second;
        const double toAbsorbed = pending.toAbsorbed->second;
        const Relink result =
            relink(PairLinks{fromAbsorbed, toAbsorbed, linkedToSurvivor ? pending.fromSurvivor->second : 0.0,
                             linkedToSurvivor ? pending.toSurvivor->second : 0.0});
        m_numOfEdges -= (fromAbsorbed != 0.0 ? 1 : 0) + (toAbsorbed != 0.0 ? 1 : 0);
        if (!linkedToSurvivor && (result.keepTo || result.keepFrom)) {
            // The entries with the absorbed vertex become those with the
            // survivor: the nodes move instead of being freed and allocated.
            m_numOfEdges += (result.keepTo ? 1 : 0) + (result.keepFrom ? 1 : 0);
            auto to = ofX.extract(pending.toAbsorbed);
            to.key() = survivor;
            to.mapped() = result.keepTo ? result.toSurvivor : 0.0;
            ofX.insert(std::move(to));
            auto from = ofAbsorbed.extract(pending.ofPair);
            from.mapped() = result.keepFrom ? result.fromSurvivor : 0.0;
            ofSurvivor.insert(std::move(from));
            continue;
        }
        ofX.erase(pending.toAbsorbed);
        ofAbsorbed.erase(pending.ofPair);
        applyRelink(ofX, linkedToSurvivor ? pending.toSurvivor : ofX.end(), ofSurvivor,
                    linkedToSurvivor ? pending.fromSurvivor : ofSurvivor.end(), x, survivor, result);
        if (ofX.empty()) {
            m_adjacency.erase(pending.entriesOfX);
        }
    }
    visited += static_cast<long long>(batch.size());

    // What is left of the absorbed vertex: its entries with the survivor and
    // its self-loop.
    deleteVertex(absorbed);
    return visited;
}
