// The Python binding: graphs in from arrays and files, contractions out as
// NumPy arrays over buffers the library filled. All rules live in coarsen::core;
// this file converts, checks what Python may pass, and translates errors.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ClusterMap.h"
#include "Contraction.h"
#include "EdgeLine.h"
#include "Graph.h"
#include "Hierarchy.h"
#include "MergeList.h"
#include "MergeOrder.h"
#include "MetisOutput.h"
#include "Partition.h"
#include "Run.h"
#include "Threads.h"

namespace py = pybind11;

namespace {

using coarsen::Graph;

// The bytes of a str, bytes or os.PathLike path, as the operating system
// takes them.
std::string pathBytes(const py::object& path) {
    // os.fsencode takes the three accepted types alike: bytes pass unchanged, a str is encoded
    // with the file system's encoding, a PathLike is first asked for its path. Anything else
    // raises TypeError here, before a file is touched.
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
    return std::string(encoded);
}

// Python warnings and exceptions in the tool's words. A warning turned into
// an error by the warnings filter propagates. stackLevel 2 names the caller of
// the package's Python function that called the binding.
void warn(const std::string& message, int stackLevel = 1) {
    // A nonzero result means that the filter has already set a Python exception, so
    // error_already_set picks that one up instead of making a new one. Must be called with the GIL
    // held.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), stackLevel) != 0) {
        throw py::error_already_set();
    }
}

// Memory that runs out raises MemoryError with the tool's words for the step
// (the library's bad_alloc says only "std::bad_alloc"). Called with the GIL:
// a release inside work has ended by the time the error is raised.
constexpr const char* kLoading = "out of memory while loading";
constexpr const char* kContracting = "out of memory while contracting";
constexpr const char* kWriting = "out of memory while writing";

// Runs work and hands its result back unchanged, whatever its type. Only bad_alloc and what
// derives from it is translated; every other exception passes through, which graphFromEdges relies
// on to catch invalid_argument outside this call. The Python error must be set before
// error_already_set is constructed, since that constructor takes over the pending one.
template <class Work>
decltype(auto) during(const char* outOfMemory, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, outOfMemory);
        throw py::error_already_set();
    }
}

// Being noreturn matters to checkInput, whose switch has no break after the call. The tuple set as
// the exception's value becomes the constructor's arguments, so Python sees errno and text as
// separate attributes.
[[noreturn]] void raiseOSError(int error, const std::string& message) {
    // OSError(errno, text) picks the subclass of errno (FileNotFoundError, ...).
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error, message).ptr());
    throw py::error_already_set();
}

// Turns what reading an input file came to into warnings and an exception.
void checkInput(const char* role, const std::string& path, const coarsen::EdgeFileReport& report,
                bool isGraph) {
    // Call it with the GIL, after the block that read the file without it: both the warnings and
    // the exceptions need it. The warnings go first, so a file that is both odd and faulty reports
    // both, unless the warnings filter turns the first one into an exception, which then ends the
    // check.
    const coarsen::InputCheck check = coarsen::describeInputFile(role, path, report, isGraph);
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
        case coarsen::InputFault::noEdgeLine:
        case coarsen::InputFault::badFormat:
            throw py::value_error(check.message);
    }
}

// A NumPy array over a vector the library filled; the capsule frees it with
// the array.
template <class T>
py::array_t<T> toArray(std::vector<T>&& values) {
    // Moving the vector to the heap keeps its buffer, so the numbers are not copied and data stays
    // valid for as long as this object lives. The unique_ptr covers the time until the capsule
    // exists: if making the capsule throws, the vector is still freed.
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    const auto size = static_cast<py::ssize_t>(owned->size());
    T* const data = owned->data();
    py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // The capsule owns the vector from here on; without the release it would be deleted twice.
    // Passing the capsule as the array's base is what makes NumPy use the buffer in place instead
    // of copying it.
    static_cast<void>(owned.release());
    return py::array_t<T>(size, data, owner);
}

// Empties lines: its three columns become the buffers of the three arrays.
py::tuple edgeArrays(Graph::EdgeLines&& lines) {
    return py::make_tuple(toArray(std::move(lines.first)), toArray(std::move(lines.second)),
                          toArray(std::move(lines.weight)));
}

// The Python Graph: a store, or nothing once a contraction has taken it.
// Work without the GIL reads the store through a share of it, so that a
// contraction started by another thread in the meantime cannot take it.
class GraphHandle {
public:
    explicit GraphHandle(std::unique_ptr<Graph> graph) : m_graph(std::move(graph)) {}

    // The share made here ends with the statement, so the reference is kept alive only by the
    // handle itself. Use it while holding the GIL and before any take(); work that releases the
    // GIL must hold the result of share() instead.
    const Graph& graph() const { return *share(); }
    // The one place that turns a consumed graph into ValueError; graph() and take() both go
    // through it. Every share held raises the use count that take() looks at.
    std::shared_ptr<const Graph> share() const {
        if (!m_graph) {
            throw py::value_error(
                "the graph was consumed by a contraction; contract graph.copy() to keep it");
        }
        return m_graph;
    }
    // Gives the store away for a contraction and leaves the handle consumed. Needs the GIL, under
    // which no other thread can gain a share between the count's check and the reset. When it
    // throws, the handle is unchanged.
    std::unique_ptr<Graph> take() {
        // Called for its check alone: the returned share is gone at the end of the statement and
        // does not count below.
        share();
        // The handle's own share is one; a count of 2 or more means that someone, such as edges()
        // running without the GIL, still reads the store, and moving it away would pull it from
        // under that reader.
        if (m_graph.use_count() > 1) {
            throw py::value_error("the graph is being read by another thread; it cannot be contracted now");
        }
        // A shared_ptr cannot give up its object, so the graph is moved into a new one that a
        // unique_ptr can own. The reset then drops the emptied object and makes consumed() true.
        auto graph = std::make_unique<Graph>(std::move(*m_graph));
        m_graph.reset();
        return graph;
    }
    bool consumed() const { return !m_graph; }

    // The node each id stands for (a list), or null: set by from_networkx,
    // handed on to what a contraction makes, whose ids are the same. Touched
    // only with the GIL; a handle made without it holds none.
    py::object labels;
    // A METIS file's vertex weights by index, for levels(); empty when every
    // vertex weighs 1.
    std::vector<std::int64_t> vertexWeights;

private:
    // Null once a contraction has taken the graph. Its use count doubles as the record of who is
    // reading, so a share kept longer than needed makes take() refuse.
    std::shared_ptr<Graph> m_graph;
};

// The names of a graph read with names, as str (bytes that are no UTF-8
// kept as surrogates, as os.fsdecode keeps them): labels[id].
py::list namesAsLabels(const coarsen::VertexNames& names) {
    // The list is made at full length with empty slots, which the loop fills by id; ids run from 0
    // to size - 1 without gaps. A failure on the way drops the list, filled or not.
    py::list labels(names.size());
    for (std::size_t id = 0; id < names.size(); ++id) {
        const std::string_view name = names.nameOf(static_cast<int>(id));
        // Decoding takes the length explicitly, so the name needs no terminator. The result is a
        // new reference, which reinterpret_steal below adopts without counting it again; borrowing
        // it instead would leak one string per name.
        PyObject* const text =
            PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
        if (text == nullptr) {
            throw py::error_already_set();
        }
        labels[id] = py::reinterpret_steal<py::object>(text);
    }
    return labels;
}

// Loads a file into a new handle. The format's name is resolved before the file is opened, so a
// wrong one raises ValueError without any reading, and None leaves the choice automatic. Faults of
// the file itself come back in report and become exceptions only in checkInput, once the GIL is
// held again.
std::shared_ptr<GraphHandle> readGraph(const py::object& path, const std::optional<std::string>& format,
                                       bool names) {
    const std::string file = pathBytes(path);
    coarsen::GraphFormat chosen = coarsen::GraphFormat::automatic;
    if (format) {
        const std::optional<coarsen::GraphFormat> named = coarsen::parseGraphFormat(*format);
        if (!named) {
            throw py::value_error("format '" + *format + "' is none of 'edges', 'metis', 'mtx'");
        }
        chosen = *named;
    }
    coarsen::EdgeFileReport report;
    std::unique_ptr<Graph> graph = during(kLoading, [&] {
        const py::gil_scoped_release release;
        return std::make_unique<Graph>(file, &report, nullptr, chosen,
                                       names ? coarsen::IdReading::names : coarsen::IdReading::numbers);
    });
    // Before the weights and names are used: a faulty file throws here, and the graph made so far
    // is freed with the unique_ptr.
    checkInput("graph file", file, report, true);
    std::vector<std::int64_t> weights = coarsen::inputVertexWeights(*graph, report);
    auto handle = std::make_shared<GraphHandle>(std::move(graph));
    handle->vertexWeights = std::move(weights);
    // Read through the handle, since graph itself was moved into it above. A graph read without
    // names gives null, and labels then stays null, which Python sees as None.
    if (const coarsen::VertexNames* const read = handle->graph().names(); read != nullptr) {
        handle->labels = namesAsLabels(*read);
    }
    return handle;
}

// asarray returns an argument that already is an array as it is, so the checks that follow see the
// caller's own type and shape, and large inputs are not copied at this point.
py::array asArray(const py::object& values) {
    return py::module_::import("numpy").attr("asarray")(values);
}

// Spells a shape as Python prints a tuple: one dimension of 3 gives "(3,)", 2 by 3 gives "(2, 3)",
// and a scalar, with no dimension at all, gives "()".
std::string shapeText(const py::array& array) {
    std::string shape = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (d > 0) {
            shape += ", ";
        }
        shape += std::to_string(array.shape(d));
    }
    return shape + (array.ndim() == 1 ? ",)" : ")");
}

// Integer ids of any width, and no others: a float or an object array would
// be truncated or fail later with no word on which argument was wrong.
void checkIds(const py::array& ids, const char* what) {
    // An empty array passes whatever its type, because NumPy makes an empty list a float64 array
    // and no id in it could be wrong. Signed ids are not checked for their range here: that is
    // left to the readers of int64 ids, which look at each value.
    const char kind = ids.dtype().kind();
    if (ids.size() > 0 && kind != 'i' && kind != 'u') {
        throw py::value_error(std::string(what) + ": ids must be integers that fit in an int, not " +
                              std::string(py::str(ids.dtype())));
    }
    // Unsigned ids beyond int64 would wrap on the cast to it.
    if (kind == 'u' && ids.dtype().itemsize() == 8 && ids.size() > 0 &&
        ids.attr("max")().cast<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) {
        throw py::value_error(std::string(what) + ": id '" + std::string(py::str(ids.attr("max")())) +
                              "' does not fit in an int");
    }
}

// Tells the callers whether the ids can be taken as int without a range check; everything else
// goes the int64 way. An unsigned array of 4 bytes is not int32, as its upper half would turn
// negative.
bool isInt32(const py::array& ids) {
    return ids.dtype().kind() == 'i' && ids.dtype().itemsize() == 4;
}

// c_style makes the data contiguous, copying a strided array such as a column of a matrix, and
// forcecast permits conversions that may lose values. That is why checkIds has to run on ids
// before they are converted.
template <class T>
using InputArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// A pointer and a count describe the array only because InputArray guarantees contiguous data. The
// span owns nothing: the array must outlive it.
template <class T>
std::span<const T> spanOf(const InputArray<T>& array) {
    return {array.data(), static_cast<std::size_t>(array.size())};
}

// Checks from the outside in: dimensions, then lengths, then the type of the ids, so that the
// message names the first argument that is wrong. Only then are the arrays converted and handed to
// the library without the GIL.
std::shared_ptr<GraphHandle> graphFromEdges(const py::object& u, const py::object& v, const py::object& w) {
    const py::array first = asArray(u);
    const py::array second = asArray(v);
    const py::array weight = asArray(w);
    for (const auto& [array, name] :
         {std::pair{&first, "u"}, std::pair{&second, "v"}, std::pair{&weight, "w"}}) {
        if (array->ndim() != 1) {
            throw py::value_error(std::string("from_edges: ") + name +
                                  " must be one-dimensional, not of shape " + shapeText(*array));
        }
    }
    if (first.size() != second.size() || first.size() != weight.size()) {
        throw py::value_error("from_edges: u, v and w differ in length (" + std::to_string(first.size()) +
                              ", " + std::to_string(second.size()) + ", " + std::to_string(weight.size()) +
                              ")");
    }
    checkIds(first, "from_edges: u");
    checkIds(second, "from_edges: v");
    const auto weights = InputArray<double>::ensure(weight);
    if (!weights) {
        throw py::error_already_set();
    }
    // int32 ids are read where they are; any other width as int64, which
    // the library checks against the int range.
    const auto build = [&weights](const auto& a, const auto& b) {
        const py::gil_scoped_release release;
        return std::make_unique<Graph>(Graph::fromEdges(spanOf(a), spanOf(b), spanOf(weights)));
    };
    std::unique_ptr<Graph> graph;
    try {
        // Both columns must be int32 for the direct way, since the two spans share one element
        // type. If u is int32 and v is int64, both are read as int64.
        if (isInt32(first) && isInt32(second)) {
            graph = during(kLoading, [&] {
                return build(InputArray<std::int32_t>::ensure(first),
                             InputArray<std::int32_t>::ensure(second));
            });
        } else {
            graph = during(kLoading, [&] {
                return build(InputArray<std::int64_t>::ensure(first),
                             InputArray<std::int64_t>::ensure(second));
            });
        }
    } catch (const std::invalid_argument& error) {
        throw py::value_error(std::string("from_edges: ") + error.what());
    }
    return std::make_shared<GraphHandle>(std::move(graph));
}

// The ids of an (n, 2) integer array as merge-list entries of graph: an id
// that is no vertex of it, as in a merge-list file, matches no vertex.
template <class T>
std::vector<coarsen::MergeEntry> mergeEntriesOf(const py::array& pairs, const Graph& graph) {
    // Converts to the element type chosen by the caller; an array that already is contiguous and
    // of that type is used as it is. Once the type and the two columns are settled, unchecked
    // access needs no bounds test per element.
    const auto typed = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(pairs);
    const auto rows = typed.template unchecked<2>();
    std::vector<coarsen::MergeEntry> entries(static_cast<std::size_t>(rows.shape(0)));
    // The first row with an id beyond int, or -1 while there is none. The loop stops at that row
    // with the rest of entries unfilled, which no caller sees, since the function then throws
    // instead of returning them.
    long long beyond = -1;
    {
        const py::gil_scoped_release release;
        // The cast to int loses nothing because the range was tested first. Without that test the
        // int64 id 4294967297 would become 1 and could silently name a real vertex.
        const auto entryOf = [&graph](T id) {
            return graph.indexOf(static_cast<int>(id)).value_or(Graph::kNoIndex);
        };
        // An entry with an unknown id is kept with kNoIndex in its place rather than dropped, so
        // entry i always belongs to row i.
        for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
            const T first = rows(i, 0);
            const T second = rows(i, 1);
            if constexpr (!std::is_same_v<T, int>) {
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

// Accepts a path or pairs of ids. The path test comes first, since asarray would turn a str into
// an array of text. The graph is read while the GIL is released, so the caller must make sure that
// nobody can take it meanwhile: contract passes a share, and levels a graph that the hierarchy
// holds.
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
    const py::array pairs = asArray(merge);
    // Must precede the shape test: an empty list becomes an array of shape (0,), which that test
    // would refuse, though no pairs at all is a valid merge list.
    if (pairs.size() == 0) {
        return {};
    }
    if (pairs.ndim() != 2 || pairs.shape(1) != 2) {
        throw py::value_error("merge: pairs of ids are needed, an array of shape (n, 2), not " +
                              shapeText(pairs));
    }
    checkIds(pairs, "merge");
    if (isInt32(pairs)) {
        return mergeEntriesOf<std::int32_t>(pairs, graph);
    }
    return mergeEntriesOf<std::int64_t>(pairs, graph);
}

// Arrays over a partition the library made, read-only since every call
// hands out the same buffers; each holds a share of it.
py::tuple partitionArrays(const std::shared_ptr<const coarsen::Partition>& partition) {
    const auto view = [&partition](std::span<const int> values) {
        // The capsule can hold only a plain pointer, so a copy of the shared_ptr is put on the
        // heap and deleted with the array. Each of the two arrays has its own copy; either one
        // keeps the whole partition alive, even after the result object is gone.
        auto owner = std::make_unique<std::shared_ptr<const coarsen::Partition>>(partition);
        const py::capsule base(
            owner.get(), [](void* p) { delete static_cast<std::shared_ptr<const coarsen::Partition>*>(p); });
        static_cast<void>(owner.release());
        py::array_t<int> array(static_cast<py::ssize_t>(values.size()), values.data(), base);
        array.attr("setflags")(py::arg("write") = false);
        return array;
    };
    return py::make_tuple(view(partition->getIds()), view(partition->getRepresentatives()));
}

// A null object is not Python's None and must not be returned to Python as a value, so the unset
// labels are translated here.
py::object orNone(const py::object& value) {
    return value ? value : py::none();
}

// What one contraction produced. The cluster map and the ids are kept beside
// the coarse graph, so that they stay readable after the coarse graph has
// been contracted further.
class ContractionResult {
public:
    // Takes the coarsening apart, and the order matters: the partition is built while clusters and
    // graph are still in place, the ids and representatives are read from the graph, and the graph
    // moves into its handle last. It must create no Python object, because levels() calls it
    // without the GIL; m_labels merely starts as null.
    explicit ContractionResult(coarsen::Coarsening&& coarsening)
        : m_partition(std::make_shared<const coarsen::Partition>(coarsening)),
          m_stats(coarsening.stats),
          m_seconds(coarsening.seconds) {
        m_clusters = std::move(coarsening.clusters);
        const Graph& graph = *coarsening.graph;
        // Sized by indices, not by vertices: a vertex that was merged away keeps its index and id,
        // and clusters() needs that id to list it as a member.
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

    // Works on the copies kept here, not on the coarse graph, and so succeeds even when that graph
    // was consumed. If the vertices with ids 10 and 30 were merged into 10, the dict has the key
    // 10 with a list of both ids, and no key 30.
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

    py::tuple partition() const { return partitionArrays(m_partition); }

    // The input graph's labels, which name the coarse graph's ids too.
    void setLabels(const py::object& labels) {
        m_labels = labels;
        m_graph->labels = labels;
    }
    py::object labels() const { return orNone(m_labels); }

private:
    std::shared_ptr<GraphHandle> m_graph;
    std::shared_ptr<const coarsen::Partition> m_partition;
    coarsen::ClusterMap m_clusters;
    std::vector<Graph::Index> m_representatives;  // the coarse graph's vertices, in index order
    std::vector<int> m_ids;                       // id of every index
    coarsen::ContractionStats m_stats;
    double m_seconds = 0.0;
    py::object m_labels;  // null for none
};

// Python runs its signal handlers only when asked, with the GIL: the
// contraction asks it about ten times a second, so that Ctrl-C raises
// KeyboardInterrupt (left pending, to be raised once the GIL is back).
coarsen::StopRequest signalCheck() {
    // The time of the last check lives in the closure, so every StopRequest made here counts for
    // itself, and the first 100 ms pass without a check. Calls in between cost a clock reading and
    // leave the GIL alone.
    return [last = std::chrono::steady_clock::now()]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100)) {
            return false;
        }
        last = now;
        // The contraction runs with the GIL released, and the handlers are Python code. A handler
        // that raised leaves its exception pending in this thread, where the code after the
        // contraction finds it.
        const py::gil_scoped_acquire acquire;
        return PyErr_CheckSignals() != 0;
    };
}

std::shared_ptr<ContractionResult> contract(GraphHandle& handle, const py::object& merge, double percent,
                                            double threshold) {
    coarsen::RunInputs inputs;
    const py::object labels = handle.labels;
    // The merge list is read before the graph is taken: a missing file or a wrong shape throws
    // here and leaves the caller's graph usable. The share passed in ends with this statement; if
    // it lived on, take() below would count it as a reader and refuse.
    inputs.mergeList = during(kLoading, [&] { return mergeEntries(merge, *handle.share()); });
    // The point of no return: whatever fails from here on, the caller's handle is already
    // consumed.
    inputs.graph = handle.take();
    coarsen::Coarsening coarsening = during(kContracting, [&] {
        const py::gil_scoped_release release;
        inputs.initialVertices = coarsen::vertexIndices(*inputs.graph);
        return coarsen::computeCoarsening(inputs, percent, threshold, {}, nullptr, signalCheck());
    });
    // Tested before anything else touches Python: the signal handler's exception is still pending,
    // and error_already_set raises exactly that one.
    if (coarsening.stats.stopped) {
        throw py::error_already_set();
    }
    // Weights that came out infinite do not void the result, they only warn. The level 2 points
    // the warning at the user's line rather than at the package's wrapper.
    if (coarsening.stats.nonFiniteWeights > 0) {
        warn(coarsen::nonFiniteWeightsWarning(coarsening.stats.nonFiniteWeights), 2);
    }
    auto result =
        during(kContracting, [&] { return std::make_shared<ContractionResult>(std::move(coarsening)); });
    result->setLabels(labels);
    return result;
}

// A hierarchy as coarsen-levels builds it, every level kept.
struct LevelsResult {
    std::vector<std::shared_ptr<ContractionResult>> levels;
    py::list mergeLists;
    py::list vertexWeights;
    std::shared_ptr<const coarsen::Partition> partition;
    bool stoppedEarly = false;
    py::object labels;  // null for none
};

// A level's merge list by ids, as level-K.merge names them: an (n, 2) array.
py::array mergeListArray(const std::vector<coarsen::MergeEntry>& entries, const Graph& graph) {
    std::vector<int> ids;
    ids.reserve(2 * entries.size());
    for (const coarsen::MergeEntry& entry : entries) {
        if (entry.first != Graph::kNoIndex && entry.second != Graph::kNoIndex) {
            ids.push_back(graph.idOf(entry.first));
            ids.push_back(graph.idOf(entry.second));
        }
    }
    // Counted before ids is moved into the array, after which its size can no longer be relied on.
    const auto rows = static_cast<py::ssize_t>(ids.size() / 2);
    return toArray(std::move(ids)).reshape({rows, py::ssize_t{2}});
}

// Builds a whole hierarchy in three phases: arguments are checked and the source of merge lists is
// set up while the graph still belongs to the caller; then the library builds the levels without
// the GIL, collecting plain C++ data; last, with the GIL back, that data becomes Python objects.
LevelsResult levels(GraphHandle& handle, int levels, double percent, double threshold,
                    const py::object& order, std::uint64_t seed, const std::string& ratingName,
                    double maxCluster, long long until, double minShrink) {
    if (levels < 1) {
        throw py::value_error("levels: levels " + std::to_string(levels) + " is no positive integer");
    }
    // The checks and texts of coarsen-levels' options.
    const std::optional<coarsen::Rating> rating = coarsen::parseRating(ratingName);
    if (!rating) {
        throw py::value_error("levels: rating '" + ratingName +
                              "' is none of heavy, expansion2, inner-outer, graclus");
    }
    // Written as a negation so that NaN is refused too, since every comparison with it is false. 0
    // passes as the request for the default, while 0.5 is refused.
    if (maxCluster != 0.0 && !(maxCluster >= 1.0)) {
        throw py::value_error("levels: max_cluster " + py::repr(py::float_(maxCluster)).cast<std::string>() +
                              " is no number of at least 1");
    }
    if (until < 0) {
        throw py::value_error("levels: until " + std::to_string(until) + " is no positive integer");
    }
    // NaN fails the negated comparison here as well; both 0 and 100 are accepted.
    if (!(minShrink >= 0.0) || minShrink > 100.0) {
        throw py::value_error("levels: min_shrink " + py::repr(py::float_(minShrink)).cast<std::string>() +
                              " is no percent from 0 to 100");
    }
    coarsen::MergeListSource source;
    py::list given;
    if (py::isinstance<py::str>(order)) {
        const auto name = order.cast<std::string>();
        const std::optional<coarsen::MergeOrder> parsed = coarsen::parseMergeOrder(name);
        if (!parsed) {
            throw py::value_error("levels: order '" + name +
                                  "' is none of clusters, matching, heavy, random or a list of merge lists");
        }
        // As coarsen-levels makes them with these options.
        const Graph& graph = handle.graph();
        source = coarsen::generatedMergeLists(coarsen::hierarchyOrderSettings(
            *parsed, *rating, seed, maxCluster, graph.getNumOfVertices(), levels, until,
            coarsen::totalVertexWeight(graph, handle.vertexWeights)));
    } else {
        // Without this test an (n, 2) array would become a list of its n rows, each then taken for
        // the merge list of one level.
        if (py::isinstance<py::array>(order)) {
            throw py::value_error("levels: order takes one merge list per level, in a list");
        }
        given = py::list(order);
        // More lists than levels are fine, the surplus is not used. Fewer are refused up front, so
        // that the source below never indexes past the end.
        if (static_cast<int>(given.size()) < levels) {
            throw py::value_error("levels: levels " + std::to_string(levels) + " exceed the " +
                                  std::to_string(given.size()) + " merge lists given");
        }
        // Called from within the hierarchy's work, which runs without the GIL, so it takes the GIL
        // back to touch the list. Levels count from 1, the list from 0: level 1 uses given[0]. The
        // reference to given is valid because the building ends before this function returns.
        source = [&given](int number, const Graph& graph,
                          std::span<const std::int64_t>) -> std::optional<std::vector<coarsen::MergeEntry>> {
            const py::gil_scoped_acquire acquire;
            return mergeEntries(given[static_cast<std::size_t>(number - 1)], graph);
        };
    }
    const py::object labels = handle.labels;
    // All argument checks lie above this line, so a bad argument does not cost the caller the
    // graph. What fails later does, including a faulty merge list in the caller's list, which is
    // converted only when its level is reached.
    std::unique_ptr<Graph> input = handle.take();
    std::vector<std::int64_t> inputWeights = std::move(handle.vertexWeights);
    LevelsResult result;
    std::vector<std::vector<coarsen::MergeEntry>> entries;
    // Each level's (id, weight) rows, flat.
    std::vector<std::vector<std::int64_t>> weights;
    coarsen::Hierarchy hierarchy = during(kContracting, [&] {
        const py::gil_scoped_release release;
        // Receives the levels one at a time, still without the GIL, and so only fills C++
        // containers. One call adds one element to weights, entries and levels alike; the same
        // position k therefore means the same level in all three.
        const coarsen::LevelSink sink = [&](coarsen::Level& level) {
            const Graph& contracted = *level.result.graph;
            std::vector<std::int64_t>& rows = weights.emplace_back();
            // Goes over all indices and skips those that are no vertex of the coarse graph. Two
            // vertices with ids 10 and 30 and weights 3 and 1 give the flat row data 10, 3, 30, 1.
            for (std::size_t i = 0; i < contracted.getNumOfIndices(); ++i) {
                const auto u = static_cast<Graph::Index>(i);
                if (contracted.isVertex(u)) {
                    rows.push_back(contracted.idOf(u));
                    rows.push_back(level.vertexWeights[i]);
                }
            }
            entries.push_back(std::move(level.mergeList));
            // Comes last, because contracted refers to the graph that is moved away here.
            result.levels.push_back(std::make_shared<ContractionResult>(std::move(level.result)));
        };
        coarsen::HierarchyLimits limits;
        limits.until = until;
        limits.minShrink = minShrink;
        coarsen::Hierarchy built =
            coarsen::buildHierarchy(std::move(*input), levels, percent, threshold, source, sink, nullptr,
                                    signalCheck(), {}, limits, std::move(inputWeights));
        input.reset();
        return built;
    });
    // As in contract, the interrupt's exception is pending and must be raised before any other
    // call into Python.
    if (hierarchy.stats.stopped) {
        throw py::error_already_set();
    }
    if (hierarchy.stats.nonFiniteWeights > 0) {
        warn(coarsen::nonFiniteWeightsWarning(hierarchy.stats.nonFiniteWeights), 2);
    }
    // The Python half of the work the sink could not do: arrays, list entries and labels all
    // change reference counts and need the GIL.
    during(kContracting, [&] {
        for (std::size_t k = 0; k < entries.size(); ++k) {
            // The entries hold indices, and the coarse graph can still translate them, because an
            // index keeps its id after its vertex was merged away.
            result.mergeLists.append(mergeListArray(entries[k], result.levels[k]->graph()->graph()));
            const auto rows = static_cast<py::ssize_t>(weights[k].size() / 2);
            result.vertexWeights.append(toArray(std::move(weights[k])).reshape({rows, py::ssize_t{2}}));
            result.levels[k]->setLabels(labels);
        }
        result.partition = std::make_shared<const coarsen::Partition>(std::move(hierarchy.partition));
    });
    result.labels = labels;
    // The library tells apart a level that contracted nothing and a limit that was reached; Python
    // gets a single flag for both.
    result.stoppedEarly = hierarchy.stoppedEarly || hierarchy.limit != coarsen::Hierarchy::Limit::none;
    return result;
}

}  // namespace

PYBIND11_MODULE(_coarsen, m) {
    m.doc() = "The binding of the coarsen library; import coarsen, not this module.";
    // The tools' --version.
    m.attr("__version__") = coarsen::kVersion;
    // COARSEN_THREADS caps the module's parallel steps as it caps the tools';
    // the cap lives as long as the process.
    std::string invalidThreads;
    // Three outcomes: a valid count sets the cap, a text that is no count only warns, and an unset
    // variable does neither. The limit is static because an ordinary local would lift the cap as
    // soon as the import is finished.
    if (const std::optional<int> threads = coarsen::threadCountFromEnvironment(&invalidThreads)) {
        static const coarsen::ThreadLimit limit(*threads);
        if (*threads > coarsen::availableThreads()) {
            warn(coarsen::threadsAboveCoresText(*threads, coarsen::availableThreads()));
        }
    } else if (!invalidThreads.empty()) {
        warn("COARSEN_THREADS '" + invalidThreads + "' is no positive integer; every core is used");
    }

    // The shared_ptr holder lets Python and a ContractionResult own the same handle. Contracting
    // result.graph therefore empties the graph inside that result too: its edges() raises from
    // then on, while clusters() and partition() go on working.
    py::class_<GraphHandle, std::shared_ptr<GraphHandle>>(m, "Graph", R"doc(
A weighted graph with one weight per direction, as coarsen stores it.

Make one with Graph.from_edges, Graph.from_edge_index, Graph.from_scipy,
Graph.read or Graph.from_networkx. A
contraction takes the graph it is given (see contract): afterwards the graph
is empty and every use of it raises ValueError.
)doc")
        .def_static("_from_edges", &graphFromEdges, py::arg("u"), py::arg("v"), py::arg("w"), R"doc(
The binding's half of coarsen.Graph.from_edges, which checks the arrays first:
the graph of the edge lines (u[i], v[i], w[i]) as a graph file of those lines
loads. int32 and int64 ids and float64 weights are read in place.
)doc")
        .def_static("read", &readGraph, py::arg("path"), py::arg("format") = py::none(),
                    py::arg("names") = false, R"doc(
Loads a graph file: one edge line "u<TAB>v<TAB>w" per edge, as coarsen reads it
("u v" alone weighs 1), or a METIS graph or a Matrix Market coordinate matrix.
format is "edges", "metis" or "mtx"; None recognises a Matrix Market banner,
and a METIS file by its .metis name or its header and line count.

With names=True the ids of the edge lines are names, any runs of non-blank
bytes, as coarsen --names reads them: numbered 0, 1, ... in the order they
first appear, which are the ids, and labels holds the names (str) by id, so
that merge lists may name the vertices and results spell them. A METIS or
Matrix Market file has no names (ValueError).

Raises OSError when the file cannot be opened or read, ValueError for an id
beyond int, a file without one edge line, a METIS or Matrix Market file that
breaks its format or an unknown format; lines that lack an id or hold a word
give a RuntimeWarning and read as 0, as in the tool.
)doc")
        .def_property_readonly(
            "num_vertices", [](const GraphHandle& self) { return self.graph().getNumOfVertices(); },
            "The number of vertices.")
        .def_property_readonly(
            "num_edges", [](const GraphHandle& self) { return self.graph().getNumOfEdges(); },
            "The number of directed edges: entries of non-zero weight.")
        .def_property(
            "labels", [](const GraphHandle& self) { return orNone(self.labels); },
            [](GraphHandle& self, const py::object& labels) { self.labels = labels; }, R"doc(
The node each id stands for, labels[id], when from_networkx numbered nodes
that are no ints; None when the ids are the nodes themselves.
)doc")
        .def_property_readonly("consumed", &GraphHandle::consumed,
                               "True once a contraction has taken the graph.")
        .def(
            "edges",
            [](const GraphHandle& self) {
                // Taken before the GIL is released and held to the end: the use count of 2 makes a
                // contraction started by another thread fail with ValueError instead of moving the
                // store away during the read.
                const std::shared_ptr<const Graph> graph = self.share();
                return during(kWriting, [&] {
                    Graph::EdgeLines lines;
                    {
                        const py::gil_scoped_release release;
                        lines = graph->getEdgeLines();
                    }
                    return edgeArrays(std::move(lines));
                });
            },
            R"doc(
The lines a graph file of this graph holds, as three arrays (u, v, w): int32
ids and float64 weights, one row per line, in the order coarsen writes them.
)doc")
        .def(
            "copy",
            [](const GraphHandle& self) {
                // The store is copied with the GIL held, so no contraction can take it halfway and
                // no share is needed. The labels are the same Python object in both graphs,
                // whereas the vertex weights are duplicated.
                auto copy = std::make_shared<GraphHandle>(
                    during(kLoading, [&] { return std::make_unique<Graph>(self.graph()); }));
                copy->labels = self.labels;
                copy->vertexWeights = self.vertexWeights;
                return copy;
            },
            "An independent copy, for a graph that must outlive a contraction.")
        .def("__repr__", [](const GraphHandle& self) {
            // Asked first because graph() throws for a consumed graph, and printing one should not
            // raise.
            if (self.consumed()) {
                return std::string("<coarsen.Graph consumed>");
            }
            return "<coarsen.Graph with " + std::to_string(self.graph().getNumOfVertices()) + " vertices, " +
                   std::to_string(self.graph().getNumOfEdges()) + " directed edges>";
        });

    py::class_<ContractionResult, std::shared_ptr<ContractionResult>>(m, "Contraction", R"doc(
What one contraction produced: the coarse graph, its clusters and figures.
)doc")
        .def_property_readonly("labels", &ContractionResult::labels, R"doc(
The input graph's labels (see Graph.labels): the node each id of the results
stands for, or None.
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
                // The coarse graph may have been contracted further; share() then raises
                // ValueError here, before any work.
                const std::shared_ptr<const Graph> graph = self.graph()->share();
                return during(kWriting, [&] {
                    Graph::EdgeLines lines;
                    {
                        const py::gil_scoped_release release;
                        lines = graph->getEdgeLines();
                    }
                    return edgeArrays(std::move(lines));
                });
            },
            R"doc(
The coarse graph file's lines as three arrays (u, v, w): int32 ids and float64
weights, one row per line, in the order coarsen writes them.
)doc")
        .def(
            "clusters",
            [](const ContractionResult& self) { return during(kWriting, [&] { return self.clusters(); }); },
            R"doc(
The map file as a dict: each vertex of the coarse graph -> the list of the
input vertices it stands for (itself included).
)doc")
        .def("partition", &ContractionResult::partition, R"doc(
Two read-only int32 arrays (id, representative): every input vertex, by
increasing id, and the coarse vertex that stands for its cluster.
)doc");

    m.def("_contract", &contract, py::arg("graph"), py::arg("merge"), py::arg("percent"),
          py::arg("threshold"),
          R"doc(
The binding's half of coarsen.contract, which checks the arguments first.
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

    py::class_<LevelsResult>(m, "Levels", R"doc(
A hierarchy of contractions, as coarsen-levels makes it: a sequence of the
levels' Contraction results, level 1 first.
)doc")
        .def_property_readonly(
            "partition", [](const LevelsResult& self) { return partitionArrays(self.partition); }, R"doc(
Two read-only int32 arrays (id, top): every vertex of the input graph, by
increasing id, and the id that stands for its cluster at the last level: the
partition file's columns. A vertex with no edge left stays its own cluster.
)doc")
        .def_readonly("levels", &LevelsResult::levels, "The levels' Contraction results, level 1 first.")
        .def_readonly("merge_lists", &LevelsResult::mergeLists, R"doc(
The merge list each level used, as an (n, 2) int32 array of ids: level-K.merge.
)doc")
        .def_readonly("vertex_weights", &LevelsResult::vertexWeights, R"doc(
Each level's vertices with the input vertices each stands for, as an (n, 2)
int64 array of (id, weight) rows: level-K.weights.
)doc")
        .def_property_readonly(
            "labels", [](const LevelsResult& self) { return orNone(self.labels); },
            "The input graph's labels (see Graph.labels), or None.")
        .def_readonly("stopped_early", &LevelsResult::stoppedEarly,
                      "True when the hierarchy ended before the levels asked for: a level contracted\n"
                      "nothing, or one shrank by less than 5%.")
        .def("__len__", [](const LevelsResult& self) { return self.levels.size(); })
        .def("__getitem__",
             [](const LevelsResult& self, py::ssize_t k) {
                 const auto size = static_cast<py::ssize_t>(self.levels.size());
                 // Negative positions count from the end, as in a Python list: with three levels,
                 // -1 gives index 2, and -4 or 3 raises IndexError. That exception is also how
                 // Python's sequence protocol recognises the end.
                 if (k < -size || k >= size) {
                     throw py::index_error("level index out of range");
                 }
                 return self.levels[static_cast<std::size_t>(k < 0 ? k + size : k)];
             })
        .def(
            "__iter__",
            [](const LevelsResult& self) {
                // The iterator points into the vector of this object; the keep_alive below ties
                // the two together, so that looping over a temporary result does not outlive the
                // levels.
                return py::make_iterator(self.levels.begin(), self.levels.end());
            },
            py::keep_alive<0, 1>());

    // The default of min_shrink is taken from LevelsOptions, so the binding follows a change made
    // there; the other defaults are spelled out and have to be kept in step by hand. The seed is
    // an unsigned 64-bit number, so pybind11 refuses a negative one with TypeError before levels()
    // runs.
    m.def("_levels", &levels, py::arg("graph"), py::arg("levels") = 3, py::arg("percent") = 50.0,
          py::arg("threshold") = 0.0, py::arg("order") = "clusters", py::arg("seed") = 0,
          py::arg("rating") = "inner-outer", py::arg("max_cluster") = 0.0, py::arg("until") = 0,
          py::arg("min_shrink") = coarsen::LevelsOptions{}.minShrink, R"doc(
The binding's half of coarsen.levels, which checks the arguments first.
Contracts level after level, as coarsen-levels does: each level contracts the
graph that the previous level's coarse graph file holds, with a merge list made
for that graph, and the same percent and threshold.

graph: the Graph to coarsen; it is consumed, as by contract.
levels: the number of levels at most; a level that contracts nothing ends the
  hierarchy before it, and one that shrinks by less than min_shrink percent, or
  has at most until vertices, after it (stopped_early).
order: "clusters" (size-bounded label propagation), "matching" (a heavy-edge
  matching, each vertex in at most one entry), "heavy" (every edge, heaviest
  first) or "random" (every edge, shuffled), with coarsen-levels' defaults;
  level K draws with seed + K - 1. Or a list of merge lists, one per level,
  each as contract takes it.
rating, max_cluster: as coarsen-levels' --rating and --max-cluster; a
  max_cluster of 0 takes its default.
until: 0 for no target size.

Returns a Levels. Raises ValueError for an unknown order or too few merge
lists, and what contract raises.
)doc");
}
