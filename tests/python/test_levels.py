"""levels() against coarsen-levels on the same file."""

import collections
import re

import networkx as nx
import numpy as np
import pytest

import coarsen
from conftest import line_multiset, sorted_clusters, write_edge_file
from test_contract import random_graph

# label, seed, vertices, lines, ids, levels, percent, threshold, order, seed of the order
CASES = [
    ("matching on dense ids", 1, 60, 300, "dense", 3, 50, 0.0, "matching", 0),
    ("heavy first on sparse ids", 2, 80, 400, "sparse", 3, 30, 0.0, "heavy", 0),
    ("random on negative ids", 3, 50, 250, "negative", 4, 40, 0.05, "random", 7),
    ("matching until nothing is left", 4, 12, 30, "dense", 8, 100, 0.0, "matching", 3),
    ("clusters on sparse ids", 5, 80, 400, "sparse", 4, 50, 0.0, "clusters", 2),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_levels_equal_coarsen_levels(case, levels_tool, tmp_path):
    label, seed, vertices, lines, ids, count, percent, threshold, order, order_seed = case
    (u, v, w), _ = random_graph(seed, vertices, lines, ids)
    w = np.abs(w) / (np.abs(w).max() or 1.0)  # weights in [0, 1], as users rescale them
    graph_file = write_edge_file(tmp_path / "graph.tsv", zip(u, v, w))
    expected = levels_tool.run(
        graph_file, "--levels", count, "--percent", percent, "--threshold", threshold, "--order", order, "--seed", order_seed
    )

    result = coarsen.levels(
        coarsen.Graph.from_edges(u, v, w), levels=count, percent=percent, threshold=threshold, order=order, seed=order_seed
    )
    ids_, tops = result.partition
    assert list(zip(ids_.tolist(), tops.tolist())) == expected.partition
    assert len(result) == len(expected.levels) > 0
    assert result.stopped_early == (len(expected.levels) < count)
    for level, merge, (lines_, clusters), merge_file in zip(result, result.merge_lists, expected.levels, expected.merges):
        assert line_multiset(*level.edges()) == lines_
        assert sorted_clusters(level.clusters()) == clusters
        assert [tuple(row) for row in merge.tolist()] == merge_file
    # Each level's weights count the input vertices under its clusters, as level-K.weights.
    tops_of = dict.fromkeys(ids_.tolist())
    for ids_k in tops_of:
        tops_of[ids_k] = ids_k
    for level, weights in zip(result, result.vertex_weights):
        heads = {member: head for head, members in level.clusters().items() for member in members}
        tops_of = {vertex: heads.get(top, top) for vertex, top in tops_of.items()}
        counts = collections.Counter(tops_of.values())
        assert weights.dtype == np.int64 and weights.shape[1] == 2
        assert {int(a): int(b) for a, b in weights.tolist()} == {head: counts[head] for head in level.clusters()}
    assert np.array_equal(ids_, np.unique(np.concatenate([u, v])))


# label, keywords of levels(), the same as coarsen-levels' options
OPTION_CASES = [
    ("heavy rating", {"rating": "heavy"}, ["--rating", "heavy"]),
    ("expansion2 rating on a matching", {"rating": "expansion2", "order": "matching"}, ["--rating", "expansion2", "--order", "matching"]),
    ("graclus rating, small bound", {"rating": "graclus", "max_cluster": 3}, ["--rating", "graclus", "--max-cluster", 3]),
    ("a bound of one merges nothing", {"max_cluster": 1.0}, ["--max-cluster", 1]),
    ("a target size", {"until": 20}, ["--until", 20]),
    ("a high least shrink", {"min_shrink": 60}, ["--min-shrink", 60]),
    ("no least shrink", {"min_shrink": 0, "levels": 6}, ["--min-shrink", 0, "--levels", 6]),
]


@pytest.mark.parametrize("case", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_levels_take_the_tools_options(case, levels_tool, tmp_path):
    label, keywords, options = case
    (u, v, w), _ = random_graph(6, 120, 600, "sparse")
    w = np.abs(w) / (np.abs(w).max() or 1.0)
    graph_file = write_edge_file(tmp_path / "graph.tsv", zip(u, v, w))
    expected = levels_tool.run(graph_file, *options)
    result = coarsen.levels(coarsen.Graph.from_edges(u, v, w), **keywords)
    ids_, tops = result.partition
    assert list(zip(ids_.tolist(), tops.tolist())) == expected.partition
    assert len(result) == len(expected.levels)
    for level, merge, (lines_, clusters), merge_file in zip(result, result.merge_lists, expected.levels, expected.merges):
        assert line_multiset(*level.edges()) == lines_
        assert sorted_clusters(level.clusters()) == clusters
        assert [tuple(row) for row in merge.tolist()] == merge_file
    # The tool's last line says why it stopped, when it stopped before its levels or a limit ended them.
    assert result.stopped_early == ("stopped after" in expected.stdout)


# keywords, error, message
REFUSED_OPTIONS = [
    ({"rating": "lightest"}, ValueError, "levels: rating 'lightest' is none of heavy, expansion2, inner-outer, graclus"),
    ({"rating": 1}, TypeError, "levels: rating must be a str"),
    ({"max_cluster": 0.5}, ValueError, "levels: max_cluster 0.5 is no number of at least 1"),
    ({"max_cluster": float("nan")}, ValueError, "levels: max_cluster nan is no number of at least 1"),
    ({"max_cluster": "2"}, TypeError, "levels: max_cluster must be a number"),
    ({"until": 0}, ValueError, "levels: until 0 is no positive integer"),
    ({"until": 2.5}, TypeError, "levels: until must be an int"),
    ({"min_shrink": 101}, ValueError, "levels: min_shrink 101 is no percent from 0 to 100"),
    ({"min_shrink": -1}, ValueError, "levels: min_shrink -1 is no percent from 0 to 100"),
]


@pytest.mark.parametrize("keywords, error, message", REFUSED_OPTIONS, ids=[str(c[0]) for c in REFUSED_OPTIONS])
def test_levels_refuse_the_options_the_tool_refuses(keywords, error, message):
    graph = coarsen.Graph.from_edges([1, 2], [2, 3], [0.5, 0.5])
    with pytest.raises(error, match=re.escape(message)):
        coarsen.levels(graph, **keywords)
    assert not graph.consumed


def test_levels_from_merge_lists_of_the_caller_equal_coarsen_levels(levels_tool, tmp_path):
    G = nx.convert_node_labels_to_integers(nx.les_miserables_graph())
    for _, _, data in G.edges(data=True):
        data["weight"] /= 31
    graph_file = tmp_path / "graph.tsv"
    nx.write_edgelist(G, graph_file, delimiter="\t", data=["weight"])
    first = coarsen.levels(coarsen.Graph.from_networkx(G), levels=2, percent=25, threshold=0.05, order="heavy")
    files = []
    for k, merge in enumerate(first.merge_lists):
        files.append(write_edge_file(tmp_path / f"mine-{k}.tsv", ((a, b, 1.0) for a, b in merge.tolist())))
    expected = levels_tool.run(graph_file, "--percent", 25, "--threshold", 0.05, "--order", *files)
    given = [files[0], first.merge_lists[1]]
    result = coarsen.levels(coarsen.Graph.from_networkx(G), levels=2, percent=25, threshold=0.05, order=given)
    assert list(zip(*(a.tolist() for a in result.partition))) == expected.partition
    for level, (lines_, clusters) in zip(result, expected.levels):
        assert line_multiset(*level.edges()) == lines_
        assert sorted_clusters(level.clusters()) == clusters
    assert first.partition[1].tolist() == result.partition[1].tolist()


def test_levels_refuse_what_they_cannot_use():
    graph = coarsen.Graph.from_edges([1, 2], [2, 3], [0.5, 0.5])
    with pytest.raises(ValueError, match="order 'lightest' is none of"):
        coarsen.levels(graph, order="lightest")
    with pytest.raises(ValueError, match="levels 3 exceed the 1 merge lists given"):
        coarsen.levels(graph, order=[[(1, 2)]])
    with pytest.raises(ValueError, match="levels 0 is no positive integer"):
        coarsen.levels(graph, levels=0)
    assert not graph.consumed
    result = coarsen.levels(graph, levels=1, order=[[(1, 2)]])
    assert graph.consumed
    with pytest.raises(ValueError, match="read-only"):
        result.partition[1][0] = 7
