"""Contractions through the module against the coarsen tool on the same files."""

import numpy as np
import pytest

import coarsen
from conftest import line_multiset, sorted_clusters, write_edge_file

# label, seed, vertices, lines, ids, percent, threshold
CASES = [
    ("dense ids", 1, 40, 200, "dense", 50, 0.0),
    ("sparse ids over the whole int range", 2, 60, 300, "sparse", 30, 0.1),
    ("negative ids", 3, 30, 150, "negative", 80, -0.5),
    ("few vertices, many repeated pairs", 4, 8, 200, "dense", 100, 0.0),
    ("budget of nothing", 5, 50, 120, "sparse", 0, 0.0),
    ("high threshold", 6, 40, 300, "negative", 60, 0.7),
]


def random_graph(seed, vertices, lines, ids):
    """Lines (u, v, w) and a merge list over the same ids, with the shapes that break stores:
    self-loops, repeated pairs in both directions, zero, negative and large weights, and
    merge entries naming no vertex."""
    rng = np.random.default_rng(seed)
    if ids == "dense":
        pool = np.arange(1, vertices + 1)
    elif ids == "sparse":
        pool = np.unique(np.concatenate([rng.integers(-(2**31), 2**31, vertices - 2), [-(2**31), 2**31 - 1]]))
    else:
        pool = np.arange(-vertices, 0)
    u = rng.choice(pool, lines)
    v = rng.choice(pool, lines)
    w = rng.uniform(0.0, 1.0, lines)
    kind = rng.integers(0, 10, lines)
    w[kind == 0] = 0.0
    w[kind == 1] *= -1.0
    w[kind == 2] *= 40.0
    merge_u = np.concatenate([rng.choice(pool, 3 * vertices), [pool.max() + 7 if pool.max() < 2**31 - 8 else 5]])
    merge_v = np.concatenate([rng.choice(pool, 3 * vertices), [pool[0]]])
    return (u, v, w), np.stack([merge_u, merge_v], axis=1)


@pytest.fixture(params=CASES, ids=[case[0] for case in CASES])
def case(request, tmp_path):
    label, seed, vertices, lines, ids, percent, threshold = request.param
    edges, merge = random_graph(seed, vertices, lines, ids)
    graph_file = write_edge_file(tmp_path / "graph.tsv", zip(*edges))
    merge_file = write_edge_file(tmp_path / "merge.tsv", ((a, b, 1.0) for a, b in merge))
    return edges, merge, graph_file, merge_file, percent, threshold


def graph_of(form, edges, graph_file):
    u, v, w = edges
    if form == "file":
        return coarsen.Graph.read(graph_file)
    if form == "int64 arrays":
        return coarsen.Graph.from_edges(u, v, w)
    if form == "int32 arrays":
        return coarsen.Graph.from_edges(u.astype(np.int32), v.astype(np.int32), w)
    return coarsen.Graph.from_edges(u.tolist(), v.tolist(), w.tolist())


@pytest.mark.parametrize("graph_form", ["file", "int64 arrays", "int32 arrays", "lists"])
@pytest.mark.parametrize("merge_form", ["path", "array", "pairs", "int32 array"])
def test_contraction_equals_the_tool(case, tool, graph_form, merge_form):
    edges, merge, graph_file, merge_file, percent, threshold = case
    expected = tool.run(graph_file, merge_file, percent, threshold)
    given = {
        "path": merge_file,
        "array": merge,
        "pairs": [tuple(int(x) for x in row) for row in merge],
        "int32 array": merge.astype(np.int32),
    }[merge_form]
    result = coarsen.contract(graph_of(graph_form, edges, graph_file), given, percent, threshold)
    assert line_multiset(*result.edges()) == expected.lines
    assert sorted_clusters(result.clusters()) == expected.clusters
    assert result.contractions > 0 or percent == 0


@pytest.mark.parametrize("graph_form", ["int64 arrays", "lists"])
def test_a_graph_from_arrays_is_the_graph_of_its_file(case, tool, graph_form, tmp_path):
    edges, merge, graph_file, merge_file, percent, threshold = case
    from_arrays = graph_of(graph_form, edges, graph_file)
    from_file = coarsen.Graph.read(graph_file)
    assert (from_arrays.num_vertices, from_arrays.num_edges) == (from_file.num_vertices, from_file.num_edges)
    for mine, theirs in zip(from_arrays.edges(), from_file.edges()):
        assert np.array_equal(mine, theirs, equal_nan=True)
    # An empty merge list: the coarse graph file is the graph as loaded.
    empty = tmp_path / "empty.tsv"
    empty.write_text("")
    assert line_multiset(*from_arrays.edges()) == tool.run(graph_file, empty, 50, 0).lines


def test_edges_are_the_lines_of_the_file_in_its_order(case, tool, tmp_path):
    edges, merge, graph_file, merge_file, percent, threshold = case
    tool.run(graph_file, merge_file, percent, threshold)
    written = open(tool.scratch + f"/coarse.tsv-{tool.runs}").read().splitlines()
    u, v, w = coarsen.contract(coarsen.Graph.read(graph_file), merge_file, percent, threshold).edges()
    assert u.dtype == np.int32 and v.dtype == np.int32 and w.dtype == np.float64
    assert [line.split("\t")[:2] for line in written] == [[str(a), str(b)] for a, b in zip(u, v)]


def test_partition_is_the_clusters_by_vertex(case):
    edges, merge, graph_file, merge_file, percent, threshold = case
    result = coarsen.contract(coarsen.Graph.read(graph_file), merge, percent, threshold)
    ids, representatives = result.partition()
    vertices = np.unique(np.concatenate(edges[:2]))
    assert np.array_equal(ids, vertices)
    by_cluster = {}
    for vertex, representative in zip(ids.tolist(), representatives.tolist()):
        by_cluster.setdefault(representative, []).append(vertex)
    assert by_cluster == sorted_clusters(result.clusters())


def test_the_graph_passed_in_is_consumed(tmp_path):
    graph = coarsen.Graph.read(write_edge_file(tmp_path / "g.tsv", [(1, 2, 0.5), (2, 3, 0.25)]))
    kept = graph.copy()
    result = coarsen.contract(graph, [(1, 2)], 100, 0)
    assert graph.consumed and not kept.consumed
    with pytest.raises(ValueError, match="consumed"):
        graph.edges()
    with pytest.raises(ValueError, match="consumed"):
        coarsen.contract(graph, [(1, 2)], 100, 0)
    assert kept.num_vertices == 3
    assert result.graph.num_vertices == 2


def test_a_coarse_graph_contracts_further_and_its_result_stays_readable(tmp_path, tool):
    edges, merge = random_graph(9, 40, 200, "dense")
    graph_file = write_edge_file(tmp_path / "g.tsv", zip(*edges))
    first = coarsen.contract(coarsen.Graph.read(graph_file), merge, 40, 0)
    clusters = first.clusters()
    second = coarsen.contract(first.graph, merge[::-1], 40, 0)
    assert first.clusters() == clusters
    with pytest.raises(ValueError, match="consumed"):
        first.edges()
    u, v, w = second.graph.edges()
    assert line_multiset(u, v, w) == line_multiset(*second.edges())
    assert second.contractions > 0


# label, how u and v are given, how w is given
LAYOUTS = [
    ("strided int64 views", lambda a: np.repeat(a, 2)[::2], lambda w: np.repeat(w, 2)[::2]),
    ("big-endian int64", lambda a: a.astype(">i8"), lambda w: w.astype(">f8")),
    ("uint16 ids", lambda a: (a - a.min()).astype(np.uint16), lambda w: w),
    ("int8 ids, integer weights", lambda a: (a % 100).astype(np.int8), lambda w: (w * 10).astype(np.int64)),
    ("uint64 ids", lambda a: (a - a.min()).astype(np.uint64), lambda w: w.astype(np.float32)),
]


@pytest.mark.parametrize("label,ids,weights", LAYOUTS, ids=[row[0] for row in LAYOUTS])
def test_any_integer_dtype_and_layout_reads_as_its_values(label, ids, weights):
    (u, v, w), _ = random_graph(11, 50, 300, "dense")
    given_u, given_v, given_w = ids(u), ids(v), weights(w)
    graph = coarsen.Graph.from_edges(given_u, given_v, given_w)
    plain = coarsen.Graph.from_edges(
        np.asarray(given_u, np.int64), np.asarray(given_v, np.int64), np.asarray(given_w, np.float64)
    )
    for mine, theirs in zip(graph.edges(), plain.edges()):
        assert np.array_equal(mine, theirs)
    assert graph.num_edges == plain.num_edges > 0
