"""Results as the arrays of the field: compact cluster numbers, SciPy matrices, PyG's edge_index.

The coarse vertices of a result are numbered 0 .. k - 1 by increasing id
(coarse_ids()), so that a matrix, an edge_index and per-cluster values index
the same way; assignment() gives every input vertex its cluster's number.
"""

from __future__ import annotations

from typing import Any, Tuple

import numpy as np
import numpy.typing as npt

from ._api import _scipy_sparse
from ._coarsen import Contraction, Levels


def compact(representatives: np.ndarray) -> Tuple[npt.NDArray[np.int32], npt.NDArray[np.intp]]:
    """The distinct ids, increasing, and the position of each entry's id among them."""
    if representatives.size == 0:
        return np.zeros(0, np.int32), np.zeros(0, np.intp)
    low = int(representatives.min())
    span = int(representatives.max()) - low + 1
    if span > 4 * representatives.size:
        ids, inverse = np.unique(representatives, return_inverse=True)
        return ids.astype(np.int32), inverse.astype(np.intp)
    # Dense ids (the common case): a table over their range, linear time.
    offsets = representatives.astype(np.intp) - low
    present = np.zeros(span, bool)
    present[offsets] = True
    rank = np.cumsum(present, dtype=np.intp) - 1
    ids = (np.flatnonzero(present) + low).astype(np.int32)
    return ids, rank[offsets]


def _coarse_ids(self: Contraction) -> npt.NDArray[np.int32]:
    """The ids of the coarse vertices, increasing: coarse vertex k of to_scipy(), edge_index() and
    project() has id coarse_ids()[k] (and the label labels[coarse_ids()[k]] when there are labels)."""
    return compact(self.partition()[1])[0]


def _assignment(self: Contraction) -> npt.NDArray[np.intp]:
    """The compact cluster (0 .. k - 1, see coarse_ids()) of every input vertex, in the order of
    partition()'s ids: by increasing id, which for a graph of num_vertices or of numbered nodes is
    vertex 0, 1, ... in turn (G.nodes order)."""
    return compact(self.partition()[1])[1]


def _project(self: Any, values: Any) -> np.ndarray:
    """values[assignment()]: per-coarse-vertex values (k rows, any shape after axis 0) taken onto the
    input vertices, row i for input vertex i of assignment()."""
    array = np.asarray(values)
    ids, assignment = compact(self.partition()[1] if isinstance(self, Contraction) else self.partition[1])
    if array.ndim == 0 or array.shape[0] != ids.size:
        shape = "a scalar" if array.ndim == 0 else f"{array.shape[0]} rows"
        raise ValueError(f"project: values must have one row per coarse vertex ({ids.size}), not {shape}")
    return array[assignment]


def positions(ids: np.ndarray, values: np.ndarray) -> np.ndarray:
    """The position of each value (one of ids, which increase) among ids."""
    if ids.size == 0:
        return np.zeros(values.size, np.intp)
    low = int(ids[0])
    span = int(ids[-1]) - low + 1
    if span > 4 * ids.size:
        return np.searchsorted(ids, values)
    # Dense ids: a table over their range, a gather instead of a binary search per value.
    table = np.zeros(span, np.intp)
    table[ids.astype(np.intp) - low] = np.arange(ids.size)
    return table[values.astype(np.intp) - low]


def _compact_lines(self: Contraction) -> Tuple[int, np.ndarray, np.ndarray, np.ndarray]:
    ids = _coarse_ids(self)
    u, v, w = self.edges()
    return ids.size, positions(ids, u), positions(ids, v), w


def _edge_index(self: Contraction) -> Tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    """The coarse graph as PyG takes it: (edge_index, weight), an int64 array of shape (2, E) over the
    compact ids (see coarse_ids()) and the E weights, one column per coarse graph line in its order."""
    _, rows, columns, w = _compact_lines(self)
    return np.stack([rows, columns]).astype(np.int64), w


def _to_scipy(self: Contraction) -> Any:
    """The coarse graph as a (k, k) scipy.sparse.csr_matrix over the compact ids (see coarse_ids()):
    entry [a, b] is the weight of the coarse line a -> b. Raises ImportError without SciPy."""
    sparse = _scipy_sparse("to_scipy")
    k, rows, columns, w = _compact_lines(self)
    return sparse.csr_matrix((w, (rows, columns)), shape=(k, k))


def _levels_coarse_ids(self: Levels) -> npt.NDArray[np.int32]:
    """The ids of the clusters at the last level, increasing (see Contraction.coarse_ids())."""
    return compact(self.partition[1])[0]


def _levels_assignment(self: Levels) -> npt.NDArray[np.intp]:
    """The compact cluster at the last level (0 .. k - 1, see coarse_ids()) of every input vertex, in
    the order of partition's ids; a vertex that lost its edges on the way is a cluster of its own."""
    return compact(self.partition[1])[1]


def _attach(cls: type, **methods: Any) -> None:
    for name, method in methods.items():
        setattr(cls, name, method)


_attach(
    Contraction,
    coarse_ids=_coarse_ids,
    assignment=_assignment,
    project=_project,
    edge_index=_edge_index,
    to_scipy=_to_scipy,
)
_attach(Levels, coarse_ids=_levels_coarse_ids, assignment=_levels_assignment, project=_project)
