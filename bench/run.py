#!/usr/bin/env python3
"""End-to-end benchmark of coarsen: builds a release binary, generates the
data once into a folder outside the repository, runs every case several
times and prints a markdown table of medians and spreads with the floors
measured in the same run beside them.

    bench/run.py [--sizes 1e4,1e5] [--kinds rmat,uniform] [--orders random,heavy,hub]
                 [--repeats 3] [--data DIR] [--timeout SECONDS] [--huge]

--huge adds 10^8 edges to the sizes. The data folder defaults to
$COARSEN_BENCH_DATA or /tmp/coarsen-bench.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
COARSEN = os.path.join(BUILD, "coarsen")
GENERATE = os.path.join(BUILD, "bench", "coarsen_generate")
PHASES = os.path.join(BUILD, "bench", "coarsen_phases")


def build():
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def generate(data, kind, edges, order):
    graph = os.path.join(data, f"{kind}-{edges}.tsv")
    merge = os.path.join(data, f"{kind}-{edges}-{order}.tsv")
    if not (os.path.exists(graph) and os.path.exists(merge)):
        subprocess.run([GENERATE, "--kind", kind, "--edges", str(edges), "--seed", "1", "--graph", graph,
                        "--merge", merge, "--order", order], check=True, stderr=subprocess.DEVNULL)
    return graph, merge


def run_coarsen(graph, merge, scratch, timeout):
    """Wall seconds, time-file seconds and peak resident bytes of one run."""
    out = [os.path.join(scratch, name) for name in ("coarse.tsv", "map.txt", "time.txt")]
    start = time.perf_counter()
    process = subprocess.Popen([COARSEN, graph, merge, "50", "0"] + out, stdout=subprocess.DEVNULL)
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.perf_counter() > deadline:
            process.kill()
            os.wait4(process.pid, 0)
            return None
        time.sleep(0.01)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"coarsen failed on {graph}")
    with open(out[2]) as time_file:
        figure = float(time_file.read())
    return {"wall": wall, "time_file": figure, "peak_rss": usage.ru_maxrss * 1024}


def run_phases(graph, merge, scratch, timeout):
    try:
        text = subprocess.run([PHASES, graph, merge, "50", "0", scratch], check=True, capture_output=True,
                              text=True, timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return None
    return {name: float(value) for name, value in (line.split() for line in text.splitlines())}


def summary(values):
    """Median and spread (max - min) of a list of numbers."""
    if not values:
        return None, None
    return statistics.median(values), max(values) - min(values)


def cell(values, digits=3, scale=1.0):
    median, spread = summary([v * scale for v in values])
    if median is None:
        return "—"
    return f"{median:.{digits}g} ± {spread:.2g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e4,1e5")
    parser.add_argument("--kinds", default="rmat,uniform")
    parser.add_argument("--orders", default="random,heavy,hub")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--data", default=os.environ.get("COARSEN_BENCH_DATA", "/tmp/coarsen-bench"))
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds allowed per run")
    parser.add_argument("--huge", action="store_true", help="add 10^8 edges")
    args = parser.parse_args()

    sizes = [int(float(s)) for s in args.sizes.split(",")]
    if args.huge:
        sizes.append(10 ** 8)
    os.makedirs(args.data, exist_ok=True)
    build()

    print("| graph | edges | order | wall s | time file s | load s (container floor ×) | merge list s "
          "| contraction s | visited neighbours (ns each) | cluster map s | coarse file s (flush floor ×) "
          "| map file s (flush floor ×) | peak RSS MB (÷ containers) | bytes per edge line |")
    print("|" + "---|" * 14)
    sys.stdout.flush()
    for kind in args.kinds.split(","):
        for edges in sizes:
            for order in args.orders.split(","):
                graph, merge = generate(args.data, kind, edges, order)
                with tempfile.TemporaryDirectory(dir=args.data) as scratch:
                    runs = [run_coarsen(graph, merge, scratch, args.timeout) for _ in range(args.repeats)]
                    phases = [run_phases(graph, merge, scratch, args.timeout) for _ in range(args.repeats)]
                runs = [r for r in runs if r is not None]
                phases = [p for p in phases if p is not None]
                if not runs or not phases:
                    print(f"| {kind} | {edges:.0e} | {order} | over {args.timeout:.0f} s | " + "— | " * 10 + "— |")
                    sys.stdout.flush()
                    continue

                def of(name):
                    return [p[name] for p in phases]

                def ratio(numerator, denominator):
                    values = [p[numerator] / p[denominator] for p in phases if p[denominator] > 0]
                    return f"{statistics.median(values):.2f}" if values else "—"

                rss = [r["peak_rss"] for r in runs]
                memory_ratio = statistics.median(rss) / statistics.median(of("containers_bytes"))
                visited = statistics.median(of("visited_neighbors"))
                print(f"| {kind} | {edges:.0e} | {order} | {cell([r['wall'] for r in runs])} "
                      f"| {cell([r['time_file'] for r in runs])} "
                      f"| {cell(of('load_s'))} ({ratio('container_floor_s', 'load_s')}) "
                      f"| {cell(of('merge_list_s'))} | {cell(of('contraction_s'))} "
                      f"| {visited:.3g} ({statistics.median(of('ns_per_visited_neighbor')):.0f}) "
                      f"| {cell(of('cluster_map_s'))} "
                      f"| {cell(of('coarse_graph_file_s'))} ({ratio('coarse_graph_file_s', 'coarse_flush_floor_s')}) "
                      f"| {cell(of('map_file_s'))} ({ratio('map_file_s', 'map_flush_floor_s')}) "
                      f"| {statistics.median(rss) / 2**20:.0f} ({memory_ratio:.2f}) "
                      f"| {statistics.median(of('bytes_per_line')):.0f} |")
                sys.stdout.flush()
    print()
    print("Floors of the same runs: load is compared with inserting the same pairs into nested unordered_maps "
          "without parsing (higher is better); the files with writing as many lines of the same length with "
          "one write() each (lower is better); peak RSS with the heap the graph and merge list hold after "
          "loading.")


if __name__ == "__main__":
    main()
