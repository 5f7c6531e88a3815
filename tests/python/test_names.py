"""Graph.read(names=True): the ids are names, as coarsen --names reads them, and labels spell them."""

import subprocess

import pytest

import coarsen
from conftest import binary_from_environment, data_file


def first_appearances(path):
    names = []
    seen = set()
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            for name in line.split()[:2]:
                if name not in seen:
                    seen.add(name)
                    names.append(name)
    return names


def named_clusters(result, labels):
    return {frozenset(labels[m] for m in members) for members in result.clusters().values()}


def test_les_miserables_by_names_gives_the_tools_clusters(tmp_path):
    graph_path, merge_path = data_file("lesmis_names.txt"), data_file("lesmis_names.merge")
    out = [str(tmp_path / name) for name in ("coarse", "map", "time")]
    done = subprocess.run([binary_from_environment("COARSEN_BINARY", "the coarsen tool"), "--names", graph_path,
                           merge_path, "50", "0", *out], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    with open(out[1], encoding="utf-8") as lines:
        expected = {frozenset(line.split(" : ")[1].rstrip(",\n").split(",")) for line in lines}

    graph = coarsen.Graph.read(graph_path, names=True)
    assert graph.labels == first_appearances(graph_path)
    assert graph.num_vertices == 77
    with open(merge_path, encoding="utf-8") as lines:
        pairs = [tuple(line.split()) for line in lines]
    from_file = coarsen.contract(graph.copy(), merge_path, 50, 0)
    from_pairs = coarsen.contract(graph.copy(), pairs, 50, 0)
    for result in (from_file, from_pairs):
        assert result.labels == graph.labels
        assert named_clusters(result, graph.labels) == expected
    assert set(from_file.to_networkx().nodes) <= set(graph.labels)
    # The hierarchy reads the names too.
    hierarchy = coarsen.levels(graph, levels=2)
    assert hierarchy.labels == graph.labels


def test_names_are_any_bytes_and_formats_without_names_are_refused(tmp_path):
    path = tmp_path / "g.txt"
    path.write_bytes(b"007 7 0.5\n\xc3\x89ponine \xff 0.25\n")
    graph = coarsen.Graph.read(path, names=True)
    # Bytes that are no UTF-8 are kept as surrogates, as os.fsdecode keeps them.
    assert graph.labels == ["007", "7", "Éponine", b"\xff".decode("utf-8", "surrogateescape")]
    with pytest.warns(RuntimeWarning, match="1 of 2 lines"):
        assert coarsen.Graph.read(path).labels is None
    metis = tmp_path / "g.metis"
    metis.write_text("2 1\n2\n1\n")
    with pytest.raises(ValueError, match=r"^cannot read graph file '.*g\.metis' with names: it is a METIS graph"):
        coarsen.Graph.read(metis, names=True)
