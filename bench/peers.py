#!/usr/bin/env python3
"""coarsen against peers on the same files, in the same run:

- a NetworkX implementation of the same contraction rules (nx.DiGraph, one
  weight per direction, back-references as zero-weight edges), end to end:
  read, contract, write the coarse graph and the map file;
- igraph's contract-and-simplify by a known partition (the clusters coarsen
  found), end to end: read, contract_vertices, simplify summing weights, write.

    bench/peers.py [--sizes 1e5,1e6] [--kind uniform] [--order random] [--repeats 3]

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
    with open(coarse_path, "w") as out:
        for p, q, data in g.edges(data=True):
            if data["w"] != 0.0:
                out.write(f"{p}\t{q}\t{data['w']:g}\n")
                out.flush()
    clusters = {}
    for v in initial:
        clusters.setdefault(find(v), []).append(v)
    with open(map_path, "w") as out:
        for v in vertices:
            out.write(f"{v} : " + "".join(f"{m}," for m in clusters.get(v, [])) + "\n")
            out.flush()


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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e5,1e6")
    parser.add_argument("--kind", default="uniform")
    parser.add_argument("--order", default="random")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--data", default=os.environ.get("COARSEN_BENCH_DATA", "/tmp/coarsen-bench"))
    parser.add_argument("--networkx-max", type=float, default=1e6, help="largest size NetworkX is run on")
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    suite.build()
    print("| graph | edges | coarsen wall s | NetworkX same rules s (× coarsen) | igraph contract+simplify s (× coarsen) |")
    print("|---|---|---|---|---|")
    for edges in [int(float(s)) for s in args.sizes.split(",")]:
        graph, merge = suite.generate(args.data, args.kind, edges, args.order)
        with tempfile.TemporaryDirectory(dir=args.data) as scratch:
            ours = [suite.run_coarsen(graph, merge, scratch, 3600)["wall"] for _ in range(args.repeats)]
            mapping = os.path.join(scratch, "map.txt")
            ig = [timed(igraph_contract, graph, mapping, os.path.join(scratch, "ig.tsv")) for _ in range(args.repeats)]
            nx_cell = "not run"
            if edges <= args.networkx_max:
                nx_time = timed(networkx_coarsen, graph, merge, 50.0, 0.0, os.path.join(scratch, "nx-coarse.tsv"),
                                os.path.join(scratch, "nx-map.txt"))
                nx_cell = f"{nx_time:.3g} ({nx_time / statistics.median(ours):.0f}×)"
        print(f"| {args.kind} | {edges:.0e} | {statistics.median(ours):.3g} | {nx_cell} "
              f"| {statistics.median(ig):.3g} ({statistics.median(ig) / statistics.median(ours):.2f}×) |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
