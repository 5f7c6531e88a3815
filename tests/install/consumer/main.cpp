/*
 * Adds edges, reads the graph back, builds the hierarchy and then tests its partition, in that
 * order. The first check that fails prints one line to standard error and returns 1. The later
 * checks rest on the earlier ones: once the partition's ids are known to equal the graph's
 * vertices, looking a representative up among those ids shows that it is an input vertex.
 */
#include <coarsen/Graph.h>
#include <coarsen/Hierarchy.h>
#include <coarsen/MergeOrder.h>
#include <coarsen/Partition.h>

#include <cstdio>
#include <set>

// Builds a graph in memory through the installed headers and library, coarsens
// it three levels deep and checks the partition; the exit status tells the
// test whether it held.
int main() {
    // Two rings of eight, 1..8 and 11..18, joined by one light edge.
    coarsen::Graph graph;
    for (int ring : {0, 10}) {
        for (int i = 1; i <= 8; ++i) {
            const int u = ring + i;
            // i % 8 + 1 closes the ring: vertex 8 is followed by 1, and 18 by 11.
            const int v = ring + i % 8 + 1;
            const double w = 0.1 * i;
            graph.addEdge(u, v, w);
            graph.addEdge(v, u, w);
        }
    }
    graph.addEdge(1, 11, 0.01);
    graph.addEdge(11, 1, 0.01);
    // Edge 12 to 13 comes from ring 10 with i = 2. Doubling 0.1 is exact in binary floating point,
    // so comparing with 0.2 by != holds.
    if (graph.getNumOfVertices() != 16 || graph.getEdgeWeight(12, 13) != 0.2) {
        std::fprintf(stderr, "consumer: the graph read back differs from the one added\n");
        return 1;
    }

    const coarsen::Hierarchy hierarchy = coarsen::buildHierarchy(
        graph, 3, 50, 0, coarsen::generatedMergeLists(coarsen::MergeOrder::matching, 0));
    const coarsen::Partition& partition = hierarchy.partition;
    std::set<int> ids(partition.getIds().begin(), partition.getIds().end());
    std::set<int> clusters(partition.getRepresentatives().begin(), partition.getRepresentatives().end());
    std::set<int> vertices;
    for (const int id : graph.getVertices()) {
        vertices.insert(id);
    }
    // The set drops repeated ids, so the size is compared as well: an id listed twice makes
    // partition.size() exceed 16.
    if (partition.size() != vertices.size() || ids != vertices) {
        std::fprintf(stderr, "consumer: the partition does not name every vertex once\n");
        return 1;
    }
    if (hierarchy.levels != 3 || clusters.size() >= vertices.size()) {
        std::fprintf(stderr, "consumer: %d levels made %zu clusters of %zu vertices\n", hierarchy.levels,
                     clusters.size(), vertices.size());
        return 1;
    }
    for (std::size_t i = 0; i < partition.size(); ++i) {
        if (ids.count(partition.getRepresentatives()[i]) == 0) {
            std::fprintf(stderr, "consumer: cluster %d is no input vertex\n",
                         partition.getRepresentatives()[i]);
            return 1;
        }
    }
    std::printf("%zu vertices in %zu clusters after %d levels\n", vertices.size(), clusters.size(),
                hierarchy.levels);
    return 0;
}
