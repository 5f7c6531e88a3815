"""A graph of 10^6 edges from NumPy arrays against the tool on the same files."""

import numpy as np

import coarsen
from conftest import line_multiset, sorted_clusters


def write_columns(path, columns, weight=None):
    with open(path, "w") as out:
        if weight is None:
            out.writelines(f"{a}\t{b}\n" for a, b in zip(*(c.tolist() for c in columns)))
        else:
            out.writelines(f"{a}\t{b}\t{c!r}\n" for a, b, c in zip(*(c.tolist() for c in columns), weight.tolist()))
    return path


def test_a_million_edges_from_arrays_equal_the_tool(tool, tmp_path):
    rng = np.random.default_rng(7)
    edges, vertices = 10**6, 10**5
    u = rng.integers(1, vertices + 1, edges)
    v = rng.integers(1, vertices + 1, edges)
    w = np.round(rng.uniform(0.0, 1.0, edges), 6)
    order = rng.permutation(edges)
    merge = np.stack([u[order], v[order]], axis=1)
    graph_file = write_columns(tmp_path / "graph.tsv", (u, v), w)
    merge_file = write_columns(tmp_path / "merge.tsv", (merge[:, 0], merge[:, 1]))
    expected = tool.run(graph_file, merge_file, 50, 0)

    result = coarsen.contract(coarsen.Graph.from_edges(u, v, w), merge, 50, 0)
    cu, cv, cw = result.edges()
    assert len(cu) == sum(expected.lines.values()) > 0
    assert line_multiset(cu, cv, cw) == expected.lines
    assert sorted_clusters(result.clusters()) == expected.clusters
    ids, representatives = result.partition()
    assert np.array_equal(ids, np.unique(np.concatenate([u, v])))
