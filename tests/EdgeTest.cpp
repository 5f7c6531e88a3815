/*
 * Pins down how an Edge keeps its two ends, weight and direction flag, and when two edges count as
 * equal. The equality test runs a table of pairs through equals, == and !=, so the three must
 * agree on each pair. The tests share no state.
 */
#include "Edge.h"

#include <gtest/gtest.h>

using namespace coarsen;

namespace {

TEST(Edge, ConstructorsAndAccessors) {
    Edge edge(3, 7, 0.25, true);
    EXPECT_EQ(edge.getFirstVertexID(), 3);
    EXPECT_EQ(edge.getSecondVertexID(), 7);
    // 0.25 and 1.5 are exact in binary floating point, so comparing without a tolerance works
    // here.
    EXPECT_EQ(edge.getEdgeWeight(), 0.25);
    edge.setFirstVertexID(-1);
    edge.setSecondVertexID(9);
    edge.setEdgeWeight(1.5);
    EXPECT_EQ(edge.getFirstVertexID(), -1);
    EXPECT_EQ(edge.getSecondVertexID(), 9);
    EXPECT_EQ(edge.getEdgeWeight(), 1.5);
    // The setters leave the flag alone: still directed.
    EXPECT_FALSE(edge.equals(Edge(9, -1, 1.5)));
    static_assert(!std::is_default_constructible_v<Edge>);
}

TEST(Edge, EqualityFollowsTheCalledRecordsFlagOnly) {
    struct Case {
        const char* label;
        Edge called;
        Edge argument;
        bool equal;
    };
    // The left operand's flag decides, so the relation is not symmetric: undirected 1-2 equals
    // directed 2-1, but directed 2-1 does not equal undirected 1-2.
    const Case cases[] = {
        {"undirected matches the reverse, weights ignored", Edge(1, 2, 0.5), Edge(2, 1, 9.0), true},
        {"undirected matches the same order", Edge(1, 2, 0.5), Edge(1, 2, 9.0), true},
        {"directed rejects the reverse", Edge(1, 2, 0.5, true), Edge(2, 1, 0.5, true), false},
        {"directed matches the same order of an undirected", Edge(1, 2, 0.5, true), Edge(1, 2, 7.0, false),
         true},
        {"undirected called on a directed reverse", Edge(1, 2, 1.0, false), Edge(2, 1, 1.0, true), true},
        {"directed called on an undirected reverse", Edge(2, 1, 1.0, true), Edge(1, 2, 1.0, false), false},
        {"self-loops, directed", Edge(3, 3, 1.0, true), Edge(3, 3, 2.0, true), true},
        {"self-loops, undirected", Edge(3, 3, 1.0), Edge(3, 3, 2.0), true},
        {"different ends", Edge(1, 2, 1.0), Edge(1, 3, 1.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.called.equals(c.argument), c.equal);
        EXPECT_EQ(c.called == c.argument, c.equal);
        EXPECT_EQ(c.called != c.argument, !c.equal);
    }
}

}  // namespace
