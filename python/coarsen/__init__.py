"""Coarsening of weighted graphs by contracting a listed sequence of edges.

The binding of the coarsen library: graphs from NumPy arrays, files or NetworkX
graphs; contractions with exactly the tool's rules and outputs, in memory.

    >>> import coarsen, networkx as nx
    >>> graph = coarsen.Graph.from_networkx(nx.karate_club_graph())
    >>> result = coarsen.contract(graph, [(0, 1), (32, 33)], 50, 0)
    >>> sorted(result.clusters()[0])
    [0, 1]
"""

import numbers

import numpy as np

from ._coarsen import Contraction, Graph, Levels, contract, levels

__all__ = ["Contraction", "Graph", "Levels", "contract", "levels"]


def _from_networkx(G, weight="weight"):
    """The graph of a NetworkX graph's edges, one edge line each in the order G.edges gives them.

    Every node must be an integer that fits in an int. An edge without the
    weight attribute, or every edge when weight is None, weighs 1, as in
    NetworkX. An undirected edge stands for both directions, as a graph file's
    line does; in a DiGraph the later of u -> v and v -> u replaces the other.
    """
    for node in G:
        if not isinstance(node, numbers.Integral):
            raise ValueError(
                f"from_networkx: node {node!r} is no integer; number the nodes first, "
                "e.g. nx.convert_node_labels_to_integers(G, label_attribute='label')"
            )
    count = G.number_of_edges()
    if weight is None:
        rows = ((u, v, 1.0) for u, v in G.edges())
    else:
        rows = G.edges(data=weight, default=1.0)
    try:
        lines = np.fromiter(rows, dtype=[("u", np.int64), ("v", np.int64), ("w", np.float64)], count=count)
    except OverflowError as error:
        raise ValueError(f"from_networkx: a node does not fit in an int ({error})") from None
    return Graph.from_edges(lines["u"], lines["v"], lines["w"])


def _to_networkx(self):
    """The coarse graph as a networkx.DiGraph: a node per coarse vertex, with its members as the
    "members" attribute, and an edge u -> v of attribute "weight" per coarse graph line.

    Directed, since the two directions of a pair may carry different weights;
    G.to_undirected() when they do not.
    """
    import networkx as nx

    G = nx.DiGraph()
    G.add_nodes_from((vertex, {"members": members}) for vertex, members in self.clusters().items())
    u, v, w = self.edges()
    G.add_weighted_edges_from(zip(u.tolist(), v.tolist(), w.tolist()))
    return G


Graph.from_networkx = staticmethod(_from_networkx)
Contraction.to_networkx = _to_networkx
