#!/usr/bin/env python3
"""How far 5 levels of coarsen-levels shrink a graph, and how balanced its clusters stay, against
METIS's own coarsening of the same graph in the same run:

- gpmetis (Debian package metis; a peer to measure against, never linked) gets the graph in its own
  format from coarsen_to_metis (weights in (0, 1] scaled to round(w * 1000), at least 1) and is run
  with -dbglvl=4, which prints the vertices of each of its coarsening levels, and the coarsening timer
  with -dbglvl=2;
- coarsen-levels runs --levels 5 with each order and rating asked for; from partition.tsv come the
  clusters left (vertices without an edge, which drop out of the next level's graph, count as the
  clusters they are), the largest cluster and the mean cluster weight, in input vertices.

    bench/shrink.py [--sizes 1e6,1e7] [--kinds rmat,uniform] [--orders clusters:inner-outer,matching:heavy]

The wall time is the whole run of each tool (reading, and for gpmetis partitioning and writing too).
Data goes where bench/run.py puts it.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as suite  # noqa: E402

LEVELS = os.path.join(suite.BUILD, "coarsen-levels")
TO_METIS = os.path.join(suite.BUILD, "bench", "coarsen_to_metis")
LEVEL_LINE = re.compile(r"^\s+(\d+)\s+-?\d+\s+-?\d+\s+\[")


def metis_levels(metis_graph, scratch):
    """The vertices of METIS's levels (the input first), its coarsening seconds and whole run."""
    start = time.monotonic()
    done = subprocess.run(["gpmetis", "-dbglvl=6", metis_graph, "2"], cwd=scratch, capture_output=True, text=True,
                          check=True)
    wall = time.monotonic() - start
    counts = [int(m.group(1)) for m in map(LEVEL_LINE.match, done.stdout.splitlines()) if m]
    coarsening = re.search(r"Coarsening:\s+([\d.]+)", done.stdout)
    return counts, float(coarsening.group(1)) if coarsening else float("nan"), wall


def coarsen_levels(graph, order, rating, scratch):
    out = os.path.join(scratch, "levels")
    shutil.rmtree(out, ignore_errors=True)
    start = time.monotonic()
    subprocess.run([LEVELS, graph, out, "--levels", "5", "--order", order, "--rating", rating], check=True,
                   stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    sizes = Counter()
    with open(os.path.join(out, "partition.tsv")) as f:
        for line in f:
            sizes[line.split("\t")[1]] += 1
    total = sum(sizes.values())
    return len(sizes), max(sizes.values()), total / len(sizes), wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1e6,1e7")
    parser.add_argument("--kinds", default="rmat,uniform")
    parser.add_argument("--orders", default="clusters:inner-outer,clusters:expansion2,matching:heavy")
    parser.add_argument("--data", default=os.environ.get("COARSEN_BENCH_DATA",
                                                         os.path.join(tempfile.gettempdir(), "coarsen-bench")))
    options = parser.parse_args()
    suite.build()
    os.makedirs(options.data, exist_ok=True)
    print("| graph | METIS levels 1-5 | METIS coarsening / whole run | order | clusters after 5 levels "
          "| vs METIS | largest / mean cluster | coarsen-levels whole run |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(dir=options.data) as scratch:
        for kind in options.kinds.split(","):
            for size in options.sizes.split(","):
                edges = int(float(size))
                graph, _ = suite.generate(options.data, kind, edges, "random")
                metis_graph = os.path.join(scratch, "graph.metis")
                subprocess.run([TO_METIS, graph, metis_graph], check=True)
                counts, coarsening, metis_wall = metis_levels(metis_graph, scratch)
                fifth = counts[5] if len(counts) > 5 else counts[-1]
                for choice in options.orders.split(","):
                    order, rating = choice.split(":")
                    clusters, largest, mean, wall = coarsen_levels(graph, order, rating, scratch)
                    print(f"| {kind} {suite.edges_label(edges)} | {' → '.join(f'{c:,}' for c in counts[:6])} "
                          f"| {coarsening:.2f} s / {metis_wall:.1f} s | {order} {rating} | {clusters:,} "
                          f"| {clusters / fifth:.2f} × | {largest} / {mean:.1f} = {largest / mean:.1f} "
                          f"| {wall:.1f} s |", flush=True)
                os.remove(metis_graph)


if __name__ == "__main__":
    main()
