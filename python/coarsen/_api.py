"""What Python code passes in, checked and turned into what the binding takes.

Wrong types raise TypeError and wrong values ValueError, each naming the
argument and the 0-based position of the first bad entry; the binding then
works on arrays it can read in place.
"""

from __future__ import annotations

import numbers
import os
import collections.abc
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple, Union, cast

import numpy as np
import numpy.typing as npt

from . import _coarsen
from ._coarsen import Contraction, Graph, Levels

if TYPE_CHECKING:
    from ._coarsen import _Ids, _Merge, _Weights

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1
SEED_MAX = 2**64 - 1
LLONG_MAX = 2**63 - 1

# What an array of the wrong kind holds, in words rather than NumPy's codes.
_KIND_WORDS = {
    "b": "booleans",
    "f": "floating-point numbers",
    "c": "complex numbers",
    "U": "strings",
    "S": "bytes",
    "O": "Python objects",
    "M": "datetimes",
    "m": "timedeltas",
    "V": "records",
}


def _kind_words(array: np.ndarray) -> str:
    return _KIND_WORDS.get(array.dtype.kind, str(array.dtype))


def _type_words(value: object) -> str:
    return "None" if value is None else f"a {type(value).__name__} ({value!r})"


def _at(what: str, array: np.ndarray, flat: int) -> str:
    """what[i] or what[i, j]: the position of a flat index, 0-based."""
    index = np.unravel_index(flat, array.shape)
    return f"{what}[{', '.join(str(int(i)) for i in index)}]"


def _as_array(values: object, what: str) -> np.ndarray:
    is_array = hasattr(values, "__array__")
    if isinstance(values, (str, bytes, dict, set)) or not (is_array or hasattr(values, "__iter__")):
        raise TypeError(f"{what} must be a sequence or an array, not {type(values).__name__}")
    if not is_array and not hasattr(values, "__len__"):
        values = list(cast("collections.abc.Iterable[Any]", values))  # an iterator
    try:
        return np.asarray(values)
    except (ValueError, TypeError) as error:
        # Ragged nesting: NumPy cannot make one array of it.
        raise ValueError(f"{what} must be rows of the same length ({error})") from None


def _is_int(value: object) -> bool:
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def check_ids(values: object, what: str, ndim: int) -> np.ndarray:
    """values as an integer array of ndim dimensions whose entries fit in an int.

    int32 and int64 arrays are returned as they are (the binding reads them in
    place); Python ints of any size are checked one by one.
    """
    array = _as_array(values, what)
    if array.ndim != ndim:
        raise ValueError(f"{what} must be {'one' if ndim == 1 else 'two'}-dimensional, not of shape {array.shape}")
    if array.size == 0:
        return array.astype(np.int64)
    kind = array.dtype.kind
    if kind == "O":
        flat = array.reshape(-1)
        for position, value in enumerate(flat):
            if not _is_int(value):
                raise TypeError(f"{_at(what, array, position)} is {_type_words(value)}, not an integer id")
        for position, value in enumerate(flat):
            if not INT_MIN <= value <= INT_MAX:
                raise ValueError(f"{_at(what, array, position)} = {value} does not fit in an int")
        return array.astype(np.int64)
    if kind not in "iu":
        raise TypeError(f"{what} must hold integer ids, not {_kind_words(array)}")
    if array.dtype.itemsize >= 4 and not (kind == "i" and array.dtype.itemsize == 4):
        flat = array.reshape(-1)
        beyond = flat > INT_MAX if kind == "u" else (flat > INT_MAX) | (flat < INT_MIN)
        if beyond.any():
            position = int(np.argmax(beyond))
            raise ValueError(f"{_at(what, array, position)} = {flat[position]} does not fit in an int")
    if kind == "u" or array.dtype.itemsize < 4:
        return array.astype(np.int64)
    return array


def check_weights(values: object, what: str) -> np.ndarray:
    """values as a one-dimensional float64 array: floats and integers, no other kinds.

    NaN, infinite and negative weights are taken, as a graph file's are.
    """
    array = _as_array(values, what)
    if array.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, not of shape {array.shape}")
    kind = array.dtype.kind
    if kind == "O":
        weights = np.empty(array.size, np.float64)
        for position, value in enumerate(array):
            if not isinstance(value, numbers.Real) or isinstance(value, (bool, np.bool_)):
                raise TypeError(f"{what}[{position}] is {_type_words(value)}, not a number")
            try:
                weights[position] = float(value)
            except OverflowError:
                raise ValueError(f"{what}[{position}] = {value} is too large for a float") from None
        return weights
    if kind not in "fiu" and array.size > 0:
        raise TypeError(f"{what} must hold numbers, not {_kind_words(array)}")
    return array.astype(np.float64, copy=False)


def check_count(value: object, what: str, limit: int) -> int:
    if not isinstance(value, numbers.Integral) or isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what} must be an int, not {_type_words(value)}")
    count = int(value)
    if not 0 <= count <= limit:
        raise ValueError(f"{what} = {count} is out of range: 0 to {limit}")
    return count


def check_real(value: object, what: str) -> float:
    if not isinstance(value, numbers.Real) or isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what} must be a number, not {_type_words(value)}")
    return float(value)


def check_graph(graph: object, what: str) -> Graph:
    if not isinstance(graph, Graph):
        raise TypeError(f"{what} must be a coarsen.Graph, not {type(graph).__name__}")
    return graph


def lines_with_every_vertex(
    u: np.ndarray, v: np.ndarray, w: np.ndarray, num_vertices: int, what: str
) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The lines, and a line of weight 0 (no edge, but a vertex) for every id below num_vertices they miss."""
    for name, ids in (("u", u), ("v", v)):
        outside = (ids < 0) | (ids >= num_vertices)
        if outside.any():
            position = int(np.argmax(outside))
            raise ValueError(
                f"{what}: {name}[{position}] = {ids[position]} is no vertex of num_vertices={num_vertices}"
                f" (ids 0 to {num_vertices - 1})"
            )
    missing = np.ones(num_vertices, bool)
    missing[u] = False
    missing[v] = False
    extra = np.flatnonzero(missing)
    if extra.size == 0:
        return u, v, w
    extra = extra.astype(u.dtype if u.dtype == v.dtype else np.int64)
    return np.concatenate([u, extra]), np.concatenate([v, extra]), np.concatenate([w, np.zeros(extra.size)])


def from_edges(
    u: _Ids, v: _Ids, w: Optional[_Weights] = None, num_vertices: Optional[int] = None
) -> Graph:
    """The graph of the edge lines (u[i], v[i], w[i]), exactly as a graph file holding those lines in this
    order loads: each line stands for both directions, and a later line of the same pair replaces the
    earlier one.

    u, v: integer ids (any int value; int32 and int64 arrays are read in place). w: the weights, floats or
    integers (NaN, infinite and negative ones too); without it every line weighs 1. num_vertices: when
    given, the ids must lie in 0 .. num_vertices - 1, and every one of them is a vertex, with edges or
    without (as SciPy, PyG and NetworkX count nodes); without it the vertices are the ids the lines name.

    Raises TypeError for ids that are no integers or weights that are no numbers, ValueError for arrays
    of different lengths or of more than one dimension, and for an id that does not fit in an int or lies
    outside num_vertices, naming its position.
    """
    first = check_ids(u, "from_edges: u", 1)
    second = check_ids(v, "from_edges: v", 1)
    weight = np.ones(first.size) if w is None else check_weights(w, "from_edges: w")
    if not first.size == second.size == weight.size:
        raise ValueError(
            f"from_edges: u, v and w differ in length ({first.size}, {second.size}, {weight.size})"
            if w is not None
            else f"from_edges: u and v differ in length ({first.size}, {second.size})"
        )
    if num_vertices is not None:
        count = check_count(num_vertices, "from_edges: num_vertices", INT_MAX + 1)
        first, second, weight = lines_with_every_vertex(first, second, weight, count, "from_edges")
    return Graph._from_edges(first, second, weight)


def from_edge_index(
    edge_index: Any, weight: Optional[_Weights] = None, num_vertices: Optional[int] = None
) -> Graph:
    """The graph of a PyTorch Geometric edge_index: an integer array of shape (2, E), column i the edge
    line (edge_index[0, i], edge_index[1, i], weight[i]), as from_edges reads it.

    weight: E numbers, or None for 1 each. num_vertices: the vertices 0 .. num_vertices - 1, every one
    kept; by default one more than the largest id (PyG's count), 0 for no edges. A tensor is read
    through NumPy (tensor.cpu()).
    """
    index = check_ids(edge_index, "from_edge_index: edge_index", 2)
    if index.shape[0] != 2:
        raise ValueError(f"from_edge_index: edge_index must be of shape (2, E), not {index.shape}")
    if num_vertices is None:
        num_vertices = int(index.max()) + 1 if index.size else 0
    weights = np.ones(index.shape[1]) if weight is None else check_weights(weight, "from_edge_index: weight")
    if weights.size != index.shape[1]:
        raise ValueError(f"from_edge_index: weight has {weights.size} entries for {index.shape[1]} edges")
    count = check_count(num_vertices, "from_edge_index: num_vertices", INT_MAX + 1)
    first, second, weights = lines_with_every_vertex(
        np.ascontiguousarray(index[0]), np.ascontiguousarray(index[1]), weights, count, "from_edge_index"
    )
    return Graph._from_edges(first, second, weights)


def _scipy_sparse(what: str) -> Any:
    try:
        import scipy.sparse
    except ImportError:
        raise ImportError(f"{what} needs SciPy (Debian: python3-scipy; pip: scipy)") from None
    return scipy.sparse


def from_scipy(A: Any) -> Graph:
    """The graph of a square SciPy sparse matrix or array (CSR, CSC, COO or any other format): every
    stored entry A[i, j] = x is the edge line (i, j, x), in row-major order, so that a pair stored both
    ways takes the entry below the diagonal, as a graph file's later line replaces the earlier one; a
    symmetric matrix gives its own weights. Every row is a vertex, 0 .. n - 1, with edges or without;
    an explicit zero is no edge. CSR is read in place; other formats go through A.tocsr(), which sums
    COO duplicates.

    Raises ImportError without SciPy, TypeError for no sparse matrix or complex entries, ValueError
    for a matrix that is not square.
    """
    sparse = _scipy_sparse("from_scipy")
    if not sparse.issparse(A):
        raise TypeError(f"from_scipy: A must be a SciPy sparse matrix or array, not {type(A).__name__}")
    rows, columns = A.shape
    if rows != columns:
        raise ValueError(f"from_scipy: A must be square, not of shape {A.shape}")
    csr = A if A.format == "csr" else A.tocsr()
    if not csr.has_canonical_format:
        csr = csr.copy()
        csr.sum_duplicates()
    weights = check_weights(csr.data, "from_scipy: A.data")
    first = np.repeat(np.arange(rows, dtype=np.int32), np.diff(csr.indptr))
    second = check_ids(csr.indices, "from_scipy: A.indices", 1)
    count = check_count(rows, "from_scipy: A.shape[0]", INT_MAX + 1)
    first, second, weights = lines_with_every_vertex(first, second, weights, count, "from_scipy")
    return Graph._from_edges(first, second, weights)


def _number_of(labels: List[Any]) -> Dict[collections.abc.Hashable, int]:
    return {label: k for k, label in enumerate(labels)}


def from_networkx(G: Any, weight: Optional[str] = "weight") -> Graph:
    """The graph of a NetworkX graph: one edge line per edge in the order G.edges gives them, and every
    node, with edges or without.

    When every node is an int, the ids are the nodes. Otherwise the nodes are numbered 0, 1, ... in the
    order of G.nodes (as networkx.convert_node_labels_to_integers numbers them), and graph.labels (and
    the labels of what contracting it gives) holds the node of each id; merge lists may then name
    nodes. An edge without the weight attribute, or every edge when weight is None, weighs 1, as in
    NetworkX. An undirected edge stands for both directions, as a graph file's line does; in a DiGraph
    the later of u -> v and v -> u replaces the other. The parallel edges of a MultiGraph are summed
    into one line.
    """
    import networkx as nx

    if not isinstance(G, nx.Graph):
        raise TypeError(f"from_networkx: G must be a NetworkX graph, not {type(G).__name__}")
    nodes = list(G)
    labels: Optional[List[Any]] = None
    if not all(_is_int(node) for node in nodes):
        labels = nodes
    if weight is None:
        rows = [(a, b, 1.0) for a, b in G.edges()]
    else:
        rows = list(G.edges(data=weight, default=1.0))
    for a, b, value in rows:
        if type(value) is not float and (not isinstance(value, numbers.Real) or isinstance(value, (bool, np.bool_))):
            raise TypeError(f"from_networkx: the weight of edge ({a!r}, {b!r}) is {_type_words(value)}, not a number")
    if G.is_multigraph():
        sums: Dict[Tuple[Any, Any], Any] = {}
        for a, b, value in rows:
            key = (b, a) if not G.is_directed() and (b, a) in sums else (a, b)
            sums[key] = sums[key] + value if key in sums else value
        rows = [(a, b, value) for (a, b), value in sums.items()]
    try:
        values = [float(value) for _, _, value in rows]
    except OverflowError:
        raise ValueError("from_networkx: a weight is too large for a float") from None
    if labels is not None:
        number = _number_of(labels)
        ends = [(number[a], number[b]) for a, b, _ in rows]
    else:
        for node in nodes:
            if not INT_MIN <= node <= INT_MAX:
                raise ValueError(f"from_networkx: node {node} does not fit in an int")
        isolated = [node for node, degree in G.degree() if degree == 0]
        ends = [(a, b) for a, b, _ in rows] + [(node, node) for node in isolated]
        values += [0.0] * len(isolated)
    u = np.fromiter((a for a, _ in ends), np.int64, len(ends))
    v = np.fromiter((b for _, b in ends), np.int64, len(ends))
    w = np.array(values, dtype=np.float64)
    graph = from_edges(u, v, w, num_vertices=None if labels is None else len(nodes))
    graph.labels = labels
    return graph


def check_merge(graph: Graph, merge: object, what: str) -> object:
    """A merge list as the binding takes it: a path as it is, pairs as an (n, 2) int array.

    For a graph with labels, pairs that are no integer array name nodes; an entry that is no label
    but an int is an id.
    """
    if isinstance(merge, (str, bytes, os.PathLike)):
        return merge
    labels = graph.labels
    if labels is not None and not (isinstance(merge, np.ndarray) and merge.dtype.kind in "iu"):
        merge = _ids_of_labels(merge, _number_of(labels), what)
    array = _as_array(merge, what)
    if array.size == 0:
        return np.zeros((0, 2), np.int64)
    if array.ndim != 2 or array.shape[1] != 2:
        hint = ""
        if array.ndim == 2 and array.shape[0] == 2:
            hint = "; an edge_index of shape (2, E) goes as edge_index=..."
        raise ValueError(f"{what} must be pairs of ids, an array of shape (n, 2), not {array.shape}{hint}")
    return check_ids(array, what, 2)


def _ids_of_labels(merge: Any, number: Dict[collections.abc.Hashable, int], what: str) -> List[Tuple[int, int]]:
    pairs: List[Tuple[int, int]] = []
    for row, pair in enumerate(merge):
        if isinstance(pair, (str, bytes)) or len(pair) != 2:
            raise ValueError(f"{what}[{row}] must be a pair (u, v), not {pair!r}")
        ends = []
        for column, node in enumerate(pair):
            try:
                ends.append(number[node])
            except KeyError:
                if not _is_int(node):
                    raise ValueError(f"{what}[{row}, {column}] = {node!r} is no node of the graph") from None
                ends.append(node)
            except TypeError:
                raise TypeError(f"{what}[{row}, {column}] is {_type_words(node)}, no node") from None
        pairs.append((ends[0], ends[1]))
    return pairs


def contract(
    graph: Graph,
    merge: Optional[_Merge] = None,
    percent: float = 50,
    threshold: float = 0,
    *,
    edge_index: Any = None,
) -> Contraction:
    """Contracts the merge list's pairs in order, as the coarsen tool does.

    graph: the Graph to coarsen. It is consumed: the contraction works in its store, and the graph is
      empty afterwards (contract graph.copy() to keep it).
    merge: the pairs to contract, in order: a sequence of (u, v) pairs, an (n, 2) integer array, or the
      path of a merge-list file. For a graph with labels (from_networkx), pairs may name nodes.
    edge_index: instead of merge, the pairs as an integer array of shape (2, n), PyG's layout.
    percent: the budget, percent of the vertex count; one contraction more than the budget is made, as
      in the tool.
    threshold: a combined edge not strictly above it is left out.

    Returns a Contraction. Raises TypeError for arguments of the wrong type, ValueError for a consumed
    graph, a merge array of the wrong shape or an id beyond int (naming its position), OSError for a
    merge list that cannot be read, MemoryError when memory runs out (the graph is then lost).
    """
    check_graph(graph, "contract: graph")
    if (merge is None) == (edge_index is None):
        raise TypeError("contract: give the pairs as merge or as edge_index, one of them")
    if edge_index is not None:
        index = check_ids(edge_index, "contract: edge_index", 2)
        if index.shape[0] != 2:
            raise ValueError(f"contract: edge_index must be of shape (2, n), not {index.shape}")
        pairs: object = np.ascontiguousarray(index.T)
    else:
        pairs = check_merge(graph, merge, "contract: merge")
    return _coarsen._contract(
        graph, pairs, check_real(percent, "contract: percent"), check_real(threshold, "contract: threshold")
    )


def levels(
    graph: Graph,
    levels: int = 3,
    percent: float = 50.0,
    threshold: float = 0.0,
    order: Union[str, collections.abc.Sequence[_Merge]] = "clusters",
    seed: int = 0,
    rating: str = "inner-outer",
    max_cluster: Optional[float] = None,
    until: Optional[int] = None,
    min_shrink: float = 5.0,
) -> Levels:
    """Contracts level after level, as coarsen-levels does: each level contracts the graph that the
    previous level's coarse graph file holds, with a merge list made for that graph, and the same
    percent and threshold.

    graph: the Graph to coarsen; it is consumed, as by contract.
    levels: the number of levels at most; a level that contracts nothing ends the hierarchy before it,
      and one that shrinks by less than min_shrink percent, or has at most until vertices, after it
      (stopped_early).
    order: "clusters" (size-bounded label propagation, each cluster's spanning edges), "matching" (a
      heavy-edge matching, each vertex in at most one entry), "heavy" (every edge, heaviest first) or
      "random" (every edge, shuffled), with coarsen-levels' defaults for the rating and the bound;
      level K draws with seed + K - 1. Or a list of merge lists, one per level, each as contract takes it.
    seed: 0 to 2**64 - 1.
    rating: how clusters and matching rate an edge: "inner-outer", "heavy", "expansion2" or "graclus".
    max_cluster: the heaviest cluster, in input vertices, at least 1; None for coarsen-levels' default
      (1.5 x the input's vertices / max(until, input vertices / 2**levels), at least 2).
    until: stop once a level has at most this many vertices (a positive int); None for no target.
    min_shrink: stop after a level that removes less than this percent of its vertices, 0 to 100.

    Returns a Levels. Raises TypeError for arguments of the wrong type, ValueError for an unknown order,
    too few merge lists or values out of range, and what contract raises.
    """
    check_graph(graph, "levels: graph")
    if not isinstance(levels, numbers.Integral) or isinstance(levels, (bool, np.bool_)):
        raise TypeError(f"levels: levels must be an int, not {_type_words(levels)}")
    count = int(levels)
    if not 1 <= count <= INT_MAX:
        raise ValueError(f"levels: levels {count} is no positive integer that fits in an int")
    chosen: object = order
    if not isinstance(order, str):
        if isinstance(order, (bytes, np.ndarray)) or not isinstance(order, collections.abc.Sequence):
            raise TypeError(
                "levels: order must be clusters, matching, heavy, random or a list of merge lists, one per level,"
                f" not {type(order).__name__}"
            )
        chosen = [check_merge(graph, merge, f"levels: order[{k}]") for k, merge in enumerate(order)]
    # The checks and texts of coarsen-levels' options.
    if not isinstance(rating, str):
        raise TypeError(f"levels: rating must be a str, not {_type_words(rating)}")
    if rating not in ("heavy", "expansion2", "inner-outer", "graclus"):
        raise ValueError(f"levels: rating '{rating}' is none of heavy, expansion2, inner-outer, graclus")
    bound = 0.0
    if max_cluster is not None:
        bound = check_real(max_cluster, "levels: max_cluster")
        if not bound >= 1.0:
            raise ValueError(f"levels: max_cluster {max_cluster!r} is no number of at least 1")
    target = 0
    if until is not None:
        if not isinstance(until, numbers.Integral) or isinstance(until, (bool, np.bool_)):
            raise TypeError(f"levels: until must be an int, not {_type_words(until)}")
        target = int(until)
        if not 1 <= target <= LLONG_MAX:
            raise ValueError(f"levels: until {target} is no positive integer")
    shrink = check_real(min_shrink, "levels: min_shrink")
    if not 0.0 <= shrink <= 100.0:
        raise ValueError(f"levels: min_shrink {min_shrink!r} is no percent from 0 to 100")
    return _coarsen._levels(
        graph,
        count,
        check_real(percent, "levels: percent"),
        check_real(threshold, "levels: threshold"),
        chosen,
        check_count(seed, "levels: seed", SEED_MAX),
        rating,
        bound,
        target,
        shrink,
    )
