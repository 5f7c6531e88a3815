"""Coarsening of weighted graphs by contracting a listed sequence of edges.

The binding of the coarsen library: graphs from NumPy arrays, files or NetworkX
graphs; contractions with exactly the tool's rules and outputs, in memory.
"""

from ._coarsen import Contraction, Graph, contract

__all__ = ["Contraction", "Graph", "contract"]
