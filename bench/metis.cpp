// Writes a graph file in METIS's format for gpmetis, the benchmark peer: the
// vertices numbered 1..N in the order of their ids, each weight in (0, 1]
// scaled to an integer (round(w * 1000), at least 1), as gpmetis takes only
// integer weights.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ClusterMap.h"
#include "Graph.h"

using namespace coarsen;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: coarsen_to_metis GRAPH OUT.metis\n");
        return 2;
    }
    const Graph graph(argv[1]);
    std::vector<Graph::Index> order = vertexIndices(graph);
    std::sort(order.begin(), order.end(),
              [&graph](Graph::Index a, Graph::Index b) { return graph.idOf(a) < graph.idOf(b); });
    std::vector<long long> number(graph.getNumOfIndices(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        number[order[k]] = static_cast<long long>(k) + 1;
    }
    // METIS counts each undirected edge once and wants both directions listed.
    std::vector<std::string> lines(order.size());
    long long edges = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Graph::Index u = order[k];
        std::string& line = lines[k];
        for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
            const double w = std::max(entry.toNeighbor, entry.fromNeighbor);
            if (entry.neighbor == u || !graph.isVertex(entry.neighbor) || !(w > 0.0)) {
                continue;
            }
            const long long scaled = std::max(1LL, std::llround(std::min(w, 1.0) * 1000.0));
            line += std::to_string(number[entry.neighbor]) + ' ' + std::to_string(scaled) + ' ';
            ++edges;
        }
    }
    std::ofstream out(argv[2]);
    out << order.size() << ' ' << edges / 2 << " 001\n";
    for (const std::string& line : lines) {
        out << line << '\n';
    }
    return out ? 0 : 2;
}
