#include "Contraction.h"

#include <unordered_set>

namespace {

struct Pair {
    int r1;
    int r2;
    double w12;  // W(r1, r2)
    double w21;  // W(r2, r1)
    int survivor;
    int absorbed;
};

// Replaces every weight between x and the pair by the combined ones. It reads
// and changes only entries between x and the pair, so the order in which the
// neighbours are visited does not matter.
void reattachNeighbor(Graph& graph, const Pair& pair, int x, double threshold) {
    const double out1 = graph.getEdgeWeight(pair.r1, x);
    const double in1 = graph.getEdgeWeight(x, pair.r1);
    const double out2 = graph.getEdgeWeight(pair.r2, x);
    const double in2 = graph.getEdgeWeight(x, pair.r2);

    graph.deleteEdge(pair.absorbed, x);
    graph.deleteEdge(x, pair.absorbed);
    graph.deleteEdge(pair.survivor, x);
    graph.deleteEdge(x, pair.survivor);

    // An edge entering r1 is scaled by 1 + W(r1, r2), one entering r2 by
    // 1 + W(r2, r1); edges leaving take the other factor.
    double inWeight = ((1 + pair.w12) * in1 + (1 + pair.w21) * in2) / 2;
    double outWeight = ((1 + pair.w21) * out1 + (1 + pair.w12) * out2) / 2;
    // Halved again only when both terms come from positive weights: a
    // negative or missing side keeps the plain average.
    if (in1 > 0 && in2 > 0) {
        inWeight = inWeight / 2;
    }
    if (out1 > 0 && out2 > 0) {
        outWeight = outWeight / 2;
    }
    // Strict: a weight equal to the threshold is dropped, and NaN never passes.
    if (inWeight > threshold) {
        graph.addEdge(x, pair.survivor, inWeight);
    }
    if (outWeight > threshold) {
        graph.addEdge(pair.survivor, x, outWeight);
    }
}

// Sets are reused between contractions; one that grew large is dropped so
// that clearing it does not cost every later small contraction its buckets.
void recycle(std::unordered_set<int>* set) {
    if (set->bucket_count() > 64) {
        *set = std::unordered_set<int>();
    } else {
        set->clear();
    }
}

}  // namespace

int contractEdges(Graph& graph, DisjointSets& forest, const std::list<Edge>& mergeList, int mergeBudget,
                  double threshold, ContractionStats* stats) {
    ContractionStats local;
    int contractions = 0;
    std::unordered_set<int> neighborsOfAbsorbed;
    std::unordered_set<int> neighborsOfSurvivor;
    for (const Edge& entry : mergeList) {
        // Strict on purpose: the entry after budget contractions is still tried.
        if (contractions > mergeBudget) {
            break;
        }
        const int u = entry.getFirstVertexID();
        const int v = entry.getSecondVertexID();
        // An id outside the forest is no vertex of the graph, so it has no edge.
        if (u < 0 || u >= forest.NumElements() || v < 0 || v >= forest.NumElements()) {
            ++local.rejected;
            continue;
        }
        Pair pair{};
        pair.r1 = forest.FindSet(u);
        pair.r2 = forest.FindSet(v);
        if (pair.r1 == pair.r2) {
            ++local.rejected;
            continue;
        }
        pair.w12 = graph.getEdgeWeight(pair.r1, pair.r2);
        pair.w21 = graph.getEdgeWeight(pair.r2, pair.r1);
        // Only the forward weight decides; NaN counts as an edge.
        if (pair.w12 == 0.0) {
            ++local.rejected;
            continue;
        }
        ++contractions;

        pair.survivor = forest.Union(pair.r1, pair.r2);
        pair.absorbed = pair.survivor == pair.r1 ? pair.r2 : pair.r1;
        graph.getAllNeighborVerticesAsSet(pair.absorbed, &neighborsOfAbsorbed);
        graph.getAllNeighborVerticesAsSet(pair.survivor, &neighborsOfSurvivor);
        // The combined neighbour set, each vertex once: those of the absorbed
        // vertex, then those only the survivor has.
        for (const int x : neighborsOfAbsorbed) {
            if (x != pair.absorbed && x != pair.survivor) {
                reattachNeighbor(graph, pair, x, threshold);
                ++local.visitedNeighbors;
            }
        }
        for (const int x : neighborsOfSurvivor) {
            if (x != pair.absorbed && x != pair.survivor && neighborsOfAbsorbed.count(x) == 0) {
                reattachNeighbor(graph, pair, x, threshold);
                ++local.visitedNeighbors;
            }
        }
        // Takes the entries between the pair, a's self-loop and its remaining
        // back-references with it.
        graph.deleteVertex(pair.absorbed);
        recycle(&neighborsOfAbsorbed);
        recycle(&neighborsOfSurvivor);
    }
    local.contractions = contractions;
    if (stats != nullptr) {
        *stats = local;
    }
    return contractions;
}
