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

    When every node is an int, the ids are the nodes. Otherwise the nodes are
    numbered 0, 1, ... in the order of G.nodes (as
    networkx.convert_node_labels_to_integers numbers them), and graph.labels
    (and the labels of what contracting it gives) holds the node of each id.
    An edge without the weight attribute, or every edge when weight is None,
    weighs 1, as in NetworkX. An undirected edge stands for both directions, as
    a graph file's line does; in a DiGraph the later of u -> v and v -> u
    replaces the other.
    """
    nodes = list(G)
    labels = None
    if not all(isinstance(node, numbers.Integral) for node in nodes):
        labels = nodes
        number = {node: k for k, node in enumerate(nodes)}
    count = G.number_of_edges()
    if weight is None:
        rows = ((u, v, 1.0) for u, v in G.edges())
    else:
        rows = G.edges(data=weight, default=1.0)
    if labels is not None:
        rows = ((number[u], number[v], w) for u, v, w in rows)
    try:
        lines = np.fromiter(rows, dtype=[("u", np.int64), ("v", np.int64), ("w", np.float64)], count=count)
    except OverflowError as error:
        raise ValueError(f"from_networkx: a node does not fit in an int ({error})") from None
    graph = Graph.from_edges(lines["u"], lines["v"], lines["w"])
    graph.labels = labels
    return graph


def _to_networkx(self):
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


Graph.from_networkx = staticmethod(_from_networkx)
Contraction.to_networkx = _to_networkx
