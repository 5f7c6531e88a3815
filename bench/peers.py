#!/usr/bin/env python3
"""coarsen against peers on the same files, in the same run:

- a NetworkX implementation of the same contraction rules (nx.DiGraph, one
  weight per direction, back-references as zero-weight edges). Its processor
  time for contracting and building the clusters (no reading, no writing) is
  set against coarsen's time file, which covers the same two steps; its coarse
  graph and map file are checked against coarsen's (lines as multisets,
  clusters as sets of members);
- igraph's contract-and-simplify by a known partition (the clusters coarsen
  found) in one pass, end to end: read the graph and the map file,
  contract_vertices, simplify summing weights, write. Its wall time is set
  against coarsen's whole run.

    bench/peers.py [--sizes 1e5,1e6] [--kinds uniform,rmat] [--order random] [--repeats 3]
                   [--networkx-max 1e5] [--networkx-repeats N]

coarsen, igraph and NetworkX run in turns, --repeats times each. NetworkX
runs only up to --networkx-max edges, and only in the first --networkx-repeats
turns (it takes minutes on R-MAT at 10^5).
Needs NetworkX and python-igraph (Debian: python3-networkx python3-igraph);
run it with the interpreter that has them. Data goes where bench/run.py puts it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as suite  # noqa: E402


def read_edges(path):
    def number(text, convert):
        try:
            return convert(text)
        except ValueError:
            return convert(0)
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t") + ["", "", ""]
            yield number(fields[0], int), number(fields[1], int), number(fields[2], float)


def networkx_coarsen(graph_path, merge_path, percent, threshold, coarse_path, map_path):
    """Processor seconds of the contraction and the cluster build; the files are written after."""
    import networkx as nx
    g = nx.DiGraph()
    vertices = set()
    for u, v, w in read_edges(graph_path):
        for p, q in ((u, v), (v, u)):
            vertices.update((p, q))
            g.add_edge(p, q, w=w)
            if not g.has_edge(q, p):
                g.add_edge(q, p, w=0.0)
    merges = list(read_edges(merge_path))
    start = time.process_time()
    initial = set(vertices)
    budget = int(len(initial) * percent / 100.0)
    parent = list(range(len(initial) + 1))
    rank = [0] * (len(initial) + 1)

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    def weight(p, q):
        return g[p][q]["w"] if g.has_edge(p, q) else 0.0

    def delete(p, q):
        if weight(p, q) == 0.0:
            return
        if weight(q, p) != 0.0:
            g[p][q]["w"] = 0.0
        else:
            g.remove_edge(p, q)
            g.remove_edge(q, p)

    def add(p, q, w):
        g.add_edge(p, q, w=w)
        if not g.has_edge(q, p):
            g.add_edge(q, p, w=0.0)

    count = 0
    for u, v, _ in merges:
        if count > budget:
            break
        if not (0 <= u <= len(initial) and 0 <= v <= len(initial)):
            continue
        r1, r2 = find(u), find(v)
        if r1 == r2:
            continue
        w12, w21 = weight(r1, r2), weight(r2, r1)
        if w12 == 0.0:
            continue
        count += 1
        if rank[r1] < rank[r2]:
            s = r2
        else:
            s = r1
            if rank[r1] == rank[r2]:
                rank[r1] += 1
        a = r2 if s == r1 else r1
        parent[a] = s
        for x in set(g.successors(a)) | set(g.successors(s)):
            if x in (a, s):
                continue
            out1, in1, out2, in2 = weight(r1, x), weight(x, r1), weight(r2, x), weight(x, r2)
            for p, q in ((a, x), (x, a), (s, x), (x, s)):
                delete(p, q)
            win = ((1 + w12) * in1 + (1 + w21) * in2) / 2
            wout = ((1 + w21) * out1 + (1 + w12) * out2) / 2
            if in1 > 0 and in2 > 0:
                win /= 2
            if out1 > 0 and out2 > 0:
                wout /= 2
            if win > threshold:
                add(x, s, win)
            if wout > threshold:
                add(s, x, wout)
        g.remove_node(a)
        vertices.discard(a)
    clusters = {}
    for v in initial:
        clusters.setdefault(find(v), []).append(v)
    seconds = time.process_time() - start
    with open(coarse_path, "w") as out:
        for p, q, data in g.edges(data=True):
            if data["w"] != 0.0:
                out.write(f"{p}\t{q}\t{data['w']:g}\n")
                out.flush()
    with open(map_path, "w") as out:
        for v in vertices:
            out.write(f"{v} : " + "".join(f"{m}," for m in clusters.get(v, [])) + "\n")
            out.flush()
    return seconds


def same_outputs(ours_coarse, ours_map, theirs_coarse, theirs_map):
    """Whether two runs wrote the same coarse graph lines and the same clusters, in any order."""
    def lines(path):
        with open(path) as f:
            return Counter(f.read().splitlines())

    def clusters(path):
        found = Counter()
        for line in lines(path).elements():
            head, _, members = line.partition(" : ")
            found[(head, frozenset(Counter(members.split(",")).items()))] += 1
        return found
    return lines(ours_coarse) == lines(theirs_coarse) and clusters(ours_map) == clusters(theirs_map)


def igraph_contract(graph_path, map_path, coarse_path):
    import igraph
    g = igraph.Graph.Read_Ncol(graph_path, names=True, weights=True, directed=False)
    head = {}
    with open(map_path) as f:
        for line in f:
            cluster, members = line.split(" : ")
            for m in members.strip().rstrip(",").split(","):
                if m:
                    head[m] = cluster
    heads = {}
    membership = [heads.setdefault(head.get(name, name), len(heads)) for name in g.vs["name"]]
    g.contract_vertices(membership, combine_attrs="first")
    g.simplify(multiple=True, loops=False, combine_edges="sum")
    g.write_ncol(coarse_path, names="name", weights="weight")


def timed(function, *args):
    start = time.perf_counter()
    function(*args)
    return time.perf_counter() - start


def median(values):
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e5,1e6")
    parser.add_argument("--kinds", default="uniform,rmat")
    parser.add_argument("--order", default="random")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--data", default=os.environ.get("COARSEN_BENCH_DATA") or os.path.join(tempfile.gettempdir(), "coarsen-bench"))
    parser.add_argument("--networkx-max", type=float, default=1e5, help="largest size NetworkX is run on")
    parser.add_argument("--networkx-repeats", type=int, default=None,
                        help="runs of NetworkX per case, in the first turns (default: --repeats)")
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    suite.build()
    import igraph  # noqa: F401  imported once here, so that no timed run pays for it
    print("| graph | edges | coarsen wall s | igraph one pass wall s | coarsen ÷ igraph | coarsen time file s "
          "| NetworkX same rules processor s | NetworkX ÷ coarsen | NetworkX outputs |")
    print("|---|---|---|---|---|---|---|---|---|")
    sys.stdout.flush()
    for kind in args.kinds.split(","):
        for edges in [int(float(s)) for s in args.sizes.split(",")]:
            graph, merge = suite.generate(args.data, kind, edges, args.order)
            networkx_repeats = args.repeats if args.networkx_repeats is None else args.networkx_repeats
            with_networkx = edges <= args.networkx_max and networkx_repeats > 0
            ours, ig, nx_seconds, agree = [], [], [], []
            with tempfile.TemporaryDirectory(dir=args.data) as scratch:
                coarse, mapping = os.path.join(scratch, "coarse.tsv"), os.path.join(scratch, "map.txt")
                for repeat in range(args.repeats):
                    ours.append(suite.run_coarsen(graph, merge, scratch, 3600))
                    ig.append(timed(igraph_contract, graph, mapping, os.path.join(scratch, "ig.tsv")))
                    if with_networkx and repeat < networkx_repeats:
                        nx_coarse, nx_map = os.path.join(scratch, "nx-coarse.tsv"), os.path.join(scratch, "nx-map.txt")
                        nx_seconds.append(networkx_coarsen(graph, merge, 50.0, 0.0, nx_coarse, nx_map))
                        agree.append(same_outputs(coarse, mapping, nx_coarse, nx_map))
            wall = median([r["wall"] for r in ours])
            cpu = median([r["time_file"] for r in ours])
            ig_wall = median(ig)
            if with_networkx:
                nx_cell = f"{median(nx_seconds):.3g}"
                nx_ratio = f"{median(nx_seconds) / cpu:.0f}" if cpu else "—"
                agree_cell = "same" if all(agree) else "**DIFFER**"
            else:
                nx_cell, nx_ratio, agree_cell = "not run", "—", "—"
            print(f"| {kind} | {edges:.0e} | {wall:.3g} | {ig_wall:.3g} | {wall / ig_wall:.2f} | {cpu:.3g} "
                  f"| {nx_cell} | {nx_ratio} | {agree_cell} |")
            sys.stdout.flush()
    print()
    shown_repeats = args.repeats if args.networkx_repeats is None else min(args.repeats, args.networkx_repeats)
    networkx_note = (f", NetworkX in the first {shown_repeats} of them up to {args.networkx_max:.0e} edges"
                     if shown_repeats > 0 else "")
    print(f"Medians of {args.repeats} runs of coarsen and igraph, in turns{networkx_note}. coarsen's whole run "
          "(read, contract, write the three files) is set against igraph's one pass by the partition coarsen "
          "found; coarsen's time file (processor seconds of contracting and the cluster map) against "
          "NetworkX's processor seconds for the same two steps.")


if __name__ == "__main__":
    main()
