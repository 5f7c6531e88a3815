"""Memory that runs out raises MemoryError in the tool's words for the step."""

import os
import subprocess
import sys

import pytest

# Each step is given about 32 MiB more address space than the process holds
# once its inputs are made; the step needs far more than that. One thread:
# a worker's stack would not fit either.
SCRIPT = r"""
import resource
import sys
import numpy as np
import coarsen

def limit():
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, ((size + 32 * 1024) * 1024, resource.RLIM_INFINITY))

n = 4_000_000
u = np.arange(1, n + 1, dtype=np.int32)
v = u + 1
w = np.full(n, 0.5)
step = sys.argv[1]
try:
    if step == "loading":
        limit()
        coarsen.Graph.from_edges(u, v, w)
    elif step == "contracting":
        graph = coarsen.Graph.from_edges(u, v, w)
        limit()
        coarsen.contract(graph, [(1, 2)], 100, 0)
    else:
        result = coarsen.contract(coarsen.Graph.from_edges(u, v, w), [(1, 2)], 100, 0)
        limit()
        result.edges()
except MemoryError as error:
    print(repr(error))
"""

STEPS = [
    ("loading", "out of memory while loading"),
    ("contracting", "out of memory while contracting"),
    ("writing", "out of memory while writing"),
]


@pytest.mark.parametrize("step,words", STEPS, ids=[row[0] for row in STEPS])
def test_memory_that_runs_out_is_a_memory_error_in_the_tools_words(step, words):
    env = dict(os.environ, COARSEN_THREADS="1")
    ran = subprocess.run([sys.executable, "-c", SCRIPT, step], env=env, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == f"MemoryError('{words}')"
