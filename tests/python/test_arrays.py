"""Arrays of the field in and out: SciPy, edge_index, compact cluster numbers, every node kept."""

import os
import subprocess
import sys
import textwrap

import networkx as nx
import numpy as np
import pytest
import scipy.sparse

import coarsen
from conftest import line_multiset, sorted_clusters


def lines_of(graph):
    return line_multiset(*graph.edges())


def random_csr(seed, n, density, symmetric):
    rng = np.random.default_rng(seed)
    A = scipy.sparse.random(n, n, density=density, format="csr", random_state=rng)
    A.data = rng.uniform(0.01, 1.0, A.data.size)
    if symmetric:
        A = (A + A.T).tocsr()
    return A


def heavy_first_pairs(u, v, w):
    order = np.argsort(-w, kind="stable")
    return np.stack([u[order], v[order]], axis=1)


@pytest.mark.parametrize(
    "label,seed,n,symmetric", [("symmetric", 1, 60, True), ("not symmetric", 2, 50, False), ("empty rows", 3, 200, True)]
)
def test_from_scipy_equals_from_edges_of_its_coo_and_keeps_every_row(label, seed, n, symmetric):
    A = random_csr(seed, n, 0.002 if label == "empty rows" else 0.1, symmetric)
    coo = A.tocoo()
    expected = coarsen.Graph.from_edges(coo.row, coo.col, coo.data, num_vertices=n)
    for form in ("csr", "csc", "coo"):
        graph = coarsen.Graph.from_scipy(A.asformat(form))
        assert graph.num_vertices == n, form
        assert lines_of(graph) == lines_of(expected), form
    if label == "empty rows":
        assert np.count_nonzero(np.diff(A.indptr)) < n


def test_from_scipy_takes_the_entry_below_the_diagonal_of_a_pair_stored_both_ways():
    A = scipy.sparse.csr_matrix(np.array([[0.0, 0.25, 0.0], [0.5, 0.0, 0.0], [0.0, 0.0, 0.0]]))
    u, v, w = coarsen.Graph.from_scipy(A).edges()
    assert sorted(zip(u.tolist(), v.tolist(), w.tolist())) == [(0, 1, 0.5), (1, 0, 0.5)]
    assert coarsen.Graph.from_scipy(A).num_vertices == 3


def test_to_scipy_edge_index_assignment_and_project_agree_with_the_results_lines_and_clusters():
    A = random_csr(4, 80, 0.08, True)
    coo = A.tocoo()
    merge = heavy_first_pairs(coo.row, coo.col, coo.data)
    result = coarsen.contract(coarsen.Graph.from_scipy(A), merge, 40, 0.001)
    ids, representatives = result.partition()
    coarse = result.coarse_ids()
    k = coarse.size
    assert k == len(result.clusters()) < 80
    assert np.array_equal(coarse, np.sort(list(result.clusters())))

    assignment = result.assignment()
    assert assignment.shape == (80,) and sorted(set(assignment.tolist())) == list(range(k))
    assert np.array_equal(coarse[assignment], representatives)
    for vertex, members in result.clusters().items():
        assert set(assignment[np.searchsorted(ids, members)].tolist()) == {int(np.searchsorted(coarse, vertex))}

    matrix = result.to_scipy()
    assert isinstance(matrix, scipy.sparse.csr_matrix) and matrix.shape == (k, k)
    u, v, w = result.edges()
    back = matrix.tocoo()
    assert line_multiset(coarse[back.row], coarse[back.col], back.data) == line_multiset(u, v, w)
    assert matrix.nnz == u.size

    edge_index, weight = result.edge_index()
    assert edge_index.dtype == np.int64 and edge_index.shape == (2, u.size)
    assert np.array_equal(coarse[edge_index[0]], u) and np.array_equal(coarse[edge_index[1]], v)
    assert np.array_equal(weight, w)

    assert np.array_equal(result.project(np.arange(k)), assignment)
    features = np.arange(3 * k, dtype=float).reshape(k, 3)
    assert np.array_equal(result.project(features), features[assignment])
    with pytest.raises(ValueError, match="project: values must have one row per coarse vertex"):
        result.project(np.arange(k + 1))


def test_from_edge_index_equals_from_edges_and_counts_vertices_as_pyg_does():
    edge_index = np.array([[0, 1, 1, 2, 4], [1, 0, 2, 1, 4]])
    weight = np.array([0.5, 0.5, 0.25, 0.25, 0.0])
    graph = coarsen.Graph.from_edge_index(edge_index, weight)
    assert lines_of(graph) == lines_of(coarsen.Graph.from_edges(edge_index[0], edge_index[1], weight))
    assert graph.num_vertices == 5  # 3 has no line, but PyG counts it: max + 1
    assert coarsen.Graph.from_edge_index(edge_index, num_vertices=8).num_vertices == 8
    assert coarsen.Graph.from_edge_index(np.zeros((2, 0), np.int64)).num_vertices == 0
    # A coarse edge_index goes back in: the same lines over compact ids.
    result = coarsen.contract(graph, edge_index=edge_index[:, :1])
    again = coarsen.Graph.from_edge_index(*result.edge_index())
    u, v, w = result.edges()
    coarse = result.coarse_ids()
    assert lines_of(again) == line_multiset(np.searchsorted(coarse, u), np.searchsorted(coarse, v), w)
    assert again.num_vertices == 2  # compact ids 2 and 3 (vertices 3 and 4) have no edge, so no column
    assert coarsen.Graph.from_edge_index(*result.edge_index(), num_vertices=coarse.size).num_vertices == coarse.size


def test_num_vertices_keeps_vertices_without_edges_as_singletons():
    graph = coarsen.Graph.from_edges([0, 1], [1, 2], [0.5, 0.5], num_vertices=5)
    assert graph.num_vertices == 5
    result = coarsen.contract(graph, [(0, 1), (3, 4)])
    ids, representatives = result.partition()
    assert ids.tolist() == [0, 1, 2, 3, 4] and representatives.tolist() == [0, 0, 2, 3, 4]
    assert sorted_clusters(result.clusters()) == {0: [0, 1], 2: [2], 3: [3], 4: [4]}
    assert result.assignment().tolist() == [0, 0, 1, 2, 3]


@pytest.mark.parametrize("nodes", ["ints", "strings"])
def test_networkx_nodes_without_edges_are_kept_in_every_partition(nodes):
    G = nx.Graph()
    G.add_weighted_edges_from([(1, 2, 0.5), (2, 3, 0.25), (5, 6, 0.5)])
    G.add_nodes_from([9, 0])
    if nodes == "strings":
        G = nx.relabel_nodes(G, {node: f"n{node}" for node in G})
    graph = coarsen.Graph.from_networkx(G)
    assert graph.num_vertices == 7
    name = (lambda i: i) if graph.labels is None else graph.labels.__getitem__
    result = coarsen.contract(graph.copy(), list(G.edges())[:1])
    ids, representatives = result.partition()
    assert sorted(map(name, ids.tolist()), key=str) == sorted(G, key=str)
    assert sum(len(members) for members in result.clusters().values()) == 7
    node_of_vertex = dict(zip(map(name, ids.tolist()), result.assignment().tolist()))
    assert node_of_vertex[name(ids[-1])] == result.coarse_ids().size - 1
    hierarchy = coarsen.levels(graph, levels=2)
    assert sorted(map(name, hierarchy.partition[0].tolist()), key=str) == sorted(G, key=str)
    lonely = 9 if nodes == "ints" else graph.labels.index("n9")
    assert hierarchy.partition[1][hierarchy.partition[0] == lonely].tolist() == [lonely]
    assert np.array_equal(hierarchy.coarse_ids()[hierarchy.assignment()], hierarchy.partition[1])
    assert np.array_equal(hierarchy.project(hierarchy.coarse_ids()), hierarchy.partition[1])


def test_a_merge_list_by_label_contracts_as_its_integer_twin():
    G = nx.les_miserables_graph()
    for _, _, data in G.edges(data=True):
        data["weight"] /= 31
    numbered = nx.convert_node_labels_to_integers(G)
    names = list(G)
    rows = sorted(numbered.edges(data="weight"), key=lambda e: (-e[2], e[0], e[1]))
    by_id = [(u, v) for u, v, _ in rows]
    by_label = [(names[u], names[v]) for u, v in by_id]
    twin = coarsen.contract(coarsen.Graph.from_networkx(numbered), by_id, 30, 0)
    labelled = coarsen.contract(coarsen.Graph.from_networkx(G), by_label, 30, 0)
    assert lines_of(labelled) == lines_of(twin)
    assert sorted_clusters(labelled.clusters()) == sorted_clusters(twin.clusters())
    for form in (np.array(by_label), iter(by_label)):
        again = coarsen.contract(coarsen.Graph.from_networkx(G), form, 30, 0)
        assert lines_of(again) == lines_of(twin), type(form)
    top = coarsen.levels(coarsen.Graph.from_networkx(G), levels=1, order=[by_label[:40]])
    assert lines_of(top[0]) == lines_of(coarsen.levels(coarsen.Graph.from_networkx(numbered), levels=1, order=[by_id[:40]])[0])


def test_multigraph_parallel_edges_are_summed():
    for kind in (nx.MultiGraph, nx.MultiDiGraph):
        G = kind()
        G.add_weighted_edges_from([(1, 2, 0.25), (1, 2, 0.5), (2, 3, 0.125)])
        if kind is nx.MultiGraph:
            G.add_edge(2, 1, weight=0.125)
        u, v, w = coarsen.Graph.from_networkx(G).edges()
        lines = dict(((a, b), c) for a, b, c in zip(u.tolist(), v.tolist(), w.tolist()))
        assert lines[(1, 2)] == (0.875 if kind is nx.MultiGraph else 0.75), kind
        assert lines[(2, 3)] == 0.125, kind


def test_contract_defaults_are_half_the_vertices_and_threshold_zero():
    edges = ([0, 1, 2, 3], [1, 2, 3, 0], [0.5, 0.25, 0.5, 0.125])
    merge = [(0, 1), (2, 3), (1, 2)]
    default = coarsen.contract(coarsen.Graph.from_edges(*edges), merge)
    explicit = coarsen.contract(coarsen.Graph.from_edges(*edges), merge, 50, 0)
    assert default.contractions == explicit.contractions == 3
    assert lines_of(default) == lines_of(explicit)
    assert lines_of(coarsen.Graph.from_edges([0, 1], [1, 2])) == line_multiset([0, 1, 1, 2], [1, 0, 2, 1], [1.0] * 4)


def test_without_scipy_only_the_scipy_calls_fail():
    script = """
        import sys
        sys.modules["scipy"] = None  # as if it were not installed
        import coarsen
        result = coarsen.contract(coarsen.Graph.from_edges([0, 1], [1, 2], num_vertices=4), [(0, 1)])
        print(result.assignment().tolist(), result.edge_index()[0].tolist())
        for call in (result.to_scipy, lambda: coarsen.Graph.from_scipy(None)):
            try:
                call()
            except ImportError as error:
                print(error)
    """
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, env=dict(os.environ), check=False
    )
    assert done.stdout.splitlines() == [
        "[0, 0, 1, 2] [[0, 1], [1, 0]]",
        "to_scipy needs SciPy (Debian: python3-scipy; pip: scipy)",
        "from_scipy needs SciPy (Debian: python3-scipy; pip: scipy)",
    ], done.stderr


def test_the_readmes_comparison_with_the_sum_quotient_on_karate():
    G = nx.karate_club_graph()
    for _, _, data in G.edges(data=True):
        data["weight"] /= 7
    level = coarsen.levels(coarsen.Graph.from_networkx(G), levels=1, order="matching")[0]
    assert (level.contractions, level.coarse_ids().size) == (12, 22)
    A = nx.to_scipy_sparse_array(G, nodelist=range(34), format="csr")
    P = scipy.sparse.csr_matrix((np.ones(34), (np.arange(34), level.assignment())))
    quotient = (P.T @ A @ P).toarray()
    np.fill_diagonal(quotient, 0)
    rule = level.to_scipy().toarray()
    assert np.count_nonzero(rule) == np.count_nonzero(quotient) == 94
    assert (round(rule.sum(), 1), round(quotient.sum(), 1)) == (23.9, 52.0)
    ratio = rule[quotient > 0] / quotient[quotient > 0]
    assert (round(ratio.min(), 2), round(ratio.max(), 2), round(float(np.median(ratio)), 2)) == (0.21, 1.0, 0.67)
    a, b = np.searchsorted(level.coarse_ids(), level.partition()[1][[0, 6]])
    assert sorted(level.clusters()[0]) == [0, 11] and sorted(level.clusters()[5]) == [5, 6]
    assert rule[a, b] == pytest.approx(90 / 343) and quotient[a, b] == pytest.approx(6 / 7)


@pytest.mark.parametrize("ids", ["dense", "sparse", "negative"])
def test_compact_ids_map_back_to_the_ids_whatever_their_range(ids):
    from test_contract import random_graph

    (u, v, w), merge = random_graph(7, 60, 300, ids)
    result = coarsen.contract(coarsen.Graph.from_edges(u, v, w), merge, 40, 0)
    coarse = result.coarse_ids()
    assert np.all(np.diff(coarse) > 0)
    assert np.array_equal(coarse[result.assignment()], result.partition()[1])
    edge_index, weight = result.edge_index()
    cu, cv, cw = result.edges()
    assert np.array_equal(coarse[edge_index[0]], cu) and np.array_equal(coarse[edge_index[1]], cv)
    matrix = result.to_scipy().tocoo()
    assert line_multiset(coarse[matrix.row], coarse[matrix.col], matrix.data) == line_multiset(cu, cv, cw)
