#!/usr/bin/env python3
"""coarsen of the working tree against coarsen built at a git ref (the release
before a change), interleaved on the same generated files.

    bench/compare.py --ref REF [--sizes 1e5,1e6] [--kinds rmat,uniform]
                     [--orders random,heavy,hub] [--threads all] [--pin CPUS]
                     [--repeats 3] [--percent 50] [--threshold 0]
                     [--timeout SECONDS] [--old-max-edges N] [--data DIR]
                     [--out FILE]

Every case is generated once; old and new then run in turns (old, new, old,
new, ...) --repeats times each. With several --threads settings (1,2,all:
COARSEN_THREADS, all leaves it unset) each round runs the old build once and
the new build once per setting; --pin adds a setting where both builds run
under taskset -c CPUS. Every run must write the same coarse graph lines (as a
multiset), the same clusters (head and members of every map line), the same
standard output and the same exit status as the first old run, and every run
of the new build the same bytes in every file as its first run; a difference
is reported on standard error and makes the exit status 1.

The build at REF is cached per commit in DIR/builds, the working tree is built
into build/compare, and the data and scratch outputs live in DIR, which
defaults to $COARSEN_BENCH_DATA or coarsen-bench in the system's temporary folder. Exit status: 0 when all
outputs agree, 1 when some differ, 2 on an error.
"""

import argparse
import fcntl
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import Setting, edges_label, parse_settings  # noqa: E402

PROGRAM = "compare.py"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CURRENT_BUILD = os.path.join(ROOT, "build", "compare")
KINDS = ("rmat", "uniform")
ORDERS = ("random", "heavy", "hub")
EXAMPLES = 3  # differing lines shown per file on a mismatch


class Failure(Exception):
    """An error that ends the script with one diagnostic line and status 2."""


# ---- building ----------------------------------------------------------------

def git(*arguments):
    result = subprocess.run(["git", "-C", ROOT, *arguments], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        reason = result.stderr.strip().splitlines()
        raise Failure(f"git {' '.join(arguments)} failed: {reason[-1] if reason else 'no message'}")
    return result.stdout.strip()


def resolve(ref):
    result = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", "--quiet", f"{ref}^{{commit}}"],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise Failure(f"cannot resolve git ref '{ref}': no such commit in this repository")
    return result.stdout.strip()


def log_tail(path, lines=15):
    try:
        with open(path, errors="replace") as log:
            return log.readlines()[-lines:]
    except OSError:
        return []


def cmake_build(source, build, targets, extra_options, log_path):
    """Configures a release build of source into build and builds only targets."""
    options = ["-DCMAKE_BUILD_TYPE=Release"]
    with open(os.path.join(source, "CMakeLists.txt"), errors="replace") as lists:
        # Older trees may predate the option; passing it anyway only adds a warning to the log.
        if "COARSEN_BUILD_TESTS" in lists.read():
            options.append("-DCOARSEN_BUILD_TESTS=OFF")
    jobs = str(min(8, os.cpu_count() or 1))
    commands = [["cmake", "-S", source, "-B", build, *options, *extra_options],
                ["cmake", "--build", build, "--target", *targets, "-j", jobs]]
    with open(log_path, "w") as log:
        for command in commands:
            log.write("$ " + " ".join(command) + "\n")
            log.flush()
            status = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL).returncode
            if status != 0:
                sys.stderr.writelines("  " + line for line in log_tail(log_path))
                raise Failure(f"cannot build '{source}': '{' '.join(command[:2])}' exited with status "
                              f"{status}; the whole log is in '{log_path}'")


def find_executable(build, name):
    candidates = [os.path.join(build, name)]
    for folder, subfolders, files in os.walk(build):
        subfolders[:] = [s for s in subfolders if s != "CMakeFiles"]
        candidates += [os.path.join(folder, f) for f in files if f == name]
    for path in candidates:
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise Failure(f"no executable '{name}' in build folder '{build}'")


def build_current():
    """The working tree's coarsen and coarsen_generate, uncommitted changes included."""
    os.makedirs(CURRENT_BUILD, exist_ok=True)
    log_path = os.path.join(CURRENT_BUILD, "compare-build.log")
    cmake_build(ROOT, CURRENT_BUILD, ["coarsen", "coarsen_generate"], ["-DCOARSEN_BUILD_BENCHMARKS=ON"],
                log_path)
    return find_executable(CURRENT_BUILD, "coarsen"), find_executable(CURRENT_BUILD, "coarsen_generate")


def extract_commit(commit, destination):
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", "--format=tar", commit],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    with tarfile.open(fileobj=archive.stdout, mode="r|") as tar:
        if hasattr(tarfile, "data_filter"):
            tar.extractall(destination, filter="data")
        else:
            tar.extractall(destination)
    reason = archive.stderr.read().decode(errors="replace").strip()
    if archive.wait() != 0:
        raise Failure(f"git archive {commit} failed: {reason or 'no message'}")


def build_ref(commit, data):
    """coarsen at commit, built once per commit hash and reused by later runs."""
    home = os.path.join(data, "builds", commit)
    os.makedirs(home, exist_ok=True)
    stamp = os.path.join(home, "binary")
    with open(os.path.join(home, "lock"), "w") as lock:
        # Two comparisons started at once must not build into the same folder.
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(stamp):
            with open(stamp) as f:
                binary = os.path.join(home, f.read().strip())
            if os.access(binary, os.X_OK):
                return binary, True
        source = os.path.join(home, "src")
        build = os.path.join(home, "build")
        for folder in (source, build):
            shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(source)
        extract_commit(commit, source)
        cmake_build(source, build, ["coarsen"], [], os.path.join(home, "build.log"))
        binary = find_executable(build, "coarsen")
        # The stamp is written last so that an interrupted build is redone, not reused.
        with open(stamp + ".tmp", "w") as f:
            f.write(os.path.relpath(binary, home) + "\n")
        os.replace(stamp + ".tmp", stamp)
        return binary, False


# ---- data --------------------------------------------------------------------

def generate(generator, data, kind, edges, order):
    """Graph and merge list of one case, named as bench/run.py names them so both share the data."""
    graph = os.path.join(data, f"{kind}-{edges}.tsv")
    merge = os.path.join(data, f"{kind}-{edges}-{order}.tsv")
    if os.path.exists(graph) and os.path.exists(merge):
        return graph, merge
    progress(f"generating {kind} {edges_label(edges)} {order}")
    # Written under temporary names and renamed, so that an interrupted run leaves no half file behind.
    partial_graph, partial_merge = graph + f".partial{os.getpid()}", merge + f".partial{os.getpid()}"
    try:
        result = subprocess.run([generator, "--kind", kind, "--edges", str(edges), "--seed", "1",
                                 "--graph", partial_graph, "--merge", partial_merge, "--order", order],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if result.returncode != 0 or not os.path.exists(partial_merge):
            raise Failure(f"cannot generate '{merge}': coarsen_generate exited with status "
                          f"{result.returncode}: {result.stderr.strip()}")
        os.replace(partial_graph, graph)
        os.replace(partial_merge, merge)
    finally:
        for path in (partial_graph, partial_merge):
            if os.path.exists(path):
                os.remove(path)
    return graph, merge


# ---- running -----------------------------------------------------------------

def spawn(command, stdout_path, stderr_path, timeout, environment=None):
    """Exit code, wall seconds and peak resident bytes of one run, or None after timeout seconds."""
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=environment)
    reaped = False
    try:
        if not wait_for_exit(process.pid, timeout):
            return None
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        reaped = True
        process.returncode = os.waitstatus_to_exitcode(status)
        return process.returncode, wall, usage.ru_maxrss * 1024
    finally:
        if not reaped:
            process.kill()
            os.wait4(process.pid, 0)
            process.returncode = -signal.SIGKILL


def wait_for_exit(pid, timeout):
    """True once pid has exited (not yet reaped, so that wait4 still holds its usage)."""
    try:
        handle = os.pidfd_open(pid)
    except (AttributeError, OSError):
        handle = None
    if handle is not None:
        try:
            poller = select.poll()
            poller.register(handle, select.POLLIN)
            return bool(poller.poll(timeout * 1000))
        finally:
            os.close(handle)
    # Without pidfd: poll, with a short first interval so that small runs are not rounded up much.
    deadline = time.monotonic() + timeout
    interval = 0.0005
    while time.monotonic() < deadline:
        if os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
            return True
        time.sleep(interval)
        interval = min(interval * 2, 0.02)
    return False


def in_child(function, *arguments):
    """function(*arguments) computed in a forked process.

    A child started by this script reports at least this script's own peak RSS through wait4, so
    the script must not grow by reading large output files; a forked child reads them instead."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 0
        try:
            os.close(read_end)
            payload = json.dumps({"value": function(*arguments)})
        except BaseException as error:  # reported by the parent
            payload = json.dumps({"error": f"{type(error).__name__}: {error}"})
            status = 1
        try:
            with os.fdopen(write_end, "w") as pipe:
                pipe.write(payload)
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        text = pipe.read()
    os.waitpid(pid, 0)
    try:
        reply = json.loads(text)
    except ValueError:
        raise Failure(f"the comparison process died without an answer (in {function.__name__})")
    if "error" in reply:
        raise Failure(f"comparison failed in {function.__name__}: {reply['error']}")
    return reply["value"]


def edge_line(line):
    return line


def map_line(line):
    """A map line by its head and the multiset of its members, whatever their order."""
    head, separator, members = line.partition(b" : ")
    if not separator:
        return line
    return head + b" : " + b",".join(sorted(members.split(b",")))


CANONICAL = {"coarse graph": edge_line, "map file": map_line}


def lines_of(path):
    with open(path, "rb") as f:
        for line in f:
            yield line[:-1] if line.endswith(b"\n") else line


def digests(paths):
    """An order-free digest of every output file (line count and the sum of per-line hashes), and
    under "NAME bytes" a digest of its exact bytes."""
    import hashlib  # here, in the forked child: it loads OpenSSL, which would raise the RSS floor
    result = {}
    for name, path in paths.items():
        if not os.path.exists(path):
            result[name] = result[name + " bytes"] = "missing"
            continue
        canonical = CANONICAL[name]
        total = 0
        count = 0
        for line in lines_of(path):
            total += int.from_bytes(hashlib.blake2b(canonical(line), digest_size=16).digest(), "little")
            count += 1
        result[name] = f"{count} lines, {total % (1 << 128):032x}"
        exact = hashlib.blake2b(digest_size=16)
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                exact.update(block)
        result[name + " bytes"] = exact.hexdigest()
    return result


def without_bytes(outcome):
    """The parts of an outcome that builds with other line orders must agree on."""
    return {name: value for name, value in outcome.items() if not name.endswith(" bytes")}


def shown(line, limit=100):
    text = line.decode(errors="replace")
    return repr(text if len(text) <= limit else text[:limit] + "...")


def describe_lines(name, old_path, new_path):
    old, new = Counter(lines_of(old_path)), Counter(lines_of(new_path))
    only_old, only_new = old - new, new - old
    report = [f"{name}: {len(old)} distinct lines old, {len(new)} new; "
              f"{sum(only_old.values())} only in old, {sum(only_new.values())} only in new"]
    report += [f"  only in old: {shown(line)}" for line in sorted(only_old)[:EXAMPLES]]
    report += [f"  only in new: {shown(line)}" for line in sorted(only_new)[:EXAMPLES]]
    return report


def parse_map(path):
    clusters = {}
    malformed = Counter()
    for line in lines_of(path):
        head, separator, members = line.partition(b" : ")
        if not separator:
            malformed[line] += 1
            continue
        # A repeated head would hide a cluster in a dict; keep every line's members apart.
        clusters.setdefault(head, []).append(Counter(members.split(b",")))
    return clusters, malformed


def describe_map(name, old_path, new_path):
    (old, old_bad), (new, new_bad) = parse_map(old_path), parse_map(new_path)
    heads_old, heads_new = set(old) - set(new), set(new) - set(old)
    changed = sorted(head for head in set(old) & set(new) if old[head] != new[head])
    report = [f"{name}: {len(old)} clusters old, {len(new)} new; {len(heads_old)} heads only in old, "
              f"{len(heads_new)} only in new, {len(changed)} with other members"]
    report += [f"  head only in old: {shown(head)}" for head in sorted(heads_old)[:EXAMPLES]]
    report += [f"  head only in new: {shown(head)}" for head in sorted(heads_new)[:EXAMPLES]]
    for head in changed[:EXAMPLES]:
        before, after = sum(old[head], Counter()), sum(new[head], Counter())
        lost = sorted((before - after).elements())[:5]
        gained = sorted((after - before).elements())[:5]
        report.append(f"  head {shown(head)}: {len(old[head])}/{len(new[head])} lines; "
                      f"members only in old {[m.decode() for m in lost]}, "
                      f"only in new {[m.decode() for m in gained]}")
    if old_bad or new_bad:
        report.append(f"  lines without ' : ': {sum(old_bad.values())} old, {sum(new_bad.values())} new")
    return report


def describe(parts, old_paths, new_paths):
    report = []
    for name in parts:
        if name not in CANONICAL:
            continue
        if not (os.path.exists(old_paths[name]) and os.path.exists(new_paths[name])):
            report.append(f"{name}: missing on the "
                          f"{'old' if not os.path.exists(old_paths[name]) else 'new'} side")
        elif name == "map file":
            report += describe_map(name, old_paths[name], new_paths[name])
        else:
            report += describe_lines(name, old_paths[name], new_paths[name])
    return report


class Side:
    """One build's runs on the current case under one thread setting."""

    def __init__(self, name, binary, scratch, setting):
        self.name = name
        self.binary = binary
        self.setting = setting
        self.folder = os.path.join(scratch, name.replace(" ", "-").replace(",", "-"))
        os.makedirs(self.folder)
        self.paths = {"coarse graph": os.path.join(self.folder, "coarse.tsv"),
                      "map file": os.path.join(self.folder, "map.txt")}
        self.time_path = os.path.join(self.folder, "time.txt")
        self.stdout_path = os.path.join(self.folder, "stdout.txt")
        self.stderr_path = os.path.join(self.folder, "stderr.txt")
        self.runs = []
        self.state = "run"  # or "timeout", "not run"
        self.first = None  # outcome of the first finished run

    def run(self, graph, merge, percent, threshold, timeout):
        """The outcome of one run (exit, standard output, digests), or None when it timed out."""
        outputs = [self.paths["coarse graph"], self.paths["map file"], self.time_path]
        for path in outputs:
            # A run that fails to write a file must not leave the previous run's file to compare.
            if os.path.exists(path):
                os.remove(path)
        measured = spawn(self.setting.command([self.binary, graph, merge, percent, threshold, *outputs]),
                         self.stdout_path, self.stderr_path, timeout, self.setting.environment())
        if measured is None:
            self.state = "timeout"
            return None
        exit_code, wall, peak_rss = measured
        self.runs.append({"wall": wall, "time_file": read_time_file(self.time_path), "peak_rss": peak_rss})
        with open(self.stdout_path, "rb") as out:
            stdout = out.read(1 << 16).decode(errors="replace")
        outcome = {"exit status": exit_code, "standard output": stdout, **in_child(digests, self.paths)}
        if self.first is None:
            self.first = outcome
        return outcome

    def stderr_excerpt(self):
        with open(self.stderr_path, "rb") as err:
            return err.read(2000).decode(errors="replace").strip()


def read_time_file(path):
    try:
        with open(path) as f:
            return float(f.read(100))
    except (OSError, ValueError):
        return None


def differences(reference, outcome):
    return [name for name in reference if reference[name] != outcome[name]]


# ---- report ------------------------------------------------------------------

def median_spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None, None
    return statistics.median(values), max(values) - min(values)


def cell(side, key, scale=1.0, floor=None):
    if side.state == "not run":
        return "not run"
    if side.state == "timeout":
        return "timeout"
    median, spread = median_spread([run[key] for run in side.runs])
    if median is None:
        return "—"
    if floor is not None and median <= floor:
        return f"≤ {floor * scale:.0f}"
    return f"{median * scale:.3g} ± {spread * scale:.2g}"


def ratio(numerator, denominator, key, floor=None):
    """The median of the ratios of runs in the same round (old and new of one turn), which keeps the
    ratio meaningful when the machine's speed drifts during the comparison."""
    if numerator.state != "run" or denominator.state != "run":
        return "—"
    pairs = [(top[key], bottom[key]) for top, bottom in zip(numerator.runs, denominator.runs)
             if top[key] is not None and bottom[key]]
    if floor is not None:
        pairs = [(top, bottom) for top, bottom in pairs if top > floor and bottom > floor]
    if not pairs:
        return "—"
    return f"{statistics.median(top / bottom for top, bottom in pairs):.2f}"


HEADER = ("| graph | edges | order | threads | old wall s | new wall s | wall old/new | old time file s "
          "| new time file s | time file old/new | old peak RSS MB | new peak RSS MB | RSS new/old | outputs |")


def row(kind, edges, order, old, new, floor, verdict):
    megabyte = 1.0 / 2**20
    return (f"| {kind} | {edges_label(edges)} | {order} | {new.setting.label} | {cell(old, 'wall')} "
            f"| {cell(new, 'wall')} | {ratio(old, new, 'wall')} | {cell(old, 'time_file')} "
            f"| {cell(new, 'time_file')} | {ratio(old, new, 'time_file')} "
            f"| {cell(old, 'peak_rss', megabyte, floor)} | {cell(new, 'peak_rss', megabyte, floor)} "
            f"| {ratio(new, old, 'peak_rss', floor)} | {verdict} |")


# ---- one case ----------------------------------------------------------------

def run_case(case, args, old_binary, new_binary, generator, floor_command):
    kind, edges, order = case
    label = f"{kind} {edges_label(edges)} {order}"
    graph, merge = generate(generator, args.data, kind, edges, order)
    problems = []
    with tempfile.TemporaryDirectory(dir=args.data, prefix="compare-") as scratch:
        old = Side("old", old_binary, scratch, Setting(None))
        olds = [old]
        news = [Side(f"new {setting.label}", new_binary, scratch, setting) for setting in args.settings]
        pinned = {setting.cpus for setting in args.settings if setting.cpus}
        counterpart = {}
        for cpus in sorted(pinned):
            olds.append(Side(f"old on cpus {cpus}", old_binary, scratch, Setting(None, cpus)))
        for side in news:
            counterpart[side.name] = next(o for o in olds if o.setting.cpus == side.setting.cpus)
        if args.old_max_edges is not None and edges > args.old_max_edges:
            for side in olds:
                side.state = "not run"
        described = set()
        reference = None  # the first run of the new build: every other run must give its bytes
        for repeat in range(1, args.repeats + 1):
            for side in olds + news:
                if side.state != "run":
                    continue
                outcome = side.run(graph, merge, args.percent, args.threshold, args.timeout)
                figure = f"{side.runs[-1]['wall']:.3g} s" if outcome is not None else "timeout"
                progress(f"{label}: {side.name} {repeat}/{args.repeats} {figure}")
                if outcome is None:
                    continue
                if outcome["exit status"] != 0:
                    progress(f"{label}: {side.name} exited with status {outcome['exit status']}: "
                             f"{side.stderr_excerpt() or 'no message'}")
                changed = differences(side.first, outcome)
                if changed:
                    problems.append(f"{side.name} run {repeat} differs from {side.name} run 1 in "
                                    f"{', '.join(changed)}")
                if side in olds:
                    if side is not old and old.first is not None:
                        changed = differences(without_bytes(old.first), outcome)
                        if changed:
                            problems.append(f"{side.name} run {repeat} differs from old in {', '.join(changed)}")
                    continue
                if reference is None:
                    reference = outcome
                else:
                    changed = differences(reference, outcome)
                    if changed:
                        problems.append(f"{side.name} run {repeat} differs from {news[0].name} run 1 in "
                                        f"{', '.join(changed)}")
                base = counterpart[side.name]
                if base.first is not None:
                    changed = differences(without_bytes(base.first), outcome)
                    if changed:
                        problems.append(f"{side.name} run {repeat} differs from {base.name} in {', '.join(changed)}")
                        if side.name not in described:
                            # The old side's files of this round are still in place.
                            problems += ["  " + line for line in
                                         in_child(describe, changed, base.paths, side.paths)]
                            for name in ("exit status", "standard output"):
                                if name in changed:
                                    problems.append(f"  {name}: old {base.first[name]!r}, new {outcome[name]!r}")
                            described.add(side.name)
        floor = spawn(floor_command, os.devnull, os.devnull, 60)
    floor_bytes = floor[2] if floor is not None else None
    rows = []
    for side in news:
        base = counterpart[side.name]
        if problems:
            verdict = "**DIFFER**"
        elif base.first is None or side.first is None:
            verdict = (f"not checked (old {base.state})" if base.first is None
                       else f"not checked (new {side.state})")
        else:
            verdict = "same"
        rows.append(row(kind, edges, order, base, side, floor_bytes, verdict))
    return rows, problems, floor_bytes


def progress(message):
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


# ---- main --------------------------------------------------------------------

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ref", required=True, help="git ref of the old build, e.g. a release tag or HEAD~1")
    parser.add_argument("--sizes", default="1e5,1e6", help="edge counts, comma-separated")
    parser.add_argument("--kinds", default="rmat,uniform")
    parser.add_argument("--orders", default="random,heavy,hub")
    parser.add_argument("--threads", default="all",
                        help="COARSEN_THREADS settings of the new build, e.g. 1,2,all; all leaves it unset")
    parser.add_argument("--pin", help="add a setting where both builds run under taskset -c PIN, e.g. 0,1")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each side per case")
    parser.add_argument("--percent", default="50")
    parser.add_argument("--threshold", default="0")
    parser.add_argument("--timeout", type=float, default=1800.0, help="seconds allowed per run")
    parser.add_argument("--old-max-edges", type=float, default=None,
                        help="run the old build only on cases with at most this many edges")
    parser.add_argument("--data", default=os.environ.get("COARSEN_BENCH_DATA") or os.path.join(tempfile.gettempdir(), "coarsen-bench"))
    parser.add_argument("--out", help="also write the table to this file")
    args = parser.parse_args()

    def listed(text, allowed, what):
        values = [v.strip() for v in text.split(",") if v.strip()]
        unknown = [v for v in values if v not in allowed]
        if unknown or not values:
            parser.error(f"unknown {what} '{','.join(unknown) or text}'; choose from {','.join(allowed)}")
        return values

    args.kinds = listed(args.kinds, KINDS, "graph kind")
    args.orders = listed(args.orders, ORDERS, "merge order")
    try:
        args.sizes = [int(float(s)) for s in args.sizes.split(",") if s.strip()]
    except ValueError:
        parser.error(f"sizes '{args.sizes}' are not numbers")
    if not args.sizes or min(args.sizes) < 1:
        parser.error("sizes must be positive edge counts")
    for name in ("percent", "threshold"):
        try:
            float(getattr(args, name))
        except ValueError:
            parser.error(f"--{name} '{getattr(args, name)}' is not a number")
    if args.repeats < 1:
        parser.error("--repeats must be at least 1")
    if not args.timeout > 0:
        parser.error("--timeout must be positive")
    try:
        args.settings = parse_settings(args.threads, args.pin)
    except ValueError as error:
        parser.error(str(error))
    args.data = os.path.abspath(args.data)
    return args


def compare(args):
    for tool in ("git", "cmake"):
        if shutil.which(tool) is None:
            raise Failure(f"'{tool}' is not on PATH")
    root = os.path.realpath(ROOT)
    if os.path.realpath(args.data) == root or os.path.realpath(args.data).startswith(root + os.sep):
        raise Failure(f"data folder '{args.data}' lies inside the repository; "
                      "set COARSEN_BENCH_DATA or --data to a folder outside it")
    os.makedirs(args.data, exist_ok=True)
    out = None
    if args.out:
        try:
            out = open(args.out, "w")
        except OSError as error:
            raise Failure(f"cannot open output file '{args.out}': {error.strerror}")

    commit = resolve(args.ref)
    head = git("rev-parse", "--short", "HEAD")
    dirty = bool(git("status", "--porcelain", "--untracked-files=no"))
    progress("building the working tree")
    new_binary, generator = build_current()
    progress(f"building {args.ref} ({commit[:10]})")
    old_binary, cached = build_ref(commit, args.data)
    floor_command = [shutil.which("true") or "/bin/true"]

    lines = [f"old: `{args.ref}` ({commit[:10]}{', cached build' if cached else ''}); "
             f"new: working tree at {head}{' with uncommitted changes' if dirty else ''}. "
             f"percent {args.percent}, threshold {args.threshold}, {args.repeats} runs of each, "
             f"interleaved; timeout {args.timeout:g} s"
             + (f"; old not run above {args.old_max_edges:.0e} edges" if args.old_max_edges else "") + ".",
             "", HEADER, "|" + "---|" * 14]
    print("\n".join(lines), flush=True)
    all_problems = []
    floors = []
    try:
        for kind in args.kinds:
            for edges in args.sizes:
                for order in args.orders:
                    rows, problems, floor = run_case((kind, edges, order), args, old_binary, new_binary,
                                                     generator, floor_command)
                    print("\n".join(rows), flush=True)
                    lines += rows
                    if floor is not None:
                        floors.append(floor)
                    if problems:
                        label = f"{kind} {edges_label(edges)} {order}"
                        all_problems.append(label)
                        print(f"{PROGRAM}: MISMATCH on {label} between old {commit[:10]} and new:",
                              file=sys.stderr)
                        for problem in problems:
                            print(f"{PROGRAM}:   {problem}", file=sys.stderr)
                        sys.stderr.flush()
    finally:
        notes = ["",
                 "Cells: median ± spread (max − min). Speed-up columns divide old by new (above 1 the new "
                 "build is faster), the RSS column new by old, each the median of the ratios of the runs of "
                 "one round. The time file holds the processor seconds of the contraction and the cluster map. "
                 "Threads: COARSEN_THREADS of the new build (all: unset); a row on cpus runs both builds "
                 "under taskset.",
                 "Outputs: `same` when every run of both builds wrote the same coarse graph lines, the same "
                 "clusters, the same standard output and the same exit status, and every run of the new build "
                 "the same bytes in every file whatever its thread setting."]
        if floors:
            notes.append(f"Peak RSS comes from wait4. It cannot fall below the peak of this script, which "
                         f"starts the runs ({max(floors) / 2**20:.0f} MB here); such figures read `≤` that peak.")
        print("\n".join(notes), flush=True)
        if out is not None:
            with out:
                out.write("\n".join(lines + notes) + "\n")
    if all_problems:
        print(f"{PROGRAM}: outputs differ on {len(all_problems)} case(s): {'; '.join(all_problems)}",
              file=sys.stderr)
        return 1
    return 0


def stop(signal_number, frame):
    raise KeyboardInterrupt


def main():
    args = parse_arguments()
    # A terminated comparison still kills its run and removes its scratch outputs.
    signal.signal(signal.SIGTERM, stop)
    try:
        return compare(args)
    except Failure as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
