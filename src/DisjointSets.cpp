#include "DisjointSets.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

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

DisjointSets::DisjointSets(const DisjointSets& other)
    : m_numElements(other.m_numElements), m_numSets(other.m_numSets), m_nodes(other.m_nodes.size(), nullptr) {
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        m_nodes[i] = new Node(*other.m_nodes[i]);
    }
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i]->parent != nullptr) {
            m_nodes[i]->parent = m_nodes[static_cast<std::size_t>(other.m_nodes[i]->parent->index)];
        }
    }
}

DisjointSets::~DisjointSets() {
    for (Node* node : m_nodes) {
        delete node;
    }
    m_nodes.clear();
    m_numElements = 0;
    m_numSets = 0;
}

void DisjointSets::AddElements(int numToAdd) {
    DISJOINT_SETS_REQUIRE(numToAdd >= 0);
    m_nodes.reserve(m_nodes.size() + static_cast<std::size_t>(numToAdd));
    for (int i = m_numElements; i < m_numElements + numToAdd; ++i) {
        m_nodes.push_back(new Node{0, i, nullptr});
    }
    m_numElements += numToAdd;
    m_numSets += numToAdd;
}

int DisjointSets::FindSet(int elementId) const {
    DISJOINT_SETS_REQUIRE(elementId >= 0);
    DISJOINT_SETS_REQUIRE(elementId < m_numElements);
    Node* start = m_nodes[static_cast<std::size_t>(elementId)];
    Node* root = start;
    while (root->parent != nullptr) {
        root = root->parent;
    }
    for (Node* current = start; current != root;) {
        Node* next = current->parent;
        current->parent = root;
        current = next;
    }
    return root->index;
}

int DisjointSets::Union(int setId1, int setId2) {
    DISJOINT_SETS_REQUIRE(setId1 >= 0);
    DISJOINT_SETS_REQUIRE(setId1 < m_numElements);
    DISJOINT_SETS_REQUIRE(setId2 >= 0);
    DISJOINT_SETS_REQUIRE(setId2 < m_numElements);
    if (setId1 == setId2) {
        return setId1;
    }
    Node* first = m_nodes[static_cast<std::size_t>(setId1)];
    Node* second = m_nodes[static_cast<std::size_t>(setId2)];
    int root = setId1;
    if (first->rank > second->rank) {
        second->parent = first;
    } else if (first->rank < second->rank) {
        first->parent = second;
        root = setId2;
    } else {
        second->parent = first;
        ++first->rank;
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
