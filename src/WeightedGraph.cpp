/*
 * Gives callers a graph that speaks in vertex ids, laid over an owned Graph store that works in
 * indices, with vertex weights in a vector beside it under the same indices. The loading functions
 * build the store inside translatingFailures; reading a file also turns the reader's report into
 * warnings or an exception before a graph is returned. The queries look an id up, check that its
 * index is still a vertex, and answer with an empty optional otherwise.
 */
#include <coarsen/WeightedGraph.h>

#include <algorithm>

#include "EdgeLine.h"
#include "Hierarchy.h"
#include "MetisOutput.h"
#include "PublicFace.h"

namespace coarsen {

// Warnings go out before the fault is looked at, so a caller gets them even when the call then
// throws. An empty sink drops them.
void raiseInputFault(const InputCheck& check, const WarningSink& warnings) {
    if (warnings) {
        for (const std::string& warning : check.warnings) {
            warnings(warning);
        }
    }
    // Each new fault needs its own case: a value without one would leave the switch and return
    // just as none does.
    switch (check.fault) {
        case InputFault::none:
            return;
        // These two pass check.error on with the message; the faults below have only the message
        // to give.
        case InputFault::cannotOpen:
        case InputFault::cannotRead:
            throw FileError(check.message, check.error);
        case InputFault::idOutOfRange:
        case InputFault::noEdgeLine:
        case InputFault::badFormat:
            throw InputError(check.message);
    }
}

// A graph without a store (moved from) reads as empty; the store is made on
// the first edge added.
namespace {
// One const instance, made at the first call and shared by all graphs without a store, so the
// queries can run their usual code on it.
const Graph& emptyStore() {
    static const Graph empty;
    return empty;
}
}  // namespace

WeightedGraph::WeightedGraph() = default;
WeightedGraph::WeightedGraph(std::unique_ptr<Graph> store) : m_store(std::move(store)) {}
// Destroying the unique_ptr needs Graph as a complete type, which it is here.
WeightedGraph::~WeightedGraph() = default;
// Copies the whole store, so an edge added later to one graph does not show in the other. A null
// store stays null.
WeightedGraph::WeightedGraph(const WeightedGraph& other)
    : m_store(other.m_store ? std::make_unique<Graph>(*other.m_store) : nullptr),
      m_vertexWeights(other.m_vertexWeights) {}
WeightedGraph& WeightedGraph::operator=(const WeightedGraph& other) {
    // The test only saves copying a whole graph onto itself: the new store is built before the old
    // one is released.
    if (this != &other) {
        m_store = other.m_store ? std::make_unique<Graph>(*other.m_store) : nullptr;
        m_vertexWeights = other.m_vertexWeights;
    }
    return *this;
}
// Moving takes the pointer and leaves the source with a null m_store, which is why each query
// below tests it.
WeightedGraph::WeightedGraph(WeightedGraph&& other) noexcept = default;
WeightedGraph& WeightedGraph::operator=(WeightedGraph&& other) noexcept = default;

WeightedGraph WeightedGraph::readFile(const std::string& path, const WarningSink& warnings, Format format) {
    return readFile(path, warnings, ReadOptions{format, false});
}

WeightedGraph WeightedGraph::readFile(const std::string& path, const WarningSink& warnings,
                                      const ReadOptions& options) {
    constexpr const char* kRole = "graph file";
    // Filled by the Graph constructor through the pointer, then read twice: for faults and for
    // vertex weights.
    EdgeFileReport report;
    // The same names in the same order.
    static_assert(static_cast<int>(Format::mtx) == static_cast<int>(GraphFormat::mtx));
    auto store = translatingFailures("loading", [&] {
        return std::make_unique<Graph>(path, &report, nullptr, static_cast<GraphFormat>(options.format),
                                       options.names ? IdReading::names : IdReading::numbers);
    });
    // Comes before the graph is built, so a faulty input throws here and the unique_ptr frees the
    // half-used store.
    raiseInputFault(describeInputFile(kRole, path, report, true), warnings);
    WeightedGraph graph(std::move(store));
    // Goes through graph.m_store because the local store is null after the move above.
    graph.m_vertexWeights = inputVertexWeights(*graph.m_store, report);
    return graph;
}

// Leaves m_vertexWeights empty, as fromText does, so vertexWeight() answers 1 for each vertex of
// such a graph.
WeightedGraph WeightedGraph::fromEdges(std::span<const int> first, std::span<const int> second,
                                       std::span<const double> weight) {
    return translatingFailures("loading", [&] {
        return WeightedGraph(std::make_unique<Graph>(Graph::fromEdges(first, second, weight)));
    });
}

WeightedGraph WeightedGraph::fromText(std::string_view text) {
    return translatingFailures("loading",
                               [&] { return WeightedGraph(std::make_unique<Graph>(graphOfEdgeText(text))); });
}

void WeightedGraph::addEdge(int u, int v, double w) {
    translatingFailures("loading", [&] {
        if (!m_store) {
            m_store = std::make_unique<Graph>();
        }
        // Each edge goes in once per direction: addEdge(1, 2, 3.0) stores 1 to 2 and then 2 to 1,
        // both with 3.0.
        m_store->addEdge(u, v, w);
        m_store->addEdge(v, u, w);
    });
}

std::size_t WeightedGraph::numVertices() const {
    const Graph& store = m_store ? *m_store : emptyStore();
    return static_cast<std::size_t>(store.getNumOfVertices());
}

std::vector<int> WeightedGraph::vertices() const {
    const Graph& store = m_store ? *m_store : emptyStore();
    std::vector<int> ids;
    ids.reserve(numVertices());
    for (std::size_t index = 0; index < store.getNumOfIndices(); ++index) {
        // An index need not belong to a vertex, so the loop covers the whole index range and skips
        // the rest.
        if (store.isVertex(static_cast<Graph::Index>(index))) {
            ids.push_back(store.idOf(static_cast<Graph::Index>(index)));
        }
    }
    // The ids were gathered in index order, which need not be ascending.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<double> WeightedGraph::weight(int u, int v) const {
    const Graph& store = m_store ? *m_store : emptyStore();
    const std::optional<Graph::Index> first = store.indexOf(u);
    const std::optional<Graph::Index> second = store.indexOf(v);
    // An id can have an index and yet be no vertex, so both are checked, the optionals first
    // because isVertex() dereferences them.
    if (!first || !second || !store.isVertex(*first) || !store.isVertex(*second)) {
        return std::nullopt;
    }
    const double w = store.weightAt(*first, *second);
    // Zero stands for "no edge", so an edge stored with weight 0 also reads as absent.
    if (w == 0.0) {
        return std::nullopt;
    }
    return w;
}

std::optional<long long> WeightedGraph::vertexWeight(int u) const {
    const Graph& store = m_store ? *m_store : emptyStore();
    const std::optional<Graph::Index> index = store.indexOf(u);
    if (!index || !store.isVertex(*index)) {
        return std::nullopt;
    }
    // A vertex beyond the end of the weights counts 1: with three weights stored, index 2 has its
    // own and index 3 gets the default.
    return *index < m_vertexWeights.size() ? m_vertexWeights[*index] : 1;
}

EdgeList WeightedGraph::edges() const {
    const Graph& store = m_store ? *m_store : emptyStore();
    Graph::EdgeLines lines = translatingFailures("writing", [&] { return store.getEdgeLines(); });
    // The three lists belong to a local, so they are moved rather than copied.
    return EdgeList{std::move(lines.first), std::move(lines.second), std::move(lines.weight)};
}

bool WeightedGraph::hasNames() const {
    return m_store && m_store->names() != nullptr;
}

std::optional<std::string> WeightedGraph::nameOf(int id) const {
    const VertexNames* const names = m_store ? m_store->names() : nullptr;
    // Ids with a name run from 0 to size() - 1. The sign is tested before the cast, which would
    // turn -1 into a huge number.
    if (names == nullptr || id < 0 || static_cast<std::size_t>(id) >= names->size()) {
        return std::nullopt;
    }
    // Returns its own string, so the result stays valid after the graph is gone.
    return std::string(names->nameOf(id));
}

std::optional<int> WeightedGraph::idOf(std::string_view name) const {
    const VertexNames* const names = m_store ? m_store->names() : nullptr;
    return names == nullptr ? std::nullopt : names->idOf(name);
}

}  // namespace coarsen
