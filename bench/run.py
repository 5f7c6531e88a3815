#!/usr/bin/env python3
"""End-to-end benchmark of coarsen: builds a release binary, generates the
data once into a folder outside the repository, runs every case several
times at each thread setting and prints a markdown table of medians and
spreads, with the floors measured in the same run beside them.

    bench/run.py [--sizes 1e4,1e5] [--kinds rmat,uniform] [--orders random,heavy,hub]
                 [--threads 1,2,all] [--pin CPUS] [--repeats 3] [--data DIR]
                 [--timeout SECONDS] [--huge] [--strace] [--containers] [--figures FILE]

--threads sets COARSEN_THREADS for each setting (all: unset, every core);
--pin adds a setting that runs with every thread under taskset -c CPUS.
--huge adds 10^8 edges to the sizes. --strace counts the write() calls of one
more run per case and setting. --containers adds the container floor (nested
unordered_maps; several times the run's memory). --figures appends the whole
runs with every thread (not pinned) to FILE as bench/plot.py records them. The
data folder defaults to $COARSEN_BENCH_DATA or coarsen-bench in the system's temporary folder.
"""

import argparse
import datetime
import json
import os
import re
import shutil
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
        # Written under temporary names and renamed, so that an interrupted run leaves no half file.
        partial_graph, partial_merge = graph + f".partial{os.getpid()}", merge + f".partial{os.getpid()}"
        subprocess.run([GENERATE, "--kind", kind, "--edges", str(edges), "--seed", "1", "--graph", partial_graph,
                        "--merge", partial_merge, "--order", order], check=True, stderr=subprocess.DEVNULL)
        os.replace(partial_graph, graph)
        os.replace(partial_merge, merge)
    return graph, merge


# ---- thread settings ---------------------------------------------------------

class Setting:
    """How a run is started: COARSEN_THREADS (None: unset, every core) and the CPUs it may use."""

    def __init__(self, threads, cpus=None):
        self.threads = threads
        self.cpus = cpus

    @property
    def label(self):
        text = "all" if self.threads is None else str(self.threads)
        return text + (f" on cpus {self.cpus}" if self.cpus else "")

    def environment(self):
        env = dict(os.environ)
        env.pop("COARSEN_THREADS", None)
        if self.threads is not None:
            env["COARSEN_THREADS"] = str(self.threads)
        return env

    def command(self, command):
        return (["taskset", "-c", self.cpus] if self.cpus else []) + list(command)


def parse_settings(threads, pin):
    settings = []
    for text in (t.strip() for t in threads.split(",")):
        if not text:
            continue
        if text == "all":
            settings.append(Setting(None))
        elif text.isdigit() and int(text) > 0:
            settings.append(Setting(int(text)))
        else:
            raise ValueError(f"thread setting '{text}' is neither a positive count nor 'all'")
    if pin:
        if shutil.which("taskset") is None:
            raise ValueError("--pin needs taskset (util-linux)")
        settings.append(Setting(None, pin))
    if not settings:
        raise ValueError("no thread setting given")
    return settings


# ---- runs --------------------------------------------------------------------

def run_coarsen(graph, merge, scratch, timeout, setting=None, binary=None):
    """Wall seconds, time-file seconds and peak resident bytes of one run."""
    setting = setting or Setting(None)
    out = [os.path.join(scratch, name) for name in ("coarse.tsv", "map.txt", "time.txt")]
    start = time.perf_counter()
    process = subprocess.Popen(setting.command([binary or COARSEN, graph, merge, "50", "0"] + out),
                               stdout=subprocess.DEVNULL, env=setting.environment())
    deadline = start + timeout
    interval = 0.0005
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.perf_counter() > deadline:
            process.kill()
            os.wait4(process.pid, 0)
            return None
        time.sleep(interval)
        interval = min(interval * 2, 0.02)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"coarsen failed on {graph}")
    with open(out[2]) as time_file:
        figure = float(time_file.read())
    return {"wall": wall, "time_file": figure, "peak_rss": usage.ru_maxrss * 1024}


def run_phases(graph, merge, scratch, timeout, setting=None, containers=False):
    setting = setting or Setting(None)
    command = setting.command([PHASES, graph, merge, "50", "0", scratch] + (["--containers"] if containers else []))
    try:
        text = subprocess.run(command, check=True, capture_output=True, text=True, timeout=timeout,
                              env=setting.environment()).stdout
    except subprocess.TimeoutExpired:
        return None
    return {name: float(value) for name, value in (line.split() for line in text.splitlines())}


def count_write_calls(graph, merge, scratch, timeout, setting):
    """write() calls of a whole run (every thread) and the lines of its output files, or None."""
    if shutil.which("strace") is None:
        return None
    out = [os.path.join(scratch, name) for name in ("coarse.tsv", "map.txt", "time.txt")]
    summary = os.path.join(scratch, "strace.txt")
    command = ["strace", "-f", "-c", "-e", "trace=write", "-o", summary, COARSEN, graph, merge, "50", "0"] + out
    try:
        subprocess.run(setting.command(command), check=True, stdout=subprocess.DEVNULL, timeout=timeout,
                       env=setting.environment())
    except subprocess.TimeoutExpired:
        return None
    calls = 0
    with open(summary) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "write" and re.fullmatch(r"\d+", fields[3] if len(fields) > 4 else ""):
                calls = int(fields[3])
    lines = 0
    for path in out[:2]:
        with open(path, "rb") as f:
            lines += sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
    return calls, lines


# ---- report ------------------------------------------------------------------

def edges_label(edges):
    exponent = len(str(edges)) - 1
    return f"1e{exponent}" if edges == 10 ** exponent else f"{edges_label(edges)}"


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


HEADER = ("| graph | edges | order | threads | wall s | peak RSS MB | read s | read MB/s (read floor MB/s) | load s "
          "| merge list s | contraction s | cluster map s | coarse file s | coarse M lines/s (÷ write floor) "
          "| map file s (÷ write floor) | lines per write() |")


def table_row(kind, edges, order, setting, runs, phases, writes):
    def of(name):
        return [p[name] for p in phases]

    def median_of(name):
        return statistics.median(of(name))

    def ratio(numerator, denominator):
        values = [p[numerator] / p[denominator] for p in phases if p[denominator] > 0]
        return f"{statistics.median(values):.2f}" if values else "—"

    megabytes = median_of("graph_file_bytes") / 1e6
    read_rate = f"{megabytes / median_of('read_s'):.0f} ({megabytes / median_of('read_floor_s'):.0f})"
    lines = median_of("coarse_lines")
    if lines > 0:
        rate = f"{lines / median_of('coarse_graph_file_s') / 1e6:.3g} ({ratio('coarse_graph_file_s', 'coarse_write_floor_s')})"
    else:
        rate = "empty file"
    if writes is None:
        per_write = "—"
    else:
        calls, written = writes
        per_write = f"{written / calls:.0f} ({calls} calls)" if calls else "no call"
    return (f"| {kind} | {edges_label(edges)} | {order} | {setting.label} | {cell([r['wall'] for r in runs])} "
            f"| {statistics.median(r['peak_rss'] for r in runs) / 2**20:.0f} | {cell(of('read_s'))} | {read_rate} "
            f"| {cell(of('load_s'))} "
            f"| {cell(of('merge_list_s'))} | {cell(of('contraction_s'))} | {cell(of('cluster_map_s'))} "
            f"| {cell(of('coarse_graph_file_s'))} | {rate} "
            f"| {cell(of('map_file_s'))} ({ratio('map_file_s', 'map_write_floor_s')}) | {per_write} |")


def record_figure(path, kind, edges, figure, timeout):
    """Appends one whole run in the form bench/plot.py reads."""
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    changed = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                             capture_output=True, text=True).stdout.strip()
    record = {"series": "new", "commit": commit + ("+changes" if changed else ""), "kind": kind, "edges": edges,
              "threads": "all", "wall": figure["wall"] if figure else timeout,
              "peak_rss": figure["peak_rss"] if figure else 0, "status": "ok" if figure else "timeout",
              "when": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")}
    with open(path, "a") as f:
        f.write(json.dumps(record) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1e4,1e5")
    parser.add_argument("--kinds", default="rmat,uniform")
    parser.add_argument("--orders", default="random,heavy,hub")
    parser.add_argument("--threads", default="1,2,all", help="COARSEN_THREADS settings; all leaves it unset")
    parser.add_argument("--pin", help="add a setting with every thread under taskset -c PIN, e.g. 0,1")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--data", default=os.environ.get("COARSEN_BENCH_DATA") or os.path.join(tempfile.gettempdir(), "coarsen-bench"))
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds allowed per run")
    parser.add_argument("--huge", action="store_true", help="add 10^8 edges")
    parser.add_argument("--strace", action="store_true", help="count the write() calls of one more run")
    parser.add_argument("--containers", action="store_true", help="also time the container floor")
    parser.add_argument("--figures", help="append the whole runs on every core to this file for bench/plot.py")
    args = parser.parse_args()
    try:
        settings = parse_settings(args.threads, args.pin)
    except ValueError as error:
        parser.error(str(error))

    sizes = [int(float(s)) for s in args.sizes.split(",")]
    if args.huge:
        sizes.append(10 ** 8)
    os.makedirs(args.data, exist_ok=True)
    build()

    print(HEADER)
    print("|" + "---|" * 16)
    sys.stdout.flush()
    for kind in args.kinds.split(","):
        for edges in sizes:
            for order in args.orders.split(","):
                graph, merge = generate(args.data, kind, edges, order)
                runs = {s.label: [] for s in settings}
                phases = {s.label: [] for s in settings}
                writes = {}
                with tempfile.TemporaryDirectory(dir=args.data) as scratch:
                    # Settings in turns, so that a drift of the machine's speed touches each alike.
                    for _ in range(args.repeats):
                        for setting in settings:
                            figure = run_coarsen(graph, merge, scratch, args.timeout, setting)
                            runs[setting.label].append(figure)
                            if args.figures and setting.threads is None and not setting.cpus:
                                record_figure(args.figures, kind, edges, figure, args.timeout)
                    for _ in range(args.repeats):
                        for setting in settings:
                            phases[setting.label].append(
                                run_phases(graph, merge, scratch, args.timeout, setting, args.containers))
                    if args.strace:
                        for setting in settings:
                            writes[setting.label] = count_write_calls(graph, merge, scratch, args.timeout, setting)
                for setting in settings:
                    done = [r for r in runs[setting.label] if r is not None]
                    timed = [p for p in phases[setting.label] if p is not None]
                    if not done or not timed:
                        print(f"| {kind} | {edges_label(edges)} | {order} | {setting.label} | over {args.timeout:.0f} s | "
                              + "— | " * 10 + "— |")
                    else:
                        print(table_row(kind, edges, order, setting, done, timed, writes.get(setting.label)))
                    sys.stdout.flush()
    print()
    print("Phases come from coarsen_phases, which runs the tool's own steps under the same thread setting. The "
          "read rate is the graph file's bytes over the reading time, beside reading the same bytes in 1 MiB "
          "blocks. The writers are set against writing as many bytes in 1 MiB "
          "blocks to a new regular file. Lines per write() count every write() call of a whole run (all "
          "threads, standard output included) against the lines of the coarse graph and map files. Read is the "
          "tool's reader alone, parsing the graph file into columns without the store; load is the whole "
          "load step, the store's build included.")


if __name__ == "__main__":
    main()
