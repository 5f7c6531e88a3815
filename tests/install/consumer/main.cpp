#include <coarsen/Graph.h>

#include <cstdio>

// Builds a triangle through the installed headers and library and reads its
// weights back; the exit status tells the test whether they survived.
int main() {
    coarsen::Graph graph("/dev/null");
    graph.addEdge(1, 2, 3.0);
    graph.addEdge(2, 3, 0.5);
    graph.addEdge(3, 1, 2.0);
    if (graph.getEdgeWeight(1, 2) != 3.0 || graph.getEdgeWeight(2, 3) != 0.5 ||
        graph.getEdgeWeight(3, 1) != 2.0) {
        std::fprintf(stderr, "consumer: the weights read back differ from those added\n");
        return 1;
    }
    return 0;
}
