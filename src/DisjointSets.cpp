/*
 * Keeps a partition of numbered elements as trees of parent links, one node per element.
 * AddElements appends singletons, Union links two roots, and FindSet and peekSet climb to the root
 * that names a set. Union takes roots only, so callers pass it results of FindSet or peekSet that
 * no later Union has outdated.
 */
#include "DisjointSets.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace coarsen {

namespace {

[[noreturn]] void preconditionFailed(const char* text) {
    std::fprintf(stderr, "DisjointSets: precondition failed: %s\n", text);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

#define DISJOINT_SETS_REQUIRE(condition)    \
    do {                                    \
        if (!(condition)) {                 \
            preconditionFailed(#condition); \
        }                                   \
    } while (false)

DisjointSets::DisjointSets() : m_numElements(0), m_numSets(0) {}

DisjointSets::DisjointSets(Element count) : DisjointSets() {
    AddElements(count);
}

void DisjointSets::AddElements(Element numToAdd) {
    // Compared by subtraction because the sum could wrap; the largest element is then UINT32_MAX -
    // 1, never kRoot.
    DISJOINT_SETS_REQUIRE(numToAdd <= kMaxElements - m_numElements);
    m_nodes.reserve(m_nodes.size() + numToAdd);
    for (Element i = m_numElements; i < m_numElements + numToAdd; ++i) {
        m_nodes.push_back(Node{0, i, kRoot});
    }
    m_numElements += numToAdd;
    m_numSets += numToAdd;
}

DisjointSets::Element DisjointSets::FindSet(Element elementId) {
    DISJOINT_SETS_REQUIRE(elementId < m_numElements);
    Element root = elementId;
    while (m_nodes[root].parent != kRoot) {
        root = m_nodes[root].parent;
    }
    // Second pass: each node on the path is pointed at the root, its old parent read first. With 3
    // -> 2 -> 1, FindSet(3) leaves 3 -> 1. Ranks stay, so they bound the height from above.
    for (Element current = elementId; current != root;) {
        Node& node = m_nodes[current];
        current = node.parent;
        node.parent = root;
    }
    return root;
}

DisjointSets::Element DisjointSets::peekSet(Element elementId) const {
    DISJOINT_SETS_REQUIRE(elementId < m_numElements);
    Element root = elementId;
    while (m_nodes[root].parent != kRoot) {
        root = m_nodes[root].parent;
    }
    return root;
}

DisjointSets::Element DisjointSets::Union(Element setId1, Element setId2) {
    DISJOINT_SETS_REQUIRE(setId1 < m_numElements);
    DISJOINT_SETS_REQUIRE(setId2 < m_numElements);
    Node& first = m_nodes[setId1];
    Node& second = m_nodes[setId2];
    if (first.parent != kRoot) {
        preconditionFailed("setId1 is a representative");
    }
    if (second.parent != kRoot) {
        preconditionFailed("setId2 is a representative");
    }
    // Linking a root to itself would make a cycle that FindSet never leaves, and would miscount
    // the sets.
    if (setId1 == setId2) {
        return setId1;
    }
    Element root = setId1;
    if (first.rank > second.rank) {
        second.parent = setId1;
    } else if (first.rank < second.rank) {
        first.parent = setId2;
        root = setId2;
    } else {
        // Only a tie can deepen the tree: two roots of rank 0 give one of rank 1.
        second.parent = setId1;
        ++first.rank;
    }
    --m_numSets;
    return root;
}

void printElementSets(const DisjointSets& forest) {
    std::string line;
    for (DisjointSets::Element i = 0; i < forest.NumElements(); ++i) {
        line += std::to_string(i);
        line += " : ";
        line += std::to_string(forest.peekSet(i));
        line += ",  ";
    }
    std::cout << line << '\n' << std::flush;
}

}  // namespace coarsen
