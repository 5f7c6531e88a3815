#!/usr/bin/env python3
"""The Python module against the tool on the same graph: from_edges + contract +
edges() + clusters() on NumPy arrays in one process, set against a whole
coarsen run on the graph and merge-list files.

    bench/python_api.py [--edges 1e6] [--kind uniform] [--ids int64] [--repeats 5] [--data DIR]

It builds the `bench` preset (for the generator) and the `python` preset (the
module and the tool it is compared with, both Release), generates the data with
coarsen_generate into $COARSEN_BENCH_DATA or the folder run.py uses, and saves the
columns as .npy files beside it once. The two runs alternate; each is a whole
process whose wall time and peak RSS come from wait4, and the ratios are taken
run by run. The Python process also reports its own phases and its resident
size after importing numpy and coarsen (the interpreter's floor).
Run it with Debian's /usr/bin/python3, which the module is built for.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import run

ROOT = run.ROOT
PYTHON_BUILD = os.path.join(ROOT, "build", "python")
COARSEN = os.path.join(PYTHON_BUILD, "coarsen")
PACKAGE = os.path.join(PYTHON_BUILD, "python")

# The measured operation, in a process of its own.
CHILD = r"""
import json, resource, sys, time
import numpy as np
import coarsen

def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()

floor = rss()
u, v, w, merge = (np.load(path) for path in sys.argv[1:5])
start = time.perf_counter()
graph = coarsen.Graph.from_edges(u, v, w)
built = time.perf_counter()
result = coarsen.contract(graph, merge, 50, 0)
contracted = time.perf_counter()
edges = result.edges()
listed = time.perf_counter()
clusters = result.clusters()
end = time.perf_counter()
print(json.dumps({"floor": floor, "from_edges": built - start, "contract": contracted - built,
                  "time_file": result.seconds, "edges": listed - contracted, "clusters": end - listed,
                  "operation": end - start, "rows": len(edges[0]), "clusters_count": len(clusters)}))
"""


def build():
    run.build()
    subprocess.run(["cmake", "--preset", "python"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "python", "--target", "coarsen", "coarsen_python",
                    "coarsen_python_files"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


# Made in a process of its own: a peak RSS read through wait4 starts from the
# parent's size at the fork, so the parent stays small.
CONVERT = r"""
import sys
import numpy as np
graph, merge, ids, *paths = sys.argv[1:]
lines = np.loadtxt(graph, delimiter="\t", dtype=np.float64, ndmin=2)
pairs = np.loadtxt(merge, delimiter="\t", usecols=(0, 1), dtype=np.int64, ndmin=2)
for path, column in zip(paths, (lines[:, 0].astype(ids), lines[:, 1].astype(ids), lines[:, 2], pairs.astype(ids))):
    np.save(path, column)
"""


def columns(data, kind, edges, ids, graph, merge):
    """The graph's and the merge list's columns as .npy files, made once."""
    stem = os.path.join(data, f"{kind}-{edges}-{ids}")
    paths = [f"{stem}-{name}.npy" for name in ("u", "v", "w", "merge")]
    if not all(os.path.exists(path) for path in paths):
        subprocess.run([sys.executable, "-c", CONVERT, graph, merge, ids, *paths], check=True)
    return paths


def timed(command, env=None):
    """Wall seconds, peak resident bytes and standard output of one whole process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{command[0]} failed")
    return wall, usage.ru_maxrss * 1024, output


def cell(values, digits=3, scale=1.0):
    values = [v * scale for v in values]
    return f"{statistics.median(values):.{digits}f} ± {max(values) - min(values):.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--edges", default="1e6")
    parser.add_argument("--kind", default="uniform", choices=["uniform", "rmat"])
    parser.add_argument("--ids", default="int64", choices=["int64", "int32"])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument(
        "--data", default=os.environ.get("COARSEN_BENCH_DATA", os.path.join(tempfile.gettempdir(), "coarsen-bench"))
    )
    args = parser.parse_args()
    edges = int(float(args.edges))
    os.makedirs(args.data, exist_ok=True)
    build()
    graph, merge = run.generate(args.data, args.kind, edges, "random")
    arrays = columns(args.data, args.kind, edges, args.ids, graph, merge)
    env = dict(os.environ, PYTHONPATH=PACKAGE)

    tool, module, phases = [], [], []
    with tempfile.TemporaryDirectory() as scratch:
        outputs = [os.path.join(scratch, name) for name in ("coarse.tsv", "map.txt", "time.txt")]
        for _ in range(args.repeats):
            tool.append(timed([COARSEN, graph, merge, "50", "0", *outputs]))
            wall, peak, output = timed([sys.executable, "-c", CHILD, *arrays], env)
            module.append((wall, peak))
            phases.append(json.loads(output))

    tool_wall = [t[0] for t in tool]
    tool_peak = [t[1] for t in tool]
    py_wall = [m[0] for m in module]
    py_peak = [m[1] for m in module]
    operation = [p["operation"] for p in phases]
    floor = [p["floor"] for p in phases]
    mib = 1.0 / 2**20
    print(f"{args.kind} {edges} edges, random merge list, percent 50, threshold 0, {args.ids} ids, "
          f"{args.repeats} runs each (median ± spread)\n")
    print("| | coarsen (files) | Python module (arrays) | ratio |")
    print("|---|---|---|---|")
    print(f"| wall s, whole process | {cell(tool_wall)} | {cell(py_wall)} | "
          f"{cell([p / t for p, t in zip(py_wall, tool_wall)], 2)} |")
    print(f"| wall s, the operation in process | | {cell(operation)} | "
          f"{cell([p / t for p, t in zip(operation, tool_wall)], 2)} |")
    print(f"| peak MiB, whole process | {cell(tool_peak, 1, mib)} | {cell(py_peak, 1, mib)} | "
          f"{cell([p / t for p, t in zip(py_peak, tool_peak)], 2)} |")
    print(f"| peak MiB above the interpreter with numpy and coarsen | | "
          f"{cell([p - f for p, f in zip(py_peak, floor)], 1, mib)} | "
          f"{cell([(p - f) / t for p, f, t in zip(py_peak, floor, tool_peak)], 2)} |")
    print()
    print("Python phases (s): " + ", ".join(
        f"{name} {statistics.median(p[name] for p in phases):.3f}"
        for name in ("from_edges", "contract", "time_file", "edges", "clusters")))
    print(f"coarse lines {phases[0]['rows']}, clusters {phases[0]['clusters_count']}, "
          f"interpreter floor {statistics.median(floor) * mib:.1f} MiB")


if __name__ == "__main__":
    main()
