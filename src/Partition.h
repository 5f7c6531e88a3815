#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "Graph.h"
#include "Run.h"

namespace coarsen {

// Every vertex of an input graph with the id that stands for its cluster,
// followed through the levels of a hierarchy: the composition of the levels'
// maps, sorted by id.
class Partition {
public:
    Partition() = default;
    // Every vertex of graph alone in its cluster.
    explicit Partition(const Graph& graph);
    // The partition one contraction made: every input vertex of level with
    // the vertex of the coarse graph that stands for it, as the map file
    // lists them.
    explicit Partition(const Coarsening& level);

    // Follows every cluster through one more level. level contracted a graph
    // whose ids are ids of the clusters so far, as the previous level's coarse
    // graph file names them: a cluster whose id is no vertex of that graph
    // (it had no edge left) stays as it is, a cluster of its own from then on.
    void compose(const Coarsening& level);

    // The input vertices' ids, increasing, and beside each the id of its
    // cluster.
    std::span<const int> getIds() const { return m_ids; }
    std::span<const int> getRepresentatives() const { return m_representatives; }
    std::size_t size() const { return m_ids.size(); }
    // The cluster of one input vertex; nullopt for an id that is none.
    std::optional<int> representativeOf(int id) const;

private:
    std::vector<int> m_ids;
    std::vector<int> m_representatives;
};

// For every vertex of the graph that level contracted, the id of the vertex of
// the coarse graph that stands for it: the map file's content, by index of the
// level's graph. kNoIndex where an index is no input vertex of the level.
std::vector<Graph::Index> representativeIndices(const Coarsening& level);

// One line "ID<TAB>REPRESENTATIVE" per input vertex, in increasing id order;
// with names, each id spelled as its name.
void writePartitionFile(std::ostream& out, const Partition& partition, const VertexNames* names = nullptr);

}  // namespace coarsen
