// The Python binding: graphs in from arrays and files, contractions out as
// NumPy arrays over buffers the library filled. All rules live in coarsen::core;
// this file converts, checks what Python may pass, and translates errors.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <coarsen/ClusterMap.h>
#include <coarsen/Contraction.h>
#include <coarsen/EdgeLine.h>
#include <coarsen/Graph.h>
#include <coarsen/MergeList.h>
#include <coarsen/Run.h>

namespace py = pybind11;

namespace {

using coarsen::Graph;

// The bytes of a str, bytes or os.PathLike path, as the operating system
// takes them.
std::string pathBytes(const py::object& path) {
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
    return std::string(encoded);
}

// Python warnings and exceptions in the tool's words. A warning turned into
// an error by the warnings filter propagates.
void warn(const std::string& message) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) {
        throw py::error_already_set();
    }
}

[[noreturn]] void raiseOSError(int error, const std::string& message) {
    // OSError(errno, text) picks the subclass of errno (FileNotFoundError, ...).
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error, message).ptr());
    throw py::error_already_set();
}

// Turns what reading an input file came to into warnings and an exception.
void checkInput(const char* role, const std::string& path, const coarsen::EdgeFileReport& report,
                bool isGraph) {
    const coarsen::InputCheck check = coarsen::checkInputFile(role, path, report, isGraph);
    for (const std::string& warning : check.warnings) {
        warn(warning);
    }
    switch (check.fault) {
        case coarsen::InputFault::none:
            return;
        case coarsen::InputFault::cannotOpen:
        case coarsen::InputFault::cannotRead:
            raiseOSError(check.error, check.message);
        case coarsen::InputFault::idOutOfRange:
            throw py::value_error(check.message);
    }
}

// A NumPy array over a vector the library filled; the capsule frees it with
// the array.
template <class T>
py::array_t<T> toArray(std::vector<T>&& values) {
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    const auto size = static_cast<py::ssize_t>(owned->size());
    T* const data = owned->data();
    py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    static_cast<void>(owned.release());
    return py::array_t<T>(size, data, owner);
}

py::tuple edgeArrays(Graph::EdgeLines&& lines) {
    return py::make_tuple(toArray(std::move(lines.first)), toArray(std::move(lines.second)),
                          toArray(std::move(lines.weight)));
}

// The Python Graph: a store, or nothing once a contraction has taken it.
class GraphHandle {
public:
    explicit GraphHandle(std::unique_ptr<Graph> graph) : m_graph(std::move(graph)) {}

    Graph& graph() const {
        if (!m_graph) {
            throw py::value_error(
                "the graph was consumed by a contraction; contract graph.copy() to keep it");
        }
        return *m_graph;
    }
    std::unique_ptr<Graph> take() {
        graph();
        return std::move(m_graph);
    }
    bool consumed() const { return !m_graph; }

private:
    std::unique_ptr<Graph> m_graph;
};

std::shared_ptr<GraphHandle> readGraph(const py::object& path) {
    const std::string file = pathBytes(path);
    coarsen::EdgeFileReport report;
    {
        // The store's loader prints when it cannot open the file; the binding
        // raises instead.
        const coarsen::EdgeLineReader probe(file);
        if (!probe.isOpen()) {
            report.openError = probe.openError();
            checkInput("graph file", file, report, true);
        }
    }
    std::unique_ptr<Graph> graph;
    {
        const py::gil_scoped_release release;
        graph = std::make_unique<Graph>(file, &report);
    }
    checkInput("graph file", file, report, true);
    return std::make_shared<GraphHandle>(std::move(graph));
}

// The ids of an (n, 2) integer array as merge-list entries of graph: an id
// that is no vertex of it, as in a merge-list file, matches no vertex.
template <class T>
std::vector<coarsen::MergeEntry> mergeEntriesOf(const py::array& pairs, const Graph& graph) {
    const auto typed = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(pairs);
    const auto rows = typed.template unchecked<2>();
    std::vector<coarsen::MergeEntry> entries(static_cast<std::size_t>(rows.shape(0)));
    long long beyond = -1;
    {
        const py::gil_scoped_release release;
        const auto entryOf = [&graph](T id) {
            return graph.indexOf(static_cast<int>(id)).value_or(Graph::kNoIndex);
        };
        for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
            const T first = rows(i, 0);
            const T second = rows(i, 1);
            if constexpr (sizeof(T) > sizeof(int) || !std::numeric_limits<T>::is_signed) {
                if (!std::in_range<int>(first) || !std::in_range<int>(second)) {
                    beyond = i;
                    break;
                }
            }
            entries[static_cast<std::size_t>(i)] = coarsen::MergeEntry{entryOf(first), entryOf(second)};
        }
    }
    if (beyond >= 0) {
        throw py::value_error("merge: an id on row " + std::to_string(beyond) + " does not fit in an int");
    }
    return entries;
}

std::vector<coarsen::MergeEntry> mergeEntries(const py::object& merge, const Graph& graph) {
    const py::module_ os = py::module_::import("os");
    if (py::isinstance<py::str>(merge) || py::isinstance<py::bytes>(merge) ||
        py::isinstance(merge, os.attr("PathLike"))) {
        const std::string file = pathBytes(merge);
        coarsen::EdgeFileReport report;
        std::vector<coarsen::MergeEntry> entries;
        {
            const py::gil_scoped_release release;
            entries = coarsen::readMergeEntries(file, graph, &report);
        }
        checkInput("merge list", file, report, false);
        return entries;
    }
    const py::array pairs = py::module_::import("numpy").attr("asarray")(merge);
    if (pairs.size() == 0) {
        return {};
    }
    if (pairs.ndim() != 2 || pairs.shape(1) != 2) {
        std::string shape;
        for (py::ssize_t d = 0; d < pairs.ndim(); ++d) {
            if (d > 0) {
                shape += ", ";
            }
            shape += std::to_string(pairs.shape(d));
        }
        throw py::value_error("merge: pairs of ids are needed, an array of shape (n, 2), not (" + shape +
                              ")");
    }
    const char kind = pairs.dtype().kind();
    if (kind != 'i' && kind != 'u') {
        throw py::value_error("merge: the ids must be integers, not " + std::string(py::str(pairs.dtype())));
    }
    if (kind == 'i' && pairs.dtype().itemsize() <= 4) {
        return mergeEntriesOf<std::int32_t>(pairs, graph);
    }
    if (kind == 'u') {
        return mergeEntriesOf<std::uint64_t>(pairs, graph);
    }
    return mergeEntriesOf<std::int64_t>(pairs, graph);
}

// What one contraction produced. The cluster map and the ids are kept beside
// the coarse graph, so that they stay readable after the coarse graph has
// been contracted further.
class ContractionResult {
public:
    ContractionResult(coarsen::Coarsening&& coarsening, std::vector<Graph::Index>&& initialVertices)
        : m_clusters(std::move(coarsening.clusters)),
          m_initialVertices(std::move(initialVertices)),
          m_stats(coarsening.stats),
          m_seconds(coarsening.seconds) {
        const Graph& graph = *coarsening.graph;
        m_ids.resize(graph.getNumOfIndices());
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            m_ids[i] = graph.idOf(static_cast<Graph::Index>(i));
        }
        m_representatives = coarsen::vertexIndices(graph);
        m_graph = std::make_shared<GraphHandle>(std::move(coarsening.graph));
    }

    std::shared_ptr<GraphHandle> graph() const { return m_graph; }
    long long contractions() const { return m_stats.contractions; }
    double seconds() const { return m_seconds; }

    py::dict clusters() const {
        py::dict clusters;
        for (const Graph::Index representative : m_representatives) {
            const auto members = m_clusters.membersOf(representative);
            py::list ids(members.size());
            std::size_t k = 0;
            for (const Graph::Index member : members) {
                ids[k++] = py::int_(m_ids[member]);
            }
            clusters[py::int_(m_ids[representative])] = std::move(ids);
        }
        return clusters;
    }

    py::tuple partition() const {
        std::vector<int> ids;
        std::vector<int> representatives;
        {
            const py::gil_scoped_release release;
            // Indices follow the ids' order in a loaded graph; sorting is for
            // a store that numbered its ids otherwise.
            std::vector<Graph::Index> representativeOf(m_ids.size(), Graph::kNoIndex);
            for (const Graph::Index representative : m_representatives) {
                for (const Graph::Index member : m_clusters.membersOf(representative)) {
                    representativeOf[member] = representative;
                }
            }
            std::vector<Graph::Index> order(m_initialVertices);
            std::sort(order.begin(), order.end(),
                      [this](Graph::Index a, Graph::Index b) { return m_ids[a] < m_ids[b]; });
            ids.reserve(order.size());
            representatives.reserve(order.size());
            for (const Graph::Index vertex : order) {
                ids.push_back(m_ids[vertex]);
                representatives.push_back(m_ids[representativeOf[vertex]]);
            }
        }
        return py::make_tuple(toArray(std::move(ids)), toArray(std::move(representatives)));
    }

private:
    std::shared_ptr<GraphHandle> m_graph;
    coarsen::ClusterMap m_clusters;
    std::vector<Graph::Index> m_initialVertices;
    std::vector<Graph::Index> m_representatives;  // the coarse graph's vertices, in index order
    std::vector<int> m_ids;                       // id of every index
    coarsen::ContractionStats m_stats;
    double m_seconds = 0.0;
};

ContractionResult contract(GraphHandle& handle, const py::object& merge, double percent, double threshold) {
    coarsen::RunInputs inputs;
    inputs.mergeList = mergeEntries(merge, handle.graph());
    inputs.graph = handle.take();
    coarsen::Coarsening coarsening;
    {
        const py::gil_scoped_release release;
        inputs.initialVertices = coarsen::vertexIndices(*inputs.graph);
        coarsening = coarsen::computeCoarsening(inputs, percent, threshold);
    }
    if (coarsening.stats.nonFiniteWeights > 0) {
        warn("warning: " + std::to_string(coarsening.stats.nonFiniteWeights) +
             " combined weights came out infinite or not a number; weights above 1 grow with every "
             "contraction of their cluster");
    }
    return {std::move(coarsening), std::move(inputs.initialVertices)};
}

}  // namespace

PYBIND11_MODULE(_coarsen, m) {
    m.doc() = "The binding of the coarsen library; import coarsen, not this module.";

    py::class_<GraphHandle, std::shared_ptr<GraphHandle>>(m, "Graph", R"doc(
A weighted graph with one weight per direction, as coarsen stores it.

Make one with Graph.from_edges, Graph.read or Graph.from_networkx. A
contraction takes the graph it is given (see contract): afterwards the graph
is empty and every use of it raises ValueError.
)doc")
        .def_static("read", &readGraph, py::arg("path"), R"doc(
Loads a graph file: one edge line "u<TAB>v<TAB>w" per edge, as coarsen reads it.

Raises OSError when the file cannot be opened or read, ValueError for an id
beyond int; lines that lack a field give a RuntimeWarning and read as 0, as in
the tool.
)doc")
        .def_property_readonly(
            "num_vertices", [](const GraphHandle& self) { return self.graph().getNumOfVertices(); },
            "The number of vertices.")
        .def_property_readonly(
            "num_edges", [](const GraphHandle& self) { return self.graph().getNumOfEdges(); },
            "The number of directed edges: entries of non-zero weight.")
        .def_property_readonly("consumed", &GraphHandle::consumed,
                               "True once a contraction has taken the graph.")
        .def(
            "edges",
            [](const GraphHandle& self) {
                Graph::EdgeLines lines;
                {
                    const py::gil_scoped_release release;
                    lines = self.graph().getEdgeLines();
                }
                return edgeArrays(std::move(lines));
            },
            R"doc(
The lines a graph file of this graph holds, as three arrays (u, v, w): int32
ids and float64 weights, one row per line, in the order coarsen writes them.
)doc")
        .def(
            "copy",
            [](const GraphHandle& self) {
                return std::make_shared<GraphHandle>(std::make_unique<Graph>(self.graph()));
            },
            "An independent copy, for a graph that must outlive a contraction.")
        .def("__repr__", [](const GraphHandle& self) {
            if (self.consumed()) {
                return std::string("<coarsen.Graph consumed>");
            }
            return "<coarsen.Graph with " + std::to_string(self.graph().getNumOfVertices()) + " vertices, " +
                   std::to_string(self.graph().getNumOfEdges()) + " directed edges>";
        });

    py::class_<ContractionResult>(m, "Contraction", R"doc(
What one contraction produced: the coarse graph, its clusters and figures.
)doc")
        .def_property_readonly("graph", &ContractionResult::graph,
                               "The coarse graph, as a Graph (it can be contracted further).")
        .def_property_readonly("contractions", &ContractionResult::contractions,
                               "The number of contractions made.")
        .def_property_readonly("seconds", &ContractionResult::seconds, R"doc(
Processor seconds of contracting and building the clusters: the time file's figure.
)doc")
        .def(
            "edges",
            [](const ContractionResult& self) {
                const std::shared_ptr<GraphHandle> graph = self.graph();
                Graph::EdgeLines lines;
                {
                    const py::gil_scoped_release release;
                    lines = graph->graph().getEdgeLines();
                }
                return edgeArrays(std::move(lines));
            },
            R"doc(
The coarse graph file's lines as three arrays (u, v, w): int32 ids and float64
weights, one row per line, in the order coarsen writes them.
)doc")
        .def("clusters", &ContractionResult::clusters, R"doc(
The map file as a dict: each vertex of the coarse graph -> the list of the
input vertices it stands for (itself included).
)doc")
        .def("partition", &ContractionResult::partition, R"doc(
Two int32 arrays (id, representative): every input vertex, by increasing id,
and the coarse vertex that stands for its cluster.
)doc");

    m.def("contract", &contract, py::arg("graph"), py::arg("merge"), py::arg("percent"), py::arg("threshold"),
          R"doc(
Contracts the merge list's pairs in order, as the coarsen tool does.

graph: the Graph to coarsen. It is consumed: the contraction works in its
  store, and the graph is empty afterwards (contract graph.copy() to keep it).
merge: the pairs to contract, in order: a sequence of (u, v) pairs, an (n, 2)
  integer array, or the path of a merge-list file.
percent: the budget, percent of the vertex count; one contraction more than
  the budget is made, as in the tool.
threshold: a combined edge not strictly above it is left out.

Returns a Contraction. Raises ValueError for a consumed graph, a merge array
of the wrong shape or an id beyond int, OSError for a merge list that cannot
be read, MemoryError when memory runs out (the graph is then lost).
)doc");
}
