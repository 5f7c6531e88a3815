#!/usr/bin/env python3
"""Whole-run time against edges, log-log, for coarsen, the release before and
igraph's one pass by a known partition, on both graph kinds.

    bench/plot.py measure [--series new,old,igraph] [--sizes 1e5,1e6,1e7,1e8]
                          [--kinds uniform,rmat] [--repeats 3] [--ref 7a3a26c]
                          [--timeout SECONDS] [--igraph-memory GB] [--figures FILE]
    bench/plot.py draw [--figures FILE] [--out bench/scaling.png]

measure runs each case --repeats times, the series in turns, and appends one
JSON line per run to the figures file (default scaling-figures.jsonl in
$COARSEN_BENCH_DATA, or coarsen-bench in the system's temporary folder), so that slow series can be
measured in several calls. new is the bench build of the working tree, old
coarsen at --ref built as compare.py builds it, igraph a separate Python
process that reads the graph and coarsen's map file, contracts, simplifies
summing the weights and writes; its figure is that pass, timed inside the
process without the interpreter's start and the import (about 0.7 s), and it
runs under an address-space limit of --igraph-memory GB. Runs of 10^7 edges or more hold an
exclusive lock on the data folder's big.lock, so that two such runs of the
bench scripts never share the machine's memory.

draw plots the median of each case, for new the figures of the commit measured
last on that case; a run that hit the timeout is drawn as a triangle at its bound. It needs
matplotlib (Debian: python3-matplotlib).
"""

import argparse
import datetime
import fcntl
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402
import run as suite  # noqa: E402

DEFAULT_DATA = os.environ.get("COARSEN_BENCH_DATA") or os.path.join(tempfile.gettempdir(), "coarsen-bench")
SERIES = ("new", "old", "igraph")
KINDS = ("uniform", "rmat")
BIG = 10 ** 7


def igraph_pass(graph, mapping, coarse):
    """igraph's contract-and-simplify by the partition in the map file, as bench/peers.py runs it; prints
    the seconds of the pass alone, without the interpreter's start and the import."""
    import igraph  # noqa: F401
    import peers
    start = time.perf_counter()
    peers.igraph_contract(graph, mapping, coarse)
    print(f"{time.perf_counter() - start:.6f}", flush=True)


def timed_run(command, timeout, limit_bytes=None):
    """Status, wall seconds and peak resident bytes of one process."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    python = limit_bytes is not None
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE if python else subprocess.DEVNULL,
                               stderr=subprocess.PIPE if python else subprocess.DEVNULL,
                               preexec_fn=limit if python else None)
    if not compare.wait_for_exit(process.pid, timeout):
        process.kill()
        _, _, usage = os.wait4(process.pid, 0)
        return "timeout", time.perf_counter() - start, usage.ru_maxrss * 1024, None
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    inner = None
    if python:
        # The child prints one short line; the pipes cannot have filled before it exited.
        text = process.stdout.read().decode(errors="replace").strip()
        inner = float(text) if code == 0 and text else None
        if code != 0:
            reason = process.stderr.read().decode(errors="replace").strip().splitlines()
            print(f"plot.py: {command[1]} exited with status {code}: {reason[-1] if reason else 'no message'}",
                  file=sys.stderr)
    return ("ok" if code == 0 else f"exit {code}"), wall, usage.ru_maxrss * 1024, inner


class BigLock:
    """Held around a run of 10^7 edges or more."""

    def __init__(self, data, edges):
        self.path = os.path.join(data, "big.lock") if edges >= BIG else None
        self.file = None

    def __enter__(self):
        if self.path:
            self.file = open(self.path, "w")
            fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exception):
        if self.file:
            self.file.close()


def measure(args):
    suite.build()
    commit = compare.git("rev-parse", "--short", "HEAD")
    if compare.git("status", "--porcelain", "--untracked-files=no"):
        commit += "+changes"
    binaries = {"new": suite.COARSEN}
    if "old" in args.series:
        binaries["old"] = compare.build_ref(compare.resolve(args.ref), args.data)[0]
    labels = {"new": commit, "old": args.ref}
    if "igraph" in args.series:
        # In a child: importing igraph here would raise this script's RSS, a floor under every child's peak.
        version = subprocess.run([sys.executable, "-c", "import igraph; print(igraph.__version__)"],
                                 capture_output=True, text=True)
        if version.returncode != 0:
            raise SystemExit("plot.py: igraph cannot be imported (Debian: python3-igraph)")
        labels["igraph"] = "igraph " + version.stdout.strip()
    with open(args.figures, "a") as figures:
        for kind in args.kinds:
            for edges in args.sizes:
                graph, merge = suite.generate(args.data, kind, edges, "random")
                with tempfile.TemporaryDirectory(dir=args.data, prefix="plot-") as scratch:
                    outputs = [os.path.join(scratch, name) for name in ("coarse.tsv", "map.txt", "time.txt")]
                    given_up = set()
                    for repeat in range(args.repeats):
                        for series in args.series:
                            if series in given_up:
                                continue
                            if series == "igraph":
                                if not os.path.exists(outputs[1]):
                                    # igraph contracts by coarsen's partition: make one first.
                                    with BigLock(args.data, edges):
                                        timed_run([suite.COARSEN, graph, merge, "50", "0", *outputs], args.timeout)
                                command = [sys.executable, os.path.abspath(__file__), "igraph-pass", graph,
                                           outputs[1], os.path.join(scratch, "igraph.tsv")]
                                limit = int(args.igraph_memory * 2**30)
                            else:
                                command = [binaries[series], graph, merge, "50", "0", *outputs]
                                limit = None
                            with BigLock(args.data, edges):
                                status, wall, peak, inner = timed_run(command, args.timeout, limit)
                            record = {"series": series, "commit": labels[series], "kind": kind, "edges": edges,
                                      "threads": os.environ.get("COARSEN_THREADS", "all"), "wall": wall,
                                      "peak_rss": peak, "status": status,
                                      "when": datetime.datetime.now(datetime.timezone.utc)
                                      .isoformat(timespec="seconds")}
                            if inner is not None:
                                record["pass"] = inner
                            figures.write(json.dumps(record) + "\n")
                            figures.flush()
                            print(f"plot.py: {kind} {compare.edges_label(edges)} {series} {repeat + 1}/"
                                  f"{args.repeats}: {status} {wall:.3g} s, {peak / 2**20:.0f} MB",
                                  file=sys.stderr, flush=True)
                            if status != "ok":
                                given_up.add(series)


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def draw(args):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    records = [r for r in load(args.figures) if r.get("threads", "all") == "all"]
    latest = {}
    for r in records:
        if r["series"] == "new" and r["status"] == "ok":
            latest[(r["kind"], r["edges"])] = r["commit"]  # the file is in time order
    commits = sorted(set(latest.values()))
    names = {"new": f"coarsen ({', '.join(commits) or '?'})", "old": "coarsen, the release before",
             "igraph": "igraph, one pass by coarsen's partition (in process)"}
    colours = {"new": "tab:blue", "old": "tab:red", "igraph": "tab:green"}
    titles = {"uniform": "uniform random graphs", "rmat": "R-MAT graphs (0.57, 0.19, 0.19, 0.05)"}
    figure, axes = plt.subplots(1, 2, figsize=(11, 4.8), sharey=True)
    for axis, kind in zip(axes, KINDS):
        for series in SERIES:
            chosen = [r for r in records if r["series"] == series and r["kind"] == kind
                      and (series != "new" or r["commit"] == latest.get((kind, r["edges"])))]
            done, bounds = {}, {}
            for r in chosen:
                if r["status"] == "ok":
                    done.setdefault(r["edges"], []).append(r.get("pass", r["wall"]))
                elif r["status"] == "timeout":
                    bounds[r["edges"]] = max(bounds.get(r["edges"], 0), r["wall"])
            sizes = sorted(done)
            if sizes:
                axis.plot(sizes, [statistics.median(done[e]) for e in sizes], marker="o", color=colours[series],
                          label=names[series])
            for edges, bound in bounds.items():
                if edges not in done:
                    axis.plot([edges], [bound], marker="^", markersize=10, color=colours[series],
                              linestyle="none", label=f"{names[series]}: stopped after {bound:.0f} s")
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlim(5e4, 2e8)
        axis.set_title(titles[kind])
        axis.set_xlabel("edges")
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=8, loc="upper left")
    axes[0].set_ylabel("whole run, wall seconds (median)")
    figure.suptitle("Percent 50, threshold 0, random merge order; all cores", fontsize=10)
    figure.tight_layout()
    figure.savefig(args.out, dpi=110)
    print(f"plot.py: wrote {args.out}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    measuring = commands.add_parser("measure")
    measuring.add_argument("--series", default="new,old,igraph")
    measuring.add_argument("--sizes", default="1e5,1e6,1e7,1e8")
    measuring.add_argument("--kinds", default="uniform,rmat")
    measuring.add_argument("--repeats", type=int, default=3)
    measuring.add_argument("--ref", default="7a3a26c", help="git ref of the release before")
    measuring.add_argument("--timeout", type=float, default=1800.0, help="seconds allowed per run")
    measuring.add_argument("--igraph-memory", type=float, default=12.0, help="address-space limit of igraph, GB")
    measuring.add_argument("--data", default=DEFAULT_DATA)
    measuring.add_argument("--figures")
    drawing = commands.add_parser("draw")
    drawing.add_argument("--data", default=DEFAULT_DATA)
    drawing.add_argument("--figures")
    drawing.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "scaling.png"))
    passing = commands.add_parser("igraph-pass")
    passing.add_argument("graph")
    passing.add_argument("map")
    passing.add_argument("coarse")
    args = parser.parse_args()
    if args.command == "igraph-pass":
        igraph_pass(args.graph, args.map, args.coarse)
        return 0
    args.data = os.path.abspath(args.data)
    os.makedirs(args.data, exist_ok=True)
    args.figures = args.figures or os.path.join(args.data, "scaling-figures.jsonl")
    if args.command == "draw":
        draw(args)
        return 0
    args.series = [s.strip() for s in args.series.split(",") if s.strip()]
    args.kinds = [k.strip() for k in args.kinds.split(",") if k.strip()]
    if not args.series or any(s not in SERIES for s in args.series):
        parser.error(f"series are {','.join(SERIES)}")
    if not args.kinds or any(k not in KINDS for k in args.kinds):
        parser.error(f"kinds are {','.join(KINDS)}")
    args.sizes = [int(float(s)) for s in args.sizes.split(",") if s.strip()]
    measure(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
