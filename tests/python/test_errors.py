"""Bad input raises the Python exception that fits, in the tool's words."""

import os
import subprocess
import sys
import textwrap
import warnings

import networkx as nx
import numpy as np
import pytest

import coarsen
from conftest import data_file, write_edge_file

def pair_graph():
    return coarsen.Graph.from_edges([1, 2], [2, 3], [0.5, 0.5])


def labelled_graph():
    return coarsen.Graph.from_networkx(nx.Graph([("a", "b"), ("b", "c")]))


def from_networkx_with_weight(value):
    G = nx.Graph()
    G.add_edge(1, 2, weight=0.5)
    G.add_edge(2, 3, weight=value)
    return coarsen.Graph.from_networkx(G)


# label, call, exception, words of the message: each names the argument and
# the 0-based position of the first bad entry, in words rather than dtype codes.
BAD_INPUT = [
    ("lengths differ", lambda: coarsen.Graph.from_edges([1, 2], [2], [1.0, 1.0]), ValueError,
     "from_edges: u, v and w differ in length (2, 1, 2)"),
    ("weights short", lambda: coarsen.Graph.from_edges([1, 2], [2, 3], [1.0]), ValueError, "differ in length"),
    ("id above int", lambda: coarsen.Graph.from_edges([1, 2**31], [2, 3], [1.0, 1.0]), ValueError,
     "from_edges: u[1] = 2147483648 does not fit in an int"),
    ("id below int", lambda: coarsen.Graph.from_edges([1, 2], [2, -(2**31) - 1]), ValueError,
     "from_edges: v[1] = -2147483649 does not fit in an int"),
    ("int32 ids beside int64 ones",
     lambda: coarsen.Graph.from_edges(np.array([1], np.int32), np.array([2**40]), [1.0]), ValueError,
     "from_edges: v[0] = 1099511627776 does not fit in an int"),
    ("unsigned beyond int64", lambda: coarsen.Graph.from_edges(np.array([2**64 - 1], np.uint64), [1], [1.0]),
     ValueError, "from_edges: u[0] = 18446744073709551615 does not fit"),
    ("Python int beyond 64 bits", lambda: coarsen.Graph.from_edges([1, 2**70], [1, 2], [1.0, 1.0]), ValueError,
     "from_edges: u[1] = 1180591620717411303424 does not fit in an int"),
    ("float ids", lambda: coarsen.Graph.from_edges([1.0], [2.0], [1.0]), TypeError,
     "from_edges: u must hold integer ids, not floating-point numbers"),
    ("string ids", lambda: coarsen.Graph.from_edges([1], ["2"], [1.0]), TypeError,
     "from_edges: v must hold integer ids, not strings"),
    ("None among ids", lambda: coarsen.Graph.from_edges([1, None], [2, 3]), TypeError,
     "from_edges: u[1] is None, not an integer id"),
    ("two-dimensional", lambda: coarsen.Graph.from_edges([[1, 2]], [[2, 3]], [[1.0, 1.0]]), ValueError,
     "from_edges: u must be one-dimensional, not of shape (1, 2)"),
    ("None weight", lambda: coarsen.Graph.from_edges([1, 2], [2, 3], [0.5, None]), TypeError,
     "from_edges: w[1] is None, not a number"),
    ("complex weights", lambda: coarsen.Graph.from_edges([1], [2], [1j]), TypeError,
     "from_edges: w must hold numbers, not complex numbers"),
    ("string weights", lambda: coarsen.Graph.from_edges([1], [2], ["0.5"]), TypeError,
     "from_edges: w must hold numbers, not strings"),
    ("weight beyond float", lambda: coarsen.Graph.from_edges([1, 2], [2, 3], [1, 10**400]), ValueError,
     "from_edges: w[1] = 1000"),
    ("id outside num_vertices", lambda: coarsen.Graph.from_edges([0, 5], [1, 2], num_vertices=3), ValueError,
     "from_edges: u[1] = 5 is no vertex of num_vertices=3 (ids 0 to 2)"),
    ("negative num_vertices", lambda: coarsen.Graph.from_edges([], [], num_vertices=-1), ValueError,
     "from_edges: num_vertices = -1 is out of range"),
    ("float num_vertices", lambda: coarsen.Graph.from_edges([0], [1], num_vertices=2.0), TypeError,
     "from_edges: num_vertices must be an int, not a float (2.0)"),
    ("edge_index of pairs", lambda: coarsen.Graph.from_edge_index(np.zeros((3, 2), np.int64)), ValueError,
     "from_edge_index: edge_index must be of shape (2, E), not (3, 2)"),
    ("edge_index weights short", lambda: coarsen.Graph.from_edge_index([[0, 1], [1, 2]], [1.0]), ValueError,
     "from_edge_index: weight has 1 entries for 2 edges"),
    ("scipy of a dense array", lambda: coarsen.Graph.from_scipy(np.eye(2)), TypeError,
     "from_scipy: A must be a SciPy sparse matrix or array, not ndarray"),
    ("networkx of a dict", lambda: coarsen.Graph.from_networkx({1: [2]}), TypeError,
     "from_networkx: G must be a NetworkX graph, not dict"),
    ("networkx weight None", lambda: from_networkx_with_weight(None), TypeError,
     "from_networkx: the weight of edge (2, 3) is None, not a number"),
    ("networkx weight text", lambda: from_networkx_with_weight("2"), TypeError,
     "from_networkx: the weight of edge (2, 3) is a str ('2'), not a number"),
    ("multigraph weight None", lambda: coarsen.Graph.from_networkx(nx.MultiGraph([(1, 2, {"weight": None})])),
     TypeError, "from_networkx: the weight of edge (1, 2) is None, not a number"),
    ("contract a list", lambda: coarsen.contract([(1, 2)], [(1, 2)]), TypeError,
     "contract: graph must be a coarsen.Graph, not list"),
    ("percent as text", lambda: coarsen.contract(pair_graph(), [(1, 2)], "50"), TypeError,
     "contract: percent must be a number, not a str ('50')"),
    ("threshold None", lambda: coarsen.contract(pair_graph(), [(1, 2)], 50, None), TypeError,
     "contract: threshold must be a number, not None"),
    ("merge a number", lambda: coarsen.contract(pair_graph(), 5), TypeError,
     "contract: merge must be a sequence or an array, not int"),
    ("no merge list", lambda: coarsen.contract(pair_graph()), TypeError, "contract: give the pairs as merge"),
    ("three columns", lambda: coarsen.contract(pair_graph(), np.zeros((4, 3), np.int64)), ValueError,
     "contract: merge must be pairs of ids, an array of shape (n, 2), not (4, 3)"),
    ("one dimension", lambda: coarsen.contract(pair_graph(), [1, 2, 3]), ValueError,
     "an array of shape (n, 2), not (3,)"),
    ("edge_index as merge", lambda: coarsen.contract(pair_graph(), np.array([[1, 2, 3], [2, 3, 1]])), ValueError,
     "not (2, 3); an edge_index of shape (2, E) goes as edge_index=..."),
    ("edge_index of pairs", lambda: coarsen.contract(pair_graph(), edge_index=np.zeros((3, 2), np.int64)),
     ValueError, "contract: edge_index must be of shape (2, n), not (3, 2)"),
    ("ragged pairs", lambda: coarsen.contract(pair_graph(), [(1, 2), (3,)]), ValueError, "contract: merge"),
    ("float pairs", lambda: coarsen.contract(pair_graph(), [(1.5, 2.0)]), TypeError,
     "contract: merge must hold integer ids, not floating-point numbers"),
    ("id beyond int", lambda: coarsen.contract(pair_graph(), [(1, 2), (2**31, 1)]), ValueError,
     "contract: merge[1, 0] = 2147483648 does not fit in an int"),
    ("int32 array of wrong shape", lambda: coarsen.contract(pair_graph(), np.zeros((2, 1), np.int32)),
     ValueError, "not (2, 1)"),
    ("unknown label", lambda: coarsen.contract(labelled_graph(), [("a", "b"), ("b", "zz")]), ValueError,
     "contract: merge[1, 1] = 'zz' is no node of the graph"),
    ("negative seed", lambda: coarsen.levels(pair_graph(), seed=-1), ValueError,
     "levels: seed = -1 is out of range: 0 to 18446744073709551615"),
    ("seed beyond 64 bits", lambda: coarsen.levels(pair_graph(), seed=2**64), ValueError, "levels: seed = 2**64"),
    ("float seed", lambda: coarsen.levels(pair_graph(), seed=1.5), TypeError, "levels: seed must be an int"),
    ("float levels", lambda: coarsen.levels(pair_graph(), levels=2.0), TypeError, "levels: levels must be an int"),
    ("order an array", lambda: coarsen.levels(pair_graph(), order=np.array([[1, 2]])), TypeError,
     "levels: order must be clusters, matching, heavy, random or a list of merge lists"),
    ("order a float pair", lambda: coarsen.levels(pair_graph(), levels=1, order=[[(1.0, 2.0)]]), TypeError,
     "levels: order[0] must hold integer ids"),
]


@pytest.mark.parametrize("label,call,kind,words", BAD_INPUT, ids=[row[0] for row in BAD_INPUT])
def test_bad_input_raises_the_error_that_names_the_argument(label, call, kind, words):
    with pytest.raises(kind) as raised:
        call()
    assert type(raised.value) is kind
    assert words.replace("2**64", str(2**64)) in str(raised.value)


def test_a_failed_contraction_leaves_the_graph():
    graph = pair_graph()
    for merge in ([(1, 2), (2**31, 1)], [(1.5, 2.0)], np.zeros((4, 3), np.int64)):
        with pytest.raises((TypeError, ValueError)):
            coarsen.contract(graph, merge)
    assert not graph.consumed
    assert coarsen.contract(graph, [(1, 2)]).contractions == 1


def test_file_errors_are_os_errors_in_the_tools_words(tool, tmp_path):
    merge = write_edge_file(tmp_path / "merge.tsv", [(1, 2, 1.0)])
    graph = write_edge_file(tmp_path / "graph.tsv", [(1, 2, 0.5)])
    missing = str(tmp_path / "missing.tsv")
    cases = [
        ("graph file missing", lambda: coarsen.Graph.read(missing), missing, merge, FileNotFoundError),
        ("graph file a folder", lambda: coarsen.Graph.read(tmp_path), tmp_path, merge, IsADirectoryError),
        (
            "merge list missing",
            lambda: coarsen.contract(coarsen.Graph.read(graph), missing, 50, 0),
            graph,
            missing,
            FileNotFoundError,
        ),
    ]
    for label, call, graph_arg, merge_arg, kind in cases:
        with pytest.raises(OSError) as raised:
            call()
        assert isinstance(raised.value, kind), label
        assert raised.value.strerror in tool.messages(graph_arg, merge_arg), label


def test_an_id_beyond_int_in_a_graph_file_is_a_value_error_in_the_tools_words(tool, tmp_path):
    merge = write_edge_file(tmp_path / "merge.tsv", [(1, 2, 1.0)])
    path = data_file("id_out_of_range.tsv")
    with pytest.raises(ValueError) as raised:
        coarsen.Graph.read(path)
    assert str(raised.value) in tool.messages(path, merge)


def test_lines_lacking_fields_warn_in_the_tools_words(tool, tmp_path):
    merge = write_edge_file(tmp_path / "merge.tsv", [(1, 2, 1.0)])
    path = data_file("too_few_fields.tsv")
    with pytest.warns(RuntimeWarning) as caught:
        graph = coarsen.Graph.read(path)
    # Reading warns about the file's lines; the tool's warning about its own
    # empty coarse graph file has no counterpart in memory.
    read_warnings = [
        m for m in tool.messages(path, merge) if m.startswith("warning") and "coarse graph file" not in m
    ]
    assert [str(w.message) for w in caught] == read_warnings
    assert graph.num_vertices > 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            coarsen.Graph.read(path)


def test_a_graph_file_without_one_edge_line_is_a_value_error_in_the_tools_words(tool, tmp_path):
    merge = write_edge_file(tmp_path / "merge.tsv", [(1, 2, 1.0)])
    path = tmp_path / "names.txt"
    path.write_text("# les miserables\nNapoleon Myriel 1\n")
    with pytest.raises(ValueError) as raised:
        coarsen.Graph.read(str(path))
    assert "line 2 reads 'Napoleon Myriel 1'" in str(raised.value)
    assert [str(raised.value)] == tool.messages(path, merge)


def test_an_unweighted_file_reads_as_from_networkx_weighs_it(tmp_path):
    nx = pytest.importorskip("networkx")
    G = nx.path_graph(5)
    path = tmp_path / "path.txt"
    nx.write_edgelist(G, path, data=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        read = coarsen.Graph.read(str(path))
    u, v, w = read.edges()
    assert sorted(zip(u.tolist(), v.tolist(), w.tolist())) == sorted(
        zip(*[a.tolist() for a in coarsen.Graph.from_networkx(G).edges()])
    )
    assert set(w.tolist()) == {1.0}


def test_graph_read_takes_gzip_and_a_cut_stream_is_an_os_error(tmp_path):
    import gzip

    text = "# path\n1\t2\t0.5\n2\t3\n3 4 2\n"
    plain = tmp_path / "g.tsv"
    plain.write_text(text)
    packed = tmp_path / "g.tsv.gz"
    packed.write_bytes(gzip.compress(text.encode()))
    assert [a.tolist() for a in coarsen.Graph.read(str(packed)).edges()] == [
        a.tolist() for a in coarsen.Graph.read(str(plain)).edges()
    ]
    cut = tmp_path / "cut.gz"
    cut.write_bytes(packed.read_bytes()[:-6])
    with pytest.raises(OSError) as raised:
        coarsen.Graph.read(str(cut))
    assert str(raised.value).endswith("its gzip data is cut short")


def run_child(script, timeout=120):
    """Runs a Python script in a child with the same module, its output as text."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ),
        check=False,
    )
    return done


@pytest.mark.parametrize("lines", [20000, 1], ids=["cut over many pages", "cut within its one page"])
def test_a_graph_file_cut_while_it_is_read_is_an_os_error(tmp_path, lines):
    # The fault injection library cuts the file to half as soon as it is
    # mapped: the interpreter lives on, and the exception names the file.
    library = os.environ.get("FAULT_INJECTION_LIBRARY")
    if not library:
        pytest.skip("FAULT_INJECTION_LIBRARY names no fault injection library")
    graph = tmp_path / "graph.tsv"
    write_edge_file(graph, [(i, i + 1, 1.0) for i in range(1, lines + 1)])
    env = dict(os.environ, LD_PRELOAD=library, COARSEN_SHRINK_MAPPED=str(graph))
    script = f"""
import coarsen
try:
    coarsen.Graph.read({str(graph)!r})
    print("read")
except OSError as error:
    print(type(error).__name__, error.errno, error)
"""
    done = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", script],
        capture_output=True, text=True, timeout=120, env=env, check=False
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"OSError 5 [Errno 5] cannot read graph file '{graph}': the file shrank while it was read\n"


def test_out_of_memory_is_a_memory_error():
    # The arrays exist before the limit; the store they need does not fit under it.
    done = run_child(
        """
        import resource
        import numpy as np
        import coarsen
        n = 10**7
        u = np.arange(n, dtype=np.int32)
        v = u[::-1].copy()
        w = np.ones(n)
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 200 * 2**20, resource.RLIM_INFINITY))
        try:
            coarsen.Graph.from_edges(u, v, w)
            print("built")
        except MemoryError:
            print("MemoryError")
        """
    )
    assert done.stdout.split() == ["MemoryError"], done.stderr


@pytest.mark.parametrize(
    "call", ["coarsen.contract(graph, merge, 100, 0)", "coarsen.levels(graph, levels=1, percent=100, order=[merge])"]
)
def test_ctrl_c_stops_a_long_contraction_with_keyboard_interrupt(call):
    # A star of weight 2 contracted into its centre: the centre's weights grow
    # to inf, and every contraction rescales its whole list again (weights of
    # exactly 1 would be left as they are, in no time), so the run would take
    # minutes. The timer's thread runs only because the GIL is released.
    done = run_child(
        """
        import os, signal, threading
        import numpy as np
        import coarsen
        k = 200000
        leaves = np.arange(1, k + 1)
        graph = coarsen.Graph.from_edges(np.zeros(k, np.int64), leaves, np.full(k, 2.0))
        merge = np.stack([np.zeros(k, np.int64), leaves], axis=1)
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            CALL
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", graph.consumed)
        """.replace("CALL", call)
    )
    assert done.stdout.split() == ["interrupted", "True"], done.stderr
