"""Type hints of the binding; coarsen re-exports every name."""

import os
from typing import Any, Iterator, Literal, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

Ids = Union[Sequence[int], npt.NDArray[np.integer[Any]]]
Weights = Union[Sequence[float], npt.NDArray[np.floating[Any]], npt.NDArray[np.integer[Any]]]
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# Pairs (u, v) in order: a sequence of pairs, an (n, 2) integer array, or a merge-list file.
Merge = Union[Sequence[Tuple[int, int]], npt.NDArray[np.integer[Any]], Path]
EdgeArrays = Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32], npt.NDArray[np.float64]]
Partition = Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]

class Graph:
    """A weighted graph with one weight per direction, as coarsen stores it.

    A contraction consumes the graph it is given; afterwards every use of it
    raises ValueError (contract graph.copy() to keep it).
    """

    @staticmethod
    def from_edges(u: Ids, v: Ids, w: Weights) -> Graph:
        """The graph of the edge lines (u[i], v[i], w[i]), as a graph file holding them in this order loads."""
    @staticmethod
    def read(path: Path) -> Graph:
        """Loads a graph file. OSError when it cannot be read, ValueError for an id beyond int."""
    @staticmethod
    def from_networkx(G: Any, weight: Union[str, None] = "weight") -> Graph:
        """The graph of a NetworkX graph's edges, one edge line each; nodes that are no ints are numbered."""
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
    def edges(self) -> EdgeArrays:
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
    def edges(self) -> EdgeArrays:
        """The coarse graph file's lines as (u, v, w): int32 ids, float64 weights, in the file's order."""
    def clusters(self) -> dict[int, list[int]]:
        """The map file: each coarse vertex -> the input vertices it stands for."""
    def partition(self) -> Partition:
        """(id, representative) for every input vertex, by increasing id. Read-only arrays."""
    def to_networkx(self) -> Any:
        """The coarse graph as a networkx.DiGraph, clusters as the nodes' "members"."""

class Levels:
    """A hierarchy of contractions, level 1 first."""

    @property
    def partition(self) -> Partition:
        """(id, top) for every input vertex, by increasing id: partition.tsv. Read-only arrays."""
    @property
    def levels(self) -> list[Contraction]: ...
    @property
    def merge_lists(self) -> list[npt.NDArray[np.int32]]:
        """Each level's merge list as an (n, 2) array of ids: level-K.merge."""
    @property
    def labels(self) -> Union[list[Any], None]: ...
    @property
    def stopped_early(self) -> bool: ...
    def __len__(self) -> int: ...
    def __getitem__(self, level: int) -> Contraction: ...
    def __iter__(self) -> Iterator[Contraction]: ...

def contract(graph: Graph, merge: Merge, percent: float, threshold: float) -> Contraction:
    """Contracts the merge list's pairs in order, as the coarsen tool does; consumes graph."""

def levels(
    graph: Graph,
    levels: int = 3,
    percent: float = 50.0,
    threshold: float = 0.0,
    order: Union[Literal["matching", "heavy", "random"], Sequence[Merge]] = "matching",
    seed: int = 0,
) -> Levels:
    """The hierarchy of coarsen-levels, in memory; consumes graph."""
