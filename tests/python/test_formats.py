"""Graph.read of METIS and Matrix Market files: karate in every format gives one graph and one partition."""

import gzip

import networkx as nx
import pytest

import coarsen
from conftest import line_multiset


def write_karate(directory):
    """Karate (ids from 1) as an edge list, METIS (fmt 1) and Matrix Market general and symmetric."""
    G = nx.karate_club_graph()
    n, m = G.number_of_nodes(), G.number_of_edges()
    edges = [(u + 1, v + 1, d["weight"]) for u, v, d in G.edges(data=True)]
    files = {}
    files["edges"] = directory / "karate.tsv"
    files["edges"].write_text("".join(f"{u}\t{v}\t{w}\n" for u, v, w in edges))
    metis = [f"% karate\n{n} {m} 1\n"]
    for u in range(n):
        metis.append(" ".join(f"{v + 1} {G[u][v]['weight']}" for v in sorted(G[u])) + "\n")
    files["metis"] = directory / "karate.graph"
    files["metis"].write_text("".join(metis))
    general = "".join(f"{u} {v} {w}\n{v} {u} {w}\n" for u, v, w in edges)
    files["general"] = directory / "general.mtx"
    files["general"].write_text(f"%%MatrixMarket matrix coordinate integer general\n{n} {n} {2 * m}\n" + general)
    symmetric = "".join(f"{max(u, v)} {min(u, v)} {float(w)}\n" for u, v, w in edges)
    files["symmetric"] = directory / "symmetric.mtx"
    files["symmetric"].write_text(f"%%MatrixMarket matrix coordinate real symmetric\n{n} {n} {m}\n" + symmetric)
    return files


@pytest.mark.parametrize("kind, format", [("metis", None), ("metis", "metis"), ("general", None),
                                          ("general", "mtx"), ("symmetric", None), ("edges", "edges")])
def test_karate_reads_as_its_edge_list(tmp_path, kind, format):
    files = write_karate(tmp_path)
    expected = coarsen.Graph.read(files["edges"])
    graph = coarsen.Graph.read(files[kind], format=format)
    assert line_multiset(*graph.edges()) == line_multiset(*expected.edges())
    packed = tmp_path / (files[kind].name + ".gz")
    packed.write_bytes(gzip.compress(files[kind].read_bytes()))
    assert line_multiset(*coarsen.Graph.read(packed, format=format).edges()) == line_multiset(*expected.edges())
    assert coarsen.levels(graph).partition[1].tolist() == coarsen.levels(expected).partition[1].tolist()


def test_formats_refused_and_broken_files(tmp_path):
    path = tmp_path / "g.graph"
    path.write_text("3 2\n2\n1 3\n1\n")
    with pytest.raises(ValueError, match=r"^cannot read graph file '.*g\.graph': line 3: vertex 2 lists 3, but vertex 3 "
                                         r"\(line 4\) does not list 2$"):
        coarsen.Graph.read(path)
    # As edge lines the same file is a graph, if a poor one: lines "2" and "1" lack an id.
    with pytest.warns(RuntimeWarning, match="2 of 4 lines"):
        assert coarsen.Graph.read(path, format="edges").num_vertices > 0
    with pytest.raises(ValueError, match="format 'csv' is none of 'edges', 'metis', 'mtx'"):
        coarsen.Graph.read(path, format="csv")


def test_levels_weigh_vertices_as_the_metis_file_does(tmp_path):
    """A METIS file's vertex weights are level 0's: each level's weights sum its clusters' members'."""
    path = tmp_path / "weighted.graph"
    path.write_text("6 8 011\n2 2 3 3 1\n1 1 3 3 1 4 2\n5 1 1 2 1 5 1\n1 2 2 5 4 6 1\n1 3 1 4 4 6 3\n4 4 1 5 3\n")
    weight = {1: 2, 2: 1, 3: 5, 4: 1, 5: 1, 6: 4}
    graph = coarsen.Graph.read(path)
    hierarchy = coarsen.levels(graph.copy(), levels=1)
    ids, tops = hierarchy.partition
    rows = hierarchy.vertex_weights[0].tolist()
    assert len(rows) < 6
    for top, total in rows:
        assert total == sum(weight[i] for i, t in zip(ids.tolist(), tops.tolist()) if t == top)
    # The copy kept the weights; a graph of the same edges without them weighs every vertex 1.
    plain = coarsen.Graph.from_edges(*graph.edges())
    assert sum(w for _, w in coarsen.levels(plain, levels=1).vertex_weights[0].tolist()) == 6
