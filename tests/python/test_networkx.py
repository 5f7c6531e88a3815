"""NetworkX graphs in and out, against the tool on the exported files."""

import warnings

import networkx as nx
import numpy as np
import pytest

import coarsen
from conftest import line_multiset, sorted_clusters, write_edge_file


def les_miserables():
    """Les Misérables with its characters numbered, and its weights scaled to (0, 1] beside them."""
    G = nx.convert_node_labels_to_integers(nx.les_miserables_graph(), label_attribute="name")
    for _, _, data in G.edges(data=True):
        data["scaled"] = data["weight"] / 31
    return G


def heavy_first(G, weight):
    """Every edge once, heaviest first, ties by ids: a merge list users make."""
    rows = sorted(G.edges(data=weight, default=1.0), key=lambda e: (-e[2], min(e[:2]), max(e[:2])))
    return [(u, v) for u, v, _ in rows]


@pytest.mark.parametrize("weight,percent,threshold", [("weight", 50, 0), ("scaled", 25, 0.05), (None, 40, 0)])
def test_les_miserables_equals_the_tool_on_the_exported_file(tool, tmp_path, weight, percent, threshold):
    G = les_miserables()
    graph_file = tmp_path / "les_miserables.tsv"
    if weight is None:
        write_edge_file(graph_file, ((u, v, 1.0) for u, v in G.edges()))
    else:
        nx.write_edgelist(G, graph_file, delimiter="\t", data=[weight])
    merge = heavy_first(G, weight)
    merge_file = write_edge_file(tmp_path / "merge.tsv", ((u, v, 1.0) for u, v in merge))
    expected = tool.run(graph_file, merge_file, percent, threshold)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = coarsen.contract(coarsen.Graph.from_networkx(G, weight=weight), merge, percent, threshold)
    # Integer weights overflow as the clusters grow: the tool's warning, word for word.
    tool_warnings = [line.removeprefix("coarsen: ") for line in expected.stderr.splitlines()]
    assert [str(w.message) for w in caught] == tool_warnings
    assert line_multiset(*result.edges()) == expected.lines
    assert sorted_clusters(result.clusters()) == expected.clusters
    assert len(expected.clusters) < G.number_of_nodes()


def test_to_networkx_holds_the_coarse_lines_and_every_cluster(tmp_path):
    G = les_miserables()
    result = coarsen.contract(coarsen.Graph.from_networkx(G, "scaled"), heavy_first(G, "scaled"), 25, 0.05)
    H = result.to_networkx()
    assert isinstance(H, nx.DiGraph)
    clusters = result.clusters()
    assert dict(H.nodes(data="members")) == clusters
    assert line_multiset(*zip(*H.edges(data="weight"))) == line_multiset(*result.edges())
    assert sorted(m for members in clusters.values() for m in members) == sorted(G)


def test_edges_without_the_weight_attribute_weigh_one():
    G = nx.Graph([(1, 2), (2, 3)])
    G.edges[2, 3]["w"] = 0.25
    u, v, w = coarsen.Graph.from_networkx(G, weight="w").edges()
    assert sorted(zip(u.tolist(), v.tolist(), w.tolist())) == [(1, 2, 1.0), (2, 1, 1.0), (2, 3, 0.25), (3, 2, 0.25)]


def test_nodes_that_are_no_ints_are_numbered_in_node_order_and_named_by_the_labels(tool, tmp_path):
    G = nx.les_miserables_graph()
    for _, _, data in G.edges(data=True):
        data["weight"] /= 31
    numbered = nx.convert_node_labels_to_integers(G)
    graph_file = tmp_path / "graph.tsv"
    nx.write_edgelist(numbered, graph_file, delimiter="\t", data=["weight"])
    merge = heavy_first(numbered, "weight")
    merge_file = write_edge_file(tmp_path / "merge.tsv", ((u, v, 1.0) for u, v in merge))
    expected = tool.run(graph_file, merge_file, 25, 0.05)

    graph = coarsen.Graph.from_networkx(G)
    assert graph.labels == list(G)
    result = coarsen.contract(graph, merge, 25, 0.05)
    assert line_multiset(*result.edges()) == expected.lines
    assert sorted_clusters(result.clusters()) == expected.clusters
    assert result.labels == list(G) == result.graph.labels
    H = result.to_networkx()
    named = {result.labels[r]: sorted(result.labels[m] for m in ms) for r, ms in result.clusters().items()}
    assert {node: sorted(members) for node, members in H.nodes(data="members")} == named
    assert "Valjean" in H
    hierarchy = coarsen.levels(coarsen.Graph.from_networkx(G), levels=2)
    assert hierarchy.labels == list(G) == hierarchy[1].labels
    assert coarsen.Graph.from_networkx(nx.karate_club_graph()).labels is None


def test_int_nodes_must_fit_in_an_int():
    for big in (2**40, 2**70):
        with pytest.raises(ValueError, match="does not fit in an int"):
            coarsen.Graph.from_networkx(nx.Graph([(1, big)]))
