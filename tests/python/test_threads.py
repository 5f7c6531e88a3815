"""COARSEN_THREADS caps the module as it caps the tools, and never changes a result."""

import os
import subprocess
import sys

# A hub of 300,000 neighbours crosses the parallel cut-offs of loading and of
# the rescale; repeated pairs and a second hub give the later weight and the
# common neighbours their part.
SCRIPT = r"""
import numpy as np
import coarsen
n = 300_000
rng = np.random.default_rng(7)
u = np.concatenate([np.zeros(n, dtype=np.int64), rng.integers(1, n, n), [5, 5]])
v = np.concatenate([np.arange(1, n + 1), rng.integers(1, n, n), [6, 6]])
w = np.concatenate([rng.random(n), rng.random(n), [0.25, 0.75]])
graph = coarsen.Graph.from_edges(u, v, w)
merge = np.stack([np.zeros(2000, dtype=np.int64), np.arange(1, 2001)], axis=1)
result = coarsen.contract(graph, merge, 50, 0)
a, b, c = result.edges()
print(result.contractions, len(a), hash((a.tobytes(), b.tobytes(), c.tobytes())))
print(sorted((k, sorted(m)) for k, m in result.clusters().items())[:50])
"""


def run(threads):
    env = dict(os.environ, PYTHONHASHSEED="0")
    if threads is None:
        env.pop("COARSEN_THREADS", None)
    else:
        env["COARSEN_THREADS"] = threads
    return subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, check=True)


def test_results_are_the_same_bits_for_any_thread_count():
    one = run("1")
    assert one.stdout.split()[0] != "0"
    for threads in ("2", "8", None):
        assert run(threads).stdout == one.stdout, threads


def test_a_value_that_is_no_positive_integer_warns_and_is_ignored():
    ran = run("many")
    assert "COARSEN_THREADS 'many' is no positive integer; every core is used" in ran.stderr
    assert ran.stdout == run("1").stdout


def test_a_value_above_the_cores_is_held_to_them_with_a_warning():
    cores = len(os.sched_getaffinity(0))
    for threads in (str(cores + 1), "2147483647"):
        ran = run(threads)
        assert f"RuntimeWarning: COARSEN_THREADS '{threads}' is more than the {cores} core" in ran.stderr
        assert ran.stdout == run("1").stdout
