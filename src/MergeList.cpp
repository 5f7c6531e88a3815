#include "MergeList.h"

namespace coarsen {

namespace {

// Any id the store knows stands for an element of the forest; an absorbed
// vertex is then judged through its representative.
Graph::Index vertexIndex(const Graph& graph, int id) {
    return graph.indexOf(id).value_or(Graph::kNoIndex);
}

}  // namespace

std::list<Edge> readMergingList(const std::string& path, EdgeFileReport* report) {
    std::list<Edge> mergeList;
    const EdgeFileReport result =
        readEdgeFile(path, EdgeFileKind::mergeList,
                     [&mergeList](int u, int v, double w) { mergeList.emplace_back(u, v, w, true); });
    if (report != nullptr) {
        *report = result;
    }
    return mergeList;
}

std::vector<MergeEntry> readMergeEntries(const std::string& path, const Graph& graph, EdgeFileReport* report,
                                         Progress* progress) {
    std::vector<MergeEntry> entries;
    EdgeReadOptions options;
    options.progress = progress;
    const EdgeFileReport result = readEdgeLines(
        path, EdgeFileKind::mergeList, [&entries](std::size_t count) { entries.resize(count); },
        [&entries, &graph](std::size_t record, const EdgeLineFields& fields) {
            // An id beyond int names no vertex: the entry stays, to be rejected.
            if (fields.idOutOfRange()) {
                entries[record] = MergeEntry{Graph::kNoIndex, Graph::kNoIndex};
            } else {
                entries[record] =
                    MergeEntry{vertexIndex(graph, fields.first), vertexIndex(graph, fields.second)};
            }
        },
        options);
    if (report != nullptr) {
        *report = result;
    }
    return entries;
}

std::vector<MergeEntry> toMergeEntries(const std::list<Edge>& mergeList, const Graph& graph) {
    std::vector<MergeEntry> entries;
    entries.reserve(mergeList.size());
    for (const Edge& edge : mergeList) {
        entries.push_back(MergeEntry{vertexIndex(graph, edge.getFirstVertexID()),
                                     vertexIndex(graph, edge.getSecondVertexID())});
    }
    return entries;
}

std::vector<MergeEntry> toMergeEntries(std::span<const std::pair<int, int>> mergeList, const Graph& graph) {
    std::vector<MergeEntry> entries;
    entries.reserve(mergeList.size());
    for (const auto& [first, second] : mergeList) {
        entries.push_back(MergeEntry{vertexIndex(graph, first), vertexIndex(graph, second)});
    }
    return entries;
}

}  // namespace coarsen
