"""Coarsening of weighted graphs by contracting a listed sequence of edges.

The binding of the coarsen library: graphs from NumPy arrays, SciPy matrices,
PyG edge_index arrays, files or NetworkX graphs; contractions with exactly the
tool's rules and outputs, in memory, and their results as arrays over compact
cluster numbers.

    >>> import coarsen, networkx as nx
    >>> graph = coarsen.Graph.from_networkx(nx.karate_club_graph())
    >>> result = coarsen.contract(graph, [(0, 1), (32, 33)])
    >>> sorted(result.clusters()[0])
    [0, 1]
    >>> result.assignment()[:3].tolist()
    [0, 0, 1]
"""

from . import _api, _arrays
from ._api import contract, levels
from ._coarsen import Contraction, Graph, Levels, __version__

__all__ = ["Contraction", "Graph", "Levels", "contract", "levels"]


def _to_networkx(self: Contraction) -> object:
    """The coarse graph as a networkx.DiGraph: a node per coarse vertex, with its members as the
    "members" attribute, and an edge u -> v of attribute "weight" per coarse graph line.

    Nodes and members are the input graph's labels when it has them (see
    Graph.labels), else the ids. Directed, since the two directions of a pair
    may carry different weights; G.to_undirected() when they do not.
    """
    import networkx as nx

    labels = self.labels
    name = (lambda i: i) if labels is None else labels.__getitem__
    G = nx.DiGraph()
    G.add_nodes_from(
        (name(vertex), {"members": [name(m) for m in members]}) for vertex, members in self.clusters().items()
    )
    u, v, w = self.edges()
    G.add_weighted_edges_from((name(a), name(b), c) for a, b, c in zip(u.tolist(), v.tolist(), w.tolist()))
    return G


# The constructors in Python, over the binding's from_edges.
for _name in ("from_edges", "from_edge_index", "from_scipy", "from_networkx"):
    setattr(Graph, _name, staticmethod(getattr(_api, _name)))
setattr(Contraction, "to_networkx", _to_networkx)
del _name
