/*
 * Turns merge lists, read from a file or already in memory, into what the contraction takes. One
 * reader keeps the ids as Edge records; the other paths pass each id through vertexIndex to get an
 * index of the graph, so the graph must be filled first. readMergeEntries picks its parser by
 * whether the graph carries names. An unknown id does not remove its entry: kNoIndex takes the
 * place of the index.
 */
#include "MergeList.h"

#include <optional>
#include <string_view>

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

namespace {

// A merge list naming the vertices of a graph read with names: a name the
// graph lacks, as a missing one, is no vertex, and the entry is rejected.
std::vector<MergeEntry> readNamedMergeEntries(const std::string& path, const Graph& graph,
                                              const VertexNames& names, EdgeFileReport* report,
                                              Progress* progress) {
    std::vector<MergeEntry> entries;
    EdgeReadOptions options;
    options.progress = progress;
    const auto indexOfName = [&graph, &names](std::string_view name) {
        const std::optional<int> id = name.empty() ? std::nullopt : names.idOf(name);
        // The test is for presence, not value, so an id of 0 is looked up like any other.
        return id ? vertexIndex(graph, *id) : Graph::kNoIndex;
    };
    // Each record writes its own slot, so the entries stand in record order whatever order the
    // records are parsed in.
    const auto store = [&entries, &indexOfName](std::size_t record, const NamedEdgeLine& line) {
        entries[record] = MergeEntry{indexOfName(line.first), indexOfName(line.second)};
    };
    std::size_t kept = 0;
    // The first callback must size the vector before a record is stored, because store indexes it
    // without a bounds check.
    EdgeFileReport result = readChunks(
        path, EdgeFileKind::mergeList, options, [&entries](std::size_t count) { entries.resize(count); },
        [&store](std::string_view text, const TextChunk& chunk, ChunkOutcome* outcome) {
            readNamedChunk(text, chunk, EdgeFileKind::mergeList, outcome, store);
        },
        &kept);
    // Set before the report is handed over, since result is moved from just below.
    result.names = true;
    // Brings the vector from the size set in the callback to the count left in kept; a kept still
    // at 0 gives an empty list.
    entries.resize(kept);
    if (report != nullptr) {
        *report = std::move(result);
    }
    return entries;
}

}  // namespace

std::vector<MergeEntry> readMergeEntries(const std::string& path, const Graph& graph, EdgeFileReport* report,
                                         Progress* progress) {
    if (graph.names() != nullptr) {
        return readNamedMergeEntries(path, graph, *graph.names(), report, progress);
    }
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

// Takes only the two ids of each Edge; the weight is dropped, so rank is carried by position
// alone.
std::vector<MergeEntry> toMergeEntries(const std::list<Edge>& mergeList, const Graph& graph) {
    std::vector<MergeEntry> entries;
    entries.reserve(mergeList.size());
    for (const Edge& edge : mergeList) {
        entries.push_back(MergeEntry{vertexIndex(graph, edge.getFirstVertexID()),
                                     vertexIndex(graph, edge.getSecondVertexID())});
    }
    return entries;
}

// Pairs keep their order and number, repeated ones included. With 7 in the graph and 9 not, (7, 9)
// becomes {index of 7, kNoIndex}.
std::vector<MergeEntry> toMergeEntries(std::span<const std::pair<int, int>> mergeList, const Graph& graph) {
    std::vector<MergeEntry> entries;
    entries.reserve(mergeList.size());
    for (const auto& [first, second] : mergeList) {
        entries.push_back(MergeEntry{vertexIndex(graph, first), vertexIndex(graph, second)});
    }
    return entries;
}

}  // namespace coarsen
