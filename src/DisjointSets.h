#pragma once

#include <cstdint>
#include <vector>

#include "HugePageAllocator.h"

namespace coarsen {

// Union-find forest over the elements 0 .. NumElements() - 1, numbered as the
// graph numbers its vertices (Graph::Index). Union by rank and full path
// compression keep every operation near constant amortised. Broken
// preconditions write "DisjointSets: precondition failed: TEXT" to standard
// error and abort, in every build type.
class DisjointSets {
public:
    using Element = std::uint32_t;
    // The parent of a root; no element has this number.
    static constexpr Element kRoot = UINT32_MAX;
    static constexpr Element kMaxElements = UINT32_MAX;

    // One element; the nodes sit in one array, and a parent is an element.
    struct Node {
        std::uint32_t rank;
        Element index;
        Element parent;  // kRoot at a root
    };

    DisjointSets();
    explicit DisjointSets(Element count);
    // A copy is independent: parents are numbers, not addresses.
    DisjointSets(const DisjointSets&) = default;
    DisjointSets& operator=(const DisjointSets&) = delete;

    void AddElements(Element numToAdd);
    // Compresses the path it walks; the partition it reports never changes.
    // It writes the nodes, so no other thread may use the forest meanwhile;
    // a reader of a const forest takes peekSet.
    Element FindSet(Element elementId);
    // Both arguments must be representatives. Returns the new root: the one of
    // higher rank, setId1 on a tie.
    Element Union(Element setId1, Element setId2);
    // A hint for a FindSet to come: fetches the element's node.
    void prefetch(Element elementId) const {
        if (elementId < m_numElements) {
            __builtin_prefetch(&m_nodes[elementId]);
        }
    }
    // The representative without compressing the path: it only reads, so
    // threads may call it at once on a forest that nothing changes. The
    // partition is the same, only the walk may be longer.
    Element peekSet(Element elementId) const;
    Element NumElements() const { return m_numElements; }
    Element NumSets() const { return m_numSets; }
    // Read-only view of one node, for checks of the tree shapes.
    const Node& getNode(Element elementId) const { return m_nodes.at(elementId); }

private:
    Element m_numElements;
    Element m_numSets;
    LargeVector<Node> m_nodes;
};

// Not used by the run: writes "i : peekSet(i),  " for every element on one
// line of standard output.
void printElementSets(const DisjointSets& forest);

}  // namespace coarsen
