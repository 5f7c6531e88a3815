#pragma once

#include <vector>

namespace coarsen {

// Union-find forest over the element ids 0 .. NumElements() - 1. Union by rank
// and full path compression keep every operation near constant amortised.
// Broken preconditions write "DisjointSets: precondition failed: TEXT" to
// standard error and abort, in every build type.
class DisjointSets {
public:
    // One element; the nodes sit in one array, and a parent is an element id.
    struct Node {
        int rank;
        int index;
        int parent;  // -1 at a root
    };

    DisjointSets();
    explicit DisjointSets(int count);
    // A copy is independent: parents are ids, not addresses.
    DisjointSets(const DisjointSets&) = default;
    DisjointSets& operator=(const DisjointSets&) = delete;

    void AddElements(int numToAdd);
    // Compresses the path it walks; the partition it reports never changes.
    int FindSet(int elementId) const;
    // Both arguments must be representatives. Returns the new root: the one of
    // higher rank, setId1 on a tie.
    int Union(int setId1, int setId2);
    int NumElements() const { return m_numElements; }
    int NumSets() const { return m_numSets; }
    // Read-only view of one node, for checks of the tree shapes.
    const Node& getNode(int elementId) const { return m_nodes.at(static_cast<std::size_t>(elementId)); }

private:
    int m_numElements;
    int m_numSets;
    mutable std::vector<Node> m_nodes;
};

// Not used by the run: writes "i : FindSet(i),  " for every element on one
// line of standard output.
void printElementSets(const DisjointSets& forest);

}  // namespace coarsen
