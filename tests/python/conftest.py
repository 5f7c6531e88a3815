"""The harness: runs the real coarsen tools on files and reads what they write.

COARSEN_BINARY and COARSEN_LEVELS_BINARY name the two tools; ctest sets them,
with PYTHONPATH pointing at the built package.
"""

import collections
import math
import os
import subprocess

import pytest


def weight_text(w):
    """A weight as the tool prints it: %g, and NaN with its sign as the C library spells it."""
    if math.isnan(w):
        return ("-" if math.copysign(1.0, w) < 0 else "") + "nan"
    return "%g" % w


def line_multiset(u, v, w):
    """Rows (u, v, w) as the lines of a coarse graph file, counted."""
    return collections.Counter(
        f"{int(a)}\t{int(b)}\t{weight_text(float(c))}" for a, b, c in zip(u, v, w)
    )


def write_edge_file(path, rows):
    """Writes edge lines (u, v, w); weights with every digit, so that the file holds the same doubles."""
    with open(path, "w") as out:
        for row in rows:
            out.write("\t".join(repr(float(x)) if i == 2 else str(int(x)) for i, x in enumerate(row)) + "\n")
    return path


def read_map_file(path):
    """The map file as a dict: representative -> sorted members."""
    clusters = {}
    with open(path) as lines:
        for line in lines:
            head, _, members = line.rstrip("\n").partition(" : ")
            clusters[int(head)] = sorted(int(m) for m in members.split(",") if m)
    return clusters


ToolRun = collections.namedtuple("ToolRun", "lines clusters seconds stdout stderr")


class Tool:
    def __init__(self, binary, scratch):
        self.binary = binary
        self.scratch = scratch
        self.runs = 0

    def messages(self, graph, merge, percent=50, threshold=0):
        """What the tool prints on standard error for these inputs, one line each, without its name."""
        out = [os.path.join(self.scratch, name) for name in ("m-coarse.tsv", "m-map.txt", "m-time.txt")]
        done = subprocess.run(
            [self.binary, str(graph), str(merge), str(percent), str(threshold), *out],
            capture_output=True,
            text=True,
            check=False,
        )
        return [line.removeprefix("coarsen: ") for line in done.stderr.splitlines()]

    def run(self, graph, merge, percent, threshold):
        """Runs coarsen on two files; the coarse graph as a multiset of lines, the clusters as a dict."""
        self.runs += 1
        out = [os.path.join(self.scratch, f"{name}-{self.runs}") for name in ("coarse.tsv", "map.txt", "time.txt")]
        done = subprocess.run(
            [self.binary, str(graph), str(merge), repr(float(percent)), repr(float(threshold)), *out],
            capture_output=True,
            text=True,
            check=False,
        )
        assert done.returncode == 0, done.stderr
        with open(out[0]) as coarse:
            lines = collections.Counter(line.rstrip("\n") for line in coarse)
        with open(out[2]) as time_file:
            seconds = float(time_file.read())
        return ToolRun(lines, read_map_file(out[1]), seconds, done.stdout, done.stderr)


DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data")


def data_file(name):
    """A file of the C++ tests' bad-input folder."""
    return os.path.normpath(os.path.join(DATA, name))


LevelsRun = collections.namedtuple("LevelsRun", "levels partition merges stdout")


class LevelsTool:
    def __init__(self, binary, scratch):
        self.binary = binary
        self.scratch = scratch
        self.runs = 0

    def run(self, graph, *options):
        """Runs coarsen-levels; each level's coarse lines and clusters, the partition and the merge lists."""
        self.runs += 1
        folder = os.path.join(self.scratch, f"levels-{self.runs}")
        done = subprocess.run(
            [self.binary, str(graph), folder, *map(str, options)], capture_output=True, text=True, check=False
        )
        assert done.returncode == 0, done.stderr
        levels, merges = [], []
        k = 1
        while os.path.exists(os.path.join(folder, f"level-{k}.tsv")):
            with open(os.path.join(folder, f"level-{k}.tsv")) as coarse:
                lines = collections.Counter(line.rstrip("\n") for line in coarse)
            levels.append((lines, read_map_file(os.path.join(folder, f"level-{k}.map"))))
            with open(os.path.join(folder, f"level-{k}.merge")) as merge:
                merges.append([tuple(int(x) for x in line.split("\t")[:2]) for line in merge])
            k += 1
        with open(os.path.join(folder, "partition.tsv")) as partition:
            pairs = [tuple(int(x) for x in line.split("\t")) for line in partition]
        return LevelsRun(levels, pairs, merges, done.stdout)


def binary_from_environment(name, what):
    binary = os.environ.get(name)
    if not binary:
        pytest.fail(f"{name} must name {what} (ctest sets it)")
    return binary


@pytest.fixture
def levels_tool(tmp_path):
    return LevelsTool(binary_from_environment("COARSEN_LEVELS_BINARY", "the coarsen-levels tool"), str(tmp_path))


@pytest.fixture
def tool(tmp_path):
    return Tool(binary_from_environment("COARSEN_BINARY", "the coarsen tool"), str(tmp_path))


def sorted_clusters(clusters):
    return {rep: sorted(members) for rep, members in clusters.items()}
