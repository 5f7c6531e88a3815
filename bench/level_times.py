#!/usr/bin/env python3
"""Time per level of the hierarchy in memory against METIS's coarsening, in turns on the same graph:

- coarsen_levels_phases GRAPH LEVELS ORDER (the library's hierarchy, as Python's levels() runs it):
  each level's merge list, then its contraction with the partition and the next level's store;
- gpmetis -dbglvl=2 on the graph in METIS's format (coarsen_to_metis), for its coarsening timer;
- with --baseline BINARY, another build's coarsen_levels_phases in the same turns.

    /usr/bin/python3 bench/level_times.py GRAPH [--levels 5] [--order clusters] [--threads 1,all]
                         [--repeats 3] [--baseline BINARY] [--plot OUT.png]

Prints one markdown row per level and thread setting (medians, min-max over the turns) and the
hierarchy against METIS's timer; --plot draws the medians per level (needs matplotlib, Debian:
python3-matplotlib), checked for before anything runs. Run it on a quiet machine: every figure is a
wall time.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as suite  # noqa: E402

PHASES = os.path.join(suite.BUILD, "bench", "coarsen_levels_phases")
TO_METIS = os.path.join(suite.BUILD, "bench", "coarsen_to_metis")
STEP = re.compile(r"^level(\d+)\.(list|contract\+partition\+next) ([\d.]+)$")


def phases(binary, graph, levels, order, threads):
    """{level: (list seconds, contraction seconds)} and the whole hierarchy's seconds."""
    env = dict(os.environ)
    env.pop("COARSEN_THREADS", None)
    if threads != "all":
        env["COARSEN_THREADS"] = threads
    done = subprocess.run([binary, graph, str(levels), order], env=env, capture_output=True, text=True,
                          check=True)
    steps, total = {}, float("nan")
    for line in done.stdout.splitlines():
        match = STEP.match(line)
        if match:
            level = int(match.group(1))
            pair = steps.setdefault(level, [0.0, 0.0])
            pair[0 if match.group(2) == "list" else 1] = float(match.group(3))
        elif line.startswith("hierarchy "):
            total = float(line.split()[1])
    return steps, total


def metis_coarsening(metis_graph, scratch):
    done = subprocess.run(["gpmetis", "-dbglvl=2", metis_graph, "2"], cwd=scratch, capture_output=True,
                          text=True, check=True)
    found = re.search(r"Coarsening:\s+([\d.]+)", done.stdout)
    return float(found.group(1)) if found else float("nan")


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}–{max(values):.2f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("graph")
    parser.add_argument("--levels", type=int, default=5)
    parser.add_argument("--order", default="clusters")
    parser.add_argument("--threads", default="1,all")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--baseline", help="another build's coarsen_levels_phases, run in the same turns")
    parser.add_argument("--plot")
    options = parser.parse_args()
    if options.plot:
        import matplotlib  # noqa: F401  (fails here, before the runs, when it is missing)
    suite.build()
    builds = {"new": PHASES}
    if options.baseline:
        builds["baseline"] = options.baseline
    settings = options.threads.split(",")
    runs = {(name, threads): [] for name in builds for threads in settings}
    metis = []
    with tempfile.TemporaryDirectory() as scratch:
        metis_graph = os.path.join(scratch, "graph.metis")
        subprocess.run([TO_METIS, options.graph, metis_graph], check=True)
        for _ in range(options.repeats):
            metis.append(metis_coarsening(metis_graph, scratch))
            for threads in settings:
                for name, binary in builds.items():
                    runs[(name, threads)].append(phases(binary, options.graph, options.levels, options.order,
                                                        threads))
    timer = statistics.median(metis)
    print(f"METIS coarsening timer (gpmetis -dbglvl=2, one thread): {spread(metis)} s")
    print("| build | threads | level | list s | contraction, partition, next store s |")
    print("|---|---|---|---|---|")
    for (name, threads), done in runs.items():
        for level in sorted(done[0][0]):
            lists = [steps[level][0] for steps, _ in done if level in steps]
            contractions = [steps[level][1] for steps, _ in done if level in steps]
            print(f"| {name} | {threads} | {level} | {spread(lists)} | {spread(contractions)} |")
    print("| build | threads | hierarchy s | ÷ METIS's timer |")
    print("|---|---|---|---|")
    for (name, threads), done in runs.items():
        totals = [total for _, total in done]
        print(f"| {name} | {threads} | {spread(totals)} | {statistics.median(totals) / timer:.2f} |")
    if options.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        figure, axis = plt.subplots(figsize=(7, 4.5))
        for (name, threads), done in runs.items():
            levels = sorted(done[0][0])
            each = [statistics.median(sum(steps[level]) for steps, _ in done) for level in levels]
            axis.plot(levels, each, marker="o",
                      label=f"{name}, {'all threads' if threads == 'all' else threads + ' thread(s)'}")
            axis.set_xticks(levels)
        axis.axhline(timer / options.levels, color="black", linestyle="--",
                     label=f"METIS's coarsening timer ÷ {options.levels}")
        axis.set_xlabel("level")
        axis.set_ylabel("list + contraction, wall seconds (median)")
        axis.set_yscale("log")
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=8)
        axis.set_title(f"{os.path.basename(options.graph)}: each level's list and contraction", fontsize=10)
        figure.tight_layout()
        figure.savefig(options.plot, dpi=110)
        print(f"level_times.py: wrote {options.plot}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
