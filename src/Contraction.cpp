#include <coarsen/Contraction.h>

namespace coarsen {

namespace {

// The stop request is asked once per so many units of work, an entry or a
// visited neighbour each: a contraction into a hub visits its whole list.
constexpr long long kStopCheckWork = 1 << 16;

}  // namespace

long long contractEdges(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& mergeList,
                        int mergeBudget, double threshold, ContractionStats* stats, Progress* progress,
                        const StopRequest& stop) {
    ContractionStats local;
    long long contractions = 0;
    Progress quiet{ProgressTerminal{}};
    Progress& shown = progress != nullptr ? *progress : quiet;
    shown.beginContracting(static_cast<long long>(mergeList.size()));
    long long entriesDone = 0;
    long long nextStopCheck = 0;
    const long long nonFiniteBefore = graph.getNumOfNonFiniteWeights();
    for (const MergeEntry& entry : mergeList) {
        if (entriesDone + local.visitedNeighbors >= nextStopCheck && stop) [[unlikely]] {
            if (stop()) {
                local.stopped = true;
                break;
            }
            nextStopCheck = entriesDone + local.visitedNeighbors + kStopCheckWork;
        }
        shown.tick(entriesDone++, contractions);
        // Strict on purpose: the entry after budget contractions is still tried.
        if (contractions > mergeBudget) {
            break;
        }
        // An id that is no vertex of the graph has no edge.
        if (entry.first == Graph::kNoIndex || entry.second == Graph::kNoIndex) {
            ++local.rejected;
            continue;
        }
        const Graph::Index r1 = forest.FindSet(entry.first);
        const Graph::Index r2 = forest.FindSet(entry.second);
        if (r1 == r2) {
            ++local.rejected;
            continue;
        }
        const Graph::PairWeights weights = graph.weightsBetween(r1, r2);
        // Only the forward weight decides; NaN counts as an edge.
        if (weights.forward == 0.0) {
            ++local.rejected;
            continue;
        }
        ++contractions;

        const Graph::Index survivor = forest.Union(r1, r2);
        const Graph::Index absorbed = survivor == r1 ? r2 : r1;
        const CombinationRule rule{weights.forward, weights.backward, survivor == r1, threshold};
        local.visitedNeighbors += graph.mergeInto(absorbed, survivor, rule);
    }
    local.contractions = contractions;
    local.nonFiniteWeights = graph.getNumOfNonFiniteWeights() - nonFiniteBefore;
    if (stats != nullptr) {
        *stats = local;
    }
    return contractions;
}

}  // namespace coarsen
