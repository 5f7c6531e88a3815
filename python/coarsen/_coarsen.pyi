"""Type hints of the binding; coarsen re-exports every name."""

import os
from typing import Any, Hashable, Iterator, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Ids = Union[Sequence[int], npt.NDArray[np.integer[Any]]]
_Weights = Union[Sequence[float], npt.NDArray[np.floating[Any]], npt.NDArray[np.integer[Any]]]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# Pairs (u, v) in order: a sequence of pairs (of ids, or of nodes for a graph
# with labels), an (n, 2) integer array, or a merge-list file.
_Merge = Union[Sequence[Tuple[Hashable, Hashable]], npt.NDArray[np.integer[Any]], _Path]
_EdgeArrays = Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32], npt.NDArray[np.float64]]
_Partition = Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]

__version__: str

class Graph:
    """A weighted graph with one weight per direction, as coarsen stores it.

    A contraction consumes the graph it is given; afterwards every use of it
    raises ValueError (contract graph.copy() to keep it).
    """

    @staticmethod
    def _from_edges(u: _Ids, v: _Ids, w: _Weights) -> Graph: ...
    @staticmethod
    def from_edges(u: _Ids, v: _Ids, w: Optional[_Weights] = None, num_vertices: Optional[int] = None) -> Graph:
        """The graph of the edge lines (u[i], v[i], w[i]), as a graph file holding them in this order loads;
        with num_vertices, every id 0 .. num_vertices - 1 is a vertex."""
    @staticmethod
    def from_edge_index(edge_index: Any, weight: Optional[_Weights] = None, num_vertices: Optional[int] = None) -> Graph:
        """The graph of a (2, E) edge_index, column i the edge line (edge_index[0, i], edge_index[1, i], weight[i])."""
    @staticmethod
    def from_scipy(A: Any) -> Graph:
        """The graph of a square SciPy sparse matrix: entry A[i, j] = x the edge line (i, j, x), row by row."""
    @staticmethod
    def read(path: _Path, format: Optional[str] = None, names: bool = False) -> Graph:
        """Loads a graph file: edge lines, METIS ("metis") or Matrix Market ("mtx"), recognised when format is
        None. With names, the ids of the edge lines are names, numbered by first appearance, and labels holds
        them. OSError when it cannot be read, ValueError for an id beyond int or a file that breaks its format."""
    @staticmethod
    def from_networkx(G: Any, weight: Optional[str] = "weight") -> Graph:
        """The graph of a NetworkX graph: its edges, one edge line each, and every node; nodes that are no ints
        are numbered, and a MultiGraph's parallel edges summed."""
    @property
    def labels(self) -> Union[list[Any], None]:
        """The node each id stands for when from_networkx numbered the nodes, else None."""
    @labels.setter
    def labels(self, labels: Union[list[Any], None]) -> None: ...
    @property
    def num_vertices(self) -> int: ...
    @property
    def num_edges(self) -> int:
        """Directed edges: entries of non-zero weight."""
    @property
    def consumed(self) -> bool:
        """True once a contraction has taken the graph."""
    def edges(self) -> _EdgeArrays:
        """The lines of this graph's file as (u, v, w), in the order coarsen writes them."""
    def copy(self) -> Graph: ...

class Contraction:
    """What one contraction produced."""

    @property
    def graph(self) -> Graph:
        """The coarse graph (it can be contracted further, which consumes it)."""
    @property
    def labels(self) -> Union[list[Any], None]:
        """The input graph's labels, which name the ids of the results too, or None."""
    @property
    def contractions(self) -> int: ...
    @property
    def seconds(self) -> float:
        """Processor seconds of contracting and building the clusters, as the time file holds."""
    def edges(self) -> _EdgeArrays:
        """The coarse graph file's lines as (u, v, w): int32 ids, float64 weights, in the file's order."""
    def coarse_ids(self) -> npt.NDArray[np.int32]:
        """The coarse vertices' ids, increasing: compact id k is coarse_ids()[k]."""
    def assignment(self) -> npt.NDArray[np.intp]:
        """The compact cluster (0 .. k - 1) of every input vertex, by increasing id."""
    def project(self, values: Any) -> npt.NDArray[Any]:
        """values[assignment()]: per-coarse-vertex values (k rows) onto the input vertices."""
    def edge_index(self) -> Tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]:
        """(edge_index, weight): the coarse lines as a (2, E) int64 array over compact ids, and their weights."""
    def to_scipy(self) -> Any:
        """The coarse graph as a (k, k) scipy.sparse.csr_matrix over compact ids."""
    def clusters(self) -> dict[int, list[int]]:
        """The map file: each coarse vertex -> the input vertices it stands for."""
    def partition(self) -> _Partition:
        """(id, representative) for every input vertex, by increasing id. Read-only arrays."""
    def to_networkx(self) -> Any:
        """The coarse graph as a networkx.DiGraph, clusters as the nodes' "members"."""

class Levels:
    """A hierarchy of contractions, level 1 first."""

    @property
    def partition(self) -> _Partition:
        """(id, top) for every input vertex, by increasing id: partition.tsv. Read-only arrays."""
    @property
    def levels(self) -> list[Contraction]: ...
    @property
    def merge_lists(self) -> list[npt.NDArray[np.int32]]:
        """Each level's merge list as an (n, 2) array of ids: level-K.merge."""
    @property
    def vertex_weights(self) -> list[npt.NDArray[np.int64]]:
        """Each level's (id, input vertices it stands for) rows: level-K.weights."""
    @property
    def labels(self) -> Union[list[Any], None]: ...
    @property
    def stopped_early(self) -> bool: ...
    def coarse_ids(self) -> npt.NDArray[np.int32]:
        """The ids of the clusters at the last level, increasing."""
    def assignment(self) -> npt.NDArray[np.intp]:
        """The compact cluster at the last level of every input vertex, by increasing id."""
    def project(self, values: Any) -> npt.NDArray[Any]:
        """values[assignment()]: per-cluster values onto the input vertices."""
    def __len__(self) -> int: ...
    def __getitem__(self, level: int) -> Contraction: ...
    def __iter__(self) -> Iterator[Contraction]: ...

def _contract(graph: Graph, merge: object, percent: float, threshold: float) -> Contraction: ...
def _levels(
    graph: Graph,
    levels: int,
    percent: float,
    threshold: float,
    order: object,
    seed: int,
    rating: str,
    max_cluster: float,
    until: int,
    min_shrink: float,
) -> Levels: ...
