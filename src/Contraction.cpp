#include "Contraction.h"

namespace {

struct Pair {
    int r1;
    int r2;
    double w12;  // W(r1, r2)
    double w21;  // W(r2, r1)
};

// The combined weights of one neighbour x. An edge entering r1 is scaled by
// 1 + W(r1, r2), one entering r2 by 1 + W(r2, r1); edges leaving take the
// other factor. Exchanging r1 and r2 leaves both formulas unchanged.
Graph::Relink combine(const Pair& pair, bool survivorIsFirst, const Graph::PairLinks& links,
                      double threshold) {
    const double out1 = survivorIsFirst ? links.fromSurvivor : links.fromAbsorbed;  // W(r1, x)
    const double in1 = survivorIsFirst ? links.toSurvivor : links.toAbsorbed;       // W(x, r1)
    const double out2 = survivorIsFirst ? links.fromAbsorbed : links.fromSurvivor;  // W(r2, x)
    const double in2 = survivorIsFirst ? links.toAbsorbed : links.toSurvivor;       // W(x, r2)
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
    return Graph::Relink{inWeight, inWeight > threshold, outWeight, outWeight > threshold};
}

}  // namespace

int contractEdges(Graph& graph, DisjointSets& forest, const std::list<Edge>& mergeList, int mergeBudget,
                  double threshold, ContractionStats* stats) {
    ContractionStats local;
    int contractions = 0;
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

        const int survivor = forest.Union(pair.r1, pair.r2);
        const int absorbed = survivor == pair.r1 ? pair.r2 : pair.r1;
        const bool survivorIsFirst = survivor == pair.r1;
        local.visitedNeighbors += graph.mergeInto(absorbed, survivor, [&](const Graph::PairLinks& links) {
            return combine(pair, survivorIsFirst, links, threshold);
        });
    }
    local.contractions = contractions;
    if (stats != nullptr) {
        *stats = local;
    }
    return contractions;
}
