#include <coarsen/DisjointSets.h>

#include <climits>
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

DisjointSets::DisjointSets(int count) : DisjointSets() {
    AddElements(count);
}

void DisjointSets::AddElements(int numToAdd) {
    DISJOINT_SETS_REQUIRE(numToAdd >= 0);
    DISJOINT_SETS_REQUIRE(numToAdd <= INT_MAX - m_numElements);
    m_nodes.reserve(m_nodes.size() + static_cast<std::size_t>(numToAdd));
    for (int i = m_numElements; i < m_numElements + numToAdd; ++i) {
        m_nodes.push_back(Node{0, i, -1});
    }
    m_numElements += numToAdd;
    m_numSets += numToAdd;
}

int DisjointSets::FindSet(int elementId) const {
    DISJOINT_SETS_REQUIRE(elementId >= 0);
    DISJOINT_SETS_REQUIRE(elementId < m_numElements);
    int root = elementId;
    while (m_nodes[static_cast<std::size_t>(root)].parent >= 0) {
        root = m_nodes[static_cast<std::size_t>(root)].parent;
    }
    for (int current = elementId; current != root;) {
        Node& node = m_nodes[static_cast<std::size_t>(current)];
        current = node.parent;
        node.parent = root;
    }
    return root;
}

int DisjointSets::Union(int setId1, int setId2) {
    DISJOINT_SETS_REQUIRE(setId1 >= 0);
    DISJOINT_SETS_REQUIRE(setId1 < m_numElements);
    DISJOINT_SETS_REQUIRE(setId2 >= 0);
    DISJOINT_SETS_REQUIRE(setId2 < m_numElements);
    Node& first = m_nodes[static_cast<std::size_t>(setId1)];
    Node& second = m_nodes[static_cast<std::size_t>(setId2)];
    if (first.parent >= 0) {
        preconditionFailed("setId1 is a representative");
    }
    if (second.parent >= 0) {
        preconditionFailed("setId2 is a representative");
    }
    if (setId1 == setId2) {
        return setId1;
    }
    int root = setId1;
    if (first.rank > second.rank) {
        second.parent = setId1;
    } else if (first.rank < second.rank) {
        first.parent = setId2;
        root = setId2;
    } else {
        second.parent = setId1;
        ++first.rank;
    }
    --m_numSets;
    return root;
}

void printElementSets(const DisjointSets& forest) {
    std::string line;
    for (int i = 0; i < forest.NumElements(); ++i) {
        line += std::to_string(i);
        line += " : ";
        line += std::to_string(forest.FindSet(i));
        line += ",  ";
    }
    std::cout << line << '\n' << std::flush;
}

}  // namespace coarsen
