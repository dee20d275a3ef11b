#!/usr/bin/env python3
"""Side-by-side benchmark of the fixture and its yardsticks.

Run through bench/run.sh, which builds the programs first. Every figure is
measured in the same run for every program, runs are interleaved (program
order rotates each round) so machine drift hits all alike, and the median is
reported. Writes bench/results/latest.md and bench/results/throughput.png.

With --pipe, only the pipe run: every workload through the fast feeder into
the fixture, the I/O floor and `cat`, and bench/results/pipe[-REV].md.
"""
import argparse
import concurrent.futures
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from answer import ANSWER  # answer.h's command lines, the one copy the C programs include

BENCH_DIR = Path(__file__).resolve().parent
REPO_DIR = BENCH_DIR.parent
MB = 1_000_000
MiB = 1 << 20
# A program whose single run takes longer than this is not repeated: the
# slow yardsticks would otherwise dominate the wall time of the benchmark.
SLOW_RUN_SECONDS = 5.0
CHILD_TIMEOUT_SECONDS = 300

# name, full size, quick size, title
WORKLOADS = [
    ("short", 100 * MB, 12 * MB, "short mixed host traffic"),
    ("strings", 256 * MiB, 32 * MiB, "long lines of strings (1-64 KiB)"),
    ("nonascii", 256 * MiB, 32 * MiB, "non-ASCII text in strings"),
    ("numbers", 128 * MiB, 16 * MiB, "number-heavy lines"),
    ("nesting", 128 * MiB, 16 * MiB, "deep nesting (up to 100 levels)"),
    ("bigline", 1024 * MiB, 128 * MiB, "one single line (1 GiB event)"),
    # One document of a published kind's shape, minified to one event line and repeated.
    ("geojson", 128 * MiB, 16 * MiB, "GeoJSON-like document"),
    ("catalogue", 128 * MiB, 16 * MiB, "catalogue-like document"),
    ("feed", 128 * MiB, 16 * MiB, "feed-like document"),
]

# The targets the fixture is tuned to; the benchmark only reports them.
THROUGHPUT_VS_CAT = {"strings": 0.90, "nonascii": 0.90, "bigline": 0.90}
THROUGHPUT_VS_SIMDJSON = {"numbers": 2.0, "nesting": 2.0, "short": 1.3}
INSTRUCTIONS_PER_BYTE = {"strings": 1.5, "bigline": 1.5, "nonascii": 5, "numbers": 8,
                         "nesting": 15}
LATENCY_VS_RESPONDER = 1.05
STARTUP_VS_RESPONDER = 1.10
RSS_GROWTH_KIB = 512


class Program:
    def __init__(self, name, argv, via_pipe=True, latency=True, callgrind=True):
        self.name = name
        self.argv = argv
        self.via_pipe = via_pipe
        self.latency = latency
        self.callgrind = callgrind
        self.argv_for = {}  # workload: the argv of its throughput runs, where it differs


IO_FLOOR = "I/O floor"


def make_programs(build_dir, pipe_only=False):
    bench = build_dir / "bench"
    if pipe_only:
        return [
            Program("fixture", [str(build_dir / "xlate_fixture")]),
            Program(IO_FLOOR, [str(bench / "bench_io_floor"), "0", "1"]),
            Program("cat", ["cat"]),
        ]
    return [
        Program("fixture", [str(build_dir / "xlate_fixture")]),
        # The drop-in in the fixture's place, its report of the lines without an answer to a file.
        Program("drop-in", [str(build_dir / "xlate_fixture_watch"), "--log", os.devnull]),
        Program("cat", ["cat"], latency=False),
        Program("wc -l", ["wc", "-l"], via_pipe=False, latency=False),
        Program("C responder", [str(bench / "bench_responder")]),
        Program(IO_FLOOR, [str(bench / "bench_io_floor"), "0", "1"], latency=False,
                callgrind=False),
        Program("simdjson", [str(bench / "bench_yardstick_simdjson")]),
        Program("nlohmann", [str(bench / "bench_yardstick_nlohmann")]),
        Program("python", [sys.executable, str(BENCH_DIR / "yardstick.py")], callgrind=False),
    ]


def choose_cpus(wanted):
    """Two distinct CPUs for the feeder and the program. Unpinned, a pipe
    pipeline flips between sharing a CPU and not, which halves or doubles its
    speed from run to run."""
    if wanted == "none" or not shutil.which("taskset"):
        return None, None
    if wanted:
        feeder, program = (int(cpu) for cpu in wanted.split(","))
        return feeder, program
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2:
        return None, None
    return allowed[-2], allowed[-1]


def log(message):
    print(message, file=sys.stderr, flush=True)


def rotated(items, by):
    by %= len(items)
    return items[by:] + items[:by]


# ---------------------------------------------------------------- data
def generate_data(build_dir, data_dir, quick, sample_bytes):
    """Generates every workload once; files whose size stamp matches are kept."""
    data_dir.mkdir(parents=True, exist_ok=True)
    generator = build_dir / "bench" / "bench_gen_data"
    files = {}
    for name, full, small, _ in WORKLOADS:
        size = small if quick else full
        files[name] = ensure_file(generator, name, size, data_dir / f"{name}-{size}.jsonl")
    samples = {}
    for name, _, _, _ in WORKLOADS:
        path = data_dir / f"{name}-sample-{sample_bytes}.jsonl"
        if name == "bigline":
            samples[name] = ensure_file(generator, name, sample_bytes, path)
        else:
            samples[name] = ensure_sample(files[name], sample_bytes, path)
    return files, samples


def ensure_file(generator, workload, size, path):
    stamp = path.with_suffix(".stamp")
    wanted = f"{workload} {size} {generator.stat().st_mtime_ns}"
    if path.exists() and stamp.exists() and stamp.read_text() == wanted:
        return path
    log(f"generating {path.name}")
    subprocess.run([str(generator), workload, str(size), str(path)], check=True)
    stamp.write_text(wanted)
    return path


def ensure_sample(source, size, path):
    """The first `size` bytes of `source`, extended to the end of that line."""
    if path.exists() and path.stat().st_mtime_ns >= source.stat().st_mtime_ns:
        return path
    with open(source, "rb") as f:
        data = f.read(size)
        if not data.endswith(b"\n"):
            data += f.readline()
    path.write_bytes(data)
    return path


# ---------------------------------------------------------------- throughput
def pinned(cpu, argv):
    return ["taskset", "-c", str(cpu), *argv] if cpu is not None else argv


def warm_page_cache(path):
    """Reads the file once, untimed, so that a timed run finds it in the page cache: some
    machines reclaim idle page cache between runs, and a run that reads from disk measures the
    disk."""
    with open(path, "rb") as source:
        while source.read(1 << 20):
            pass


class Feeder:
    """What writes a workload into the pipe: bench/feeder.c, which reads the whole file into
    memory first and then writes it in large blocks into a pipe whose buffer it enlarges, so the
    pipe and the reader set the pace; or, with --feeder cat, `cat FILE` as in earlier runs. A run
    is timed from the feeder's first write (feeder.c) or its start (cat) to the reader's end."""

    def __init__(self, build_dir, kind, block_bytes, pipe_bytes):
        self.kind = kind
        self.binary = build_dir / "bench" / "bench_feeder"
        self.block_bytes = block_bytes
        self.pipe_bytes = pipe_bytes  # None: the largest allowed
        self.seen_pipe_bytes = None  # the pipe's size as the feeder reported it

    def argv(self, path):
        if self.kind == "cat":
            return ["cat", str(path)]
        options = ["-b", str(self.block_bytes)]
        if self.pipe_bytes is not None:
            options += ["-p", str(self.pipe_bytes)]
        return [str(self.binary), *options, str(path)]

    def describe(self):
        if self.kind == "cat":
            return "`cat FILE` (its own reads of the file, 128 KiB writes, the pipe as it comes)"
        pipe = f"{self.seen_pipe_bytes // 1024:,} KiB" if self.seen_pipe_bytes else "?"
        return (f"bench/feeder.c (the whole file in memory first, then written in blocks of "
                f"{self.block_bytes // 1024:,} KiB into a pipe of {pipe})")


def run_through_pipe(launcher, cpus, program, path, feeder):
    """Seconds, peak RSS (KiB) and CPU seconds of `FEEDER FILE | PROGRAM > /dev/null`."""
    feeder_cpu, program_cpu = cpus
    argv = [str(launcher), *(["-c", str(program_cpu)] if program_cpu is not None else []), "--",
            *program.argv_for.get(path, program.argv)]
    with open(os.devnull, "wb") as sink:
        started = time.perf_counter()
        if program.via_pipe:
            source = subprocess.Popen(pinned(feeder_cpu, feeder.argv(path)),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            child = subprocess.Popen(argv, stdin=source.stdout, stdout=sink,
                                     stderr=subprocess.PIPE)
            source.stdout.close()
        else:
            with open(path, "rb") as data:
                source = None
                child = subprocess.Popen(argv, stdin=data, stdout=sink, stderr=subprocess.PIPE)
        _, errors = child.communicate(timeout=CHILD_TIMEOUT_SECONDS)
        seconds = time.perf_counter() - started
        if source is not None:
            feeder_errors = source.communicate(timeout=CHILD_TIMEOUT_SECONDS)[1]
            if source.returncode != 0 and child.returncode == 0:
                raise RuntimeError(f"the feeder failed on {path.name}: {feeder_errors!r}")
            stamp = re.search(rb"start_ns (\d+) pipe_bytes (-?\d+)", feeder_errors)
            if stamp:  # feeder.c: from its first write to the reader's end
                seconds = (end_ns(errors) - int(stamp[1])) / 1e9
                feeder.seen_pipe_bytes = int(stamp[2])
    if child.returncode != 0:
        raise RuntimeError(f"{program.name} exited with {child.returncode} on {path.name}")
    return seconds, peak_rss_kib(errors), cpu_seconds(errors)


def end_ns(launcher_errors):
    return int(re.findall(rb"end_ns (\d+)", launcher_errors)[-1])


def peak_rss_kib(launcher_errors):
    return int(re.findall(rb"maxrss_kib (\d+)", launcher_errors)[-1])


def cpu_seconds(launcher_errors):
    user, system = re.findall(rb"user_s (\S+) sys_s (\S+)", launcher_errors)[-1]
    return float(user), float(system)


def measure_throughput(launcher, cpus, programs, files, runs, skip, feeder):
    """{workload: {program: [seconds...]}}, and the peak RSS and the program's own
    (user, sys) CPU seconds per workload/program."""
    seconds = {w: {p.name: [] for p in programs} for w in files}
    rss = {w: {p.name: [] for p in programs} for w in files}
    cpu = {w: {p.name: [] for p in programs} for w in files}
    for round_index in range(runs):
        log(f"throughput round {round_index + 1}/{runs}")
        for workload, path in files.items():
            for program in rotated(programs, round_index):
                if (workload, program.name) in skip:
                    continue
                done = seconds[workload][program.name]
                if done and max(done) > SLOW_RUN_SECONDS:
                    continue
                warm_page_cache(path)
                took, peak, used = run_through_pipe(launcher, cpus, program, path, feeder)
                done.append(took)
                rss[workload][program.name].append(peak)
                cpu[workload][program.name].append(used)
    return seconds, rss, cpu


def count_lines(path):
    """Lines as the fixture frames them: one per LF, and an unfinished last one."""
    lines, last = 0, b"\n"
    with open(path, "rb") as source:
        while chunk := source.read(1 << 24):
            lines += chunk.count(b"\n")
            last = chunk[-1:]
    return lines + (last != b"\n")


def count_answers(fixture, path):
    """How many lines the fixture answers in `path` (each with the answer's command lines)."""
    with open(path, "rb") as source:
        child = subprocess.Popen(fixture.argv, stdin=source, stdout=subprocess.PIPE)
        out = 0
        while chunk := child.stdout.read(1 << 20):
            out += chunk.count(b"\n")
        child.wait(timeout=CHILD_TIMEOUT_SECONDS)
    return out // len(ANSWER)


def set_io_floor(programs, files):
    """The floor makes the reads and writes of each workload: it is told how many of the
    file's lines the fixture answers."""
    by_name = {p.name: p for p in programs}
    floor = by_name[IO_FLOOR]
    for path in files.values():
        answers, lines = count_answers(by_name["fixture"], path), count_lines(path)
        floor.argv_for[path] = [floor.argv[0], str(answers), str(lines)]


def peak_rss_on_empty_input(launcher, programs, runs):
    """Peak RSS (KiB) with nothing on stdin; "true" shows the launcher's floor."""
    peaks = {}
    for program in [*programs, Program("true", ["true"])]:
        values = []
        for _ in range(runs):
            out = subprocess.run([str(launcher), "--", *program.argv], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 timeout=CHILD_TIMEOUT_SECONDS)
            values.append(peak_rss_kib(out.stderr))
        peaks[program.name] = statistics.median(values)
    return peaks


# ---------------------------------------------------------------- latency and start-up
def measure_latency(build_dir, cpus, programs, rounds, repeats):
    driver = build_dir / "bench" / "bench_latency"
    results = {p.name: [] for p in programs if p.latency}
    chosen = [p for p in programs if p.latency]
    for repeat in range(repeats):
        for program in rotated(chosen, repeat):
            # Both ends on one CPU: across CPUs the wake-ups of a virtual machine
            # swing the figure by 3x from run to run.
            argv = [str(driver), "-n", str(rounds), "--", *program.argv]
            out = subprocess.run(pinned(cpus[1], argv),
                                 capture_output=True, text=True, timeout=CHILD_TIMEOUT_SECONDS)
            if out.returncode != 0:
                log(f"latency: {program.name} failed: {out.stderr.strip()}")
                continue
            results[program.name].append(float(re.search(r"mean_us (\S+)", out.stdout)[1]))
    return {name: statistics.median(v) for name, v in results.items() if v}


def measure_startup(cpus, programs, runs, repeats):
    """Median milliseconds from start to exit on empty input (hyperfine, or a
    plain fork/exec/wait loop when hyperfine is not installed)."""
    chosen = [p for p in programs if p.latency or p.name == "cat"]
    results = {p.name: [] for p in chosen}
    for repeat in range(repeats):
        order = rotated(chosen, repeat)
        for name, ms in startup_round(cpus[1], order, runs).items():
            results[name].append(ms)
    return {name: statistics.median(v) for name, v in results.items() if v}


def startup_round(cpu, programs, runs):
    if shutil.which("hyperfine"):
        with tempfile.TemporaryDirectory() as tmp:
            export = Path(tmp) / "startup.json"
            commands = [subprocess.list2cmdline(p.argv) for p in programs]
            hyperfine = ["hyperfine", "-N", "--style", "none", "--warmup", "10", "--runs",
                         str(runs), "--export-json", str(export), *commands]
            subprocess.run(pinned(cpu, hyperfine),
                           check=True, stdout=subprocess.DEVNULL, timeout=CHILD_TIMEOUT_SECONDS)
            results = json.loads(export.read_text())["results"]
        return {p.name: r["median"] * 1e3 for p, r in zip(programs, results)}
    return {p.name: startup_loop(Program(p.name, pinned(cpu, p.argv)), runs) for p in programs}


def startup_loop(program, runs):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        subprocess.run(program.argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - started) * 1e3)
    return statistics.median(times)


# ---------------------------------------------------------------- instructions
def callgrind_count(program, stdin_path, out_file):
    with open(stdin_path, "rb") as source:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                        *program.argv], stdin=source, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=1800)
    text = Path(out_file).read_text(errors="replace")
    match = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    return int(match[1])


def measure_instructions(programs, samples, out_dir):
    """Instructions per input byte, user space only, empty-input run subtracted."""
    if not shutil.which("valgrind"):
        log("valgrind not installed: no instruction counts")
        return {}
    out_dir.mkdir(parents=True, exist_ok=True)
    chosen = [p for p in programs if p.callgrind]
    inputs = {"empty": Path(os.devnull), **samples}
    jobs = {}
    workers = max(1, min(8, (os.cpu_count() or 2) - 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for program in chosen:
            for workload, path in inputs.items():
                out_file = out_dir / f"{slug(program.name)}.{workload}.out"
                jobs[(program.name, workload)] = pool.submit(callgrind_count, program, path,
                                                            out_file)
    per_byte = {}
    for program in chosen:
        empty = jobs[(program.name, "empty")].result()
        for workload, path in samples.items():
            count = jobs[(program.name, workload)].result() - empty
            per_byte.setdefault(workload, {})[program.name] = count / path.stat().st_size
    return per_byte


def slug(name):
    return re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")


def profile_excerpt(out_file, source, functions=8, lines=20):
    """The costliest functions and source lines of one callgrind run of the fixture."""
    out = subprocess.run(["callgrind_annotate", "--inclusive=no", str(out_file)],
                         capture_output=True, text=True).stdout.splitlines()
    start = next((i for i, line in enumerate(out) if "file:function" in line), 0)
    table = []
    for line in out[start + 2:]:
        if line.startswith("--"):
            break
        if line.strip() and not line.startswith(("@", "Ir")):
            table.append(line)
    text = source.read_text(errors="replace").splitlines() if source.exists() else []
    excerpt = ["Top functions (self Ir):"] + table[:functions] + ["", "Hottest source lines:"]
    for line, cost in hot_lines(out_file, "xlate_fixture.cpp")[:lines]:
        shown = text[line - 1].strip() if 0 < line <= len(text) else "?"
        excerpt.append(f"{cost:>14,}  xlate_fixture.cpp:{line}  {shown}")
    return "\n".join(excerpt)


def hot_lines(out_file, file_name):
    """[(line, self Ir)] of one source file, costliest first, read straight from a
    callgrind output file (positions: line; compressed names and positions)."""
    names = {}
    costs = {}
    function_file = current_file = None
    position = 0
    skip_next_cost = False
    for raw in Path(out_file).read_text(errors="replace").splitlines():
        key, _, value = raw.partition("=")
        if key in ("fl", "fi", "fe"):
            current_file = decompress_name(names, value)
            if key == "fl":
                function_file = current_file
        elif key == "fn":
            current_file = function_file
        elif key == "calls":
            skip_next_cost = True
        elif raw and (raw[0].isdigit() or raw[0] in "+-*"):
            fields = raw.split()
            position = decode_position(fields[0], position)
            if skip_next_cost:  # inclusive cost of a call, not this line's own
                skip_next_cost = False
            elif current_file and current_file.endswith(file_name) and len(fields) > 1:
                costs[position] = costs.get(position, 0) + int(fields[1])
    return sorted(costs.items(), key=lambda item: -item[1])


def decompress_name(names, value):
    match = re.match(r"\((\d+)\)(?: (.*))?", value)
    if not match:
        return value
    if match[2] is not None:
        names[match[1]] = match[2]
    return names.get(match[1], "")


def decode_position(field, last):
    if field == "*":
        return last
    if field[0] in "+-":
        return last + int(field)
    return int(field)


# ---------------------------------------------------------------- correctness guard
def answer_lines(program, path):
    with open(path, "rb") as source:
        out = subprocess.run(program.argv, stdin=source, capture_output=True,
                             timeout=CHILD_TIMEOUT_SECONDS)
    return out.stdout.count(b"\n")


def check_answers(programs, samples):
    """A fixture that answers nothing would look fast: compare its answers on
    each sample with the simdjson yardstick's (all samples are plain JSON)."""
    by_name = {p.name: p for p in programs}
    warnings = []
    for workload, path in samples.items():
        fixture = answer_lines(by_name["fixture"], path)
        expected = answer_lines(by_name["simdjson"], path)
        if fixture != expected:
            warnings.append(f"{workload}: fixture wrote {fixture} lines, simdjson yardstick "
                            f"{expected}")
    return warnings


# ---------------------------------------------------------------- report
def machine_summary():
    lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines()
    wanted = ("Model name", "CPU(s):", "Thread(s) per core", "L2 cache", "L3 cache")
    lines = [" ".join(line.split()) for line in lscpu if line.startswith(wanted)]
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True)
    lines.append(f"nproc: {os.cpu_count()}; kernel {platform.release()}; "
                 f"{compiler.stdout.splitlines()[0] if compiler.stdout else 'c++ ?'}; "
                 f"Python {platform.python_version()}")
    return lines


def fixture_revision(rev):
    source = "tests/fixtures/xlate_fixture.cpp"
    if rev:
        out = subprocess.run(["git", "-C", str(REPO_DIR), "log", "-1", "--format=%h %s", rev, "--",
                              source], capture_output=True, text=True)
        return f"{out.stdout.strip() or 'unknown'} (as committed in {rev})"
    out = subprocess.run(["git", "-C", str(REPO_DIR), "log", "-1", "--format=%h %s", "--", source],
                         capture_output=True, text=True)
    changed = subprocess.run(["git", "-C", str(REPO_DIR), "diff", "--quiet", "HEAD", "--", source])
    return (out.stdout.strip() or "unknown") + (" (plus uncommitted changes)"
                                                if changed.returncode == 1 else "")


def fmt(value, digits=0):
    if value is None:
        return "–"
    return f"{value:,.{digits}f}"


def ratio(a, b):
    return a / b if a and b else None


def verdict(ok):
    return "met" if ok else "**missed**"


class Report:
    def __init__(self, programs, files, throughput, rss, empty_rss, latency, startup, ipb, cpu):
        self.programs = programs
        self.files = files
        self.mbps = {w: {p: files[w].stat().st_size / MB / statistics.median(v)
                         for p, v in progs.items() if v}
                     for w, progs in throughput.items()}
        self.rss = rss
        self.empty_rss = empty_rss
        self.latency = latency
        self.startup = startup
        self.ipb = ipb
        self.cpu = cpu

    def names(self):
        return [p.name for p in self.programs]

    def throughput_table(self):
        names = self.names()
        head = ["workload", "size"] + [f"{n} MB/s" for n in names]
        head += ["fixture / cat", f"fixture / {IO_FLOOR}", "fixture / simdjson", "fixture instr/B"]
        rows = []
        for workload, _, _, title in WORKLOADS:
            figures = self.mbps[workload]
            size = self.files[workload].stat().st_size / MiB
            row = [title, f"{size:,.0f} MiB"] + [fmt(figures.get(n)) for n in names]
            row.append(fmt(ratio(figures.get("fixture"), figures.get("cat")), 2))
            row.append(fmt(ratio(figures.get("fixture"), figures.get(IO_FLOOR)), 2))
            row.append(fmt(ratio(figures.get("fixture"), figures.get("simdjson")), 2))
            row.append(fmt(self.ipb.get(workload, {}).get("fixture"), 2))
            rows.append(row)
        rows.append(self.other_row("round-trip latency, µs", self.latency, 1))
        rows.append(self.other_row("start-up to exit, empty input, ms", self.startup, 2))
        big_rss = {n: statistics.median(v) for n, v in self.rss["bigline"].items() if v}
        rows.append(self.other_row("peak RSS, 1 GiB line, KiB", big_rss, 0, ratios=False))
        rows.append(self.other_row("peak RSS, empty input, KiB", self.empty_rss, 0, ratios=False))
        return markdown_table(head, rows)

    def other_row(self, title, figures, digits, ratios=True):
        names = self.names()
        row = [title, ""] + [fmt(figures.get(n), digits) for n in names]
        vs_responder = ratio(figures.get("fixture"), figures.get("C responder"))
        row += [("vs C responder " + fmt(vs_responder, 2)) if ratios and vs_responder else "",
                "", "", ""]
        return row

    def pipe_table(self):
        """The pipe run: MB/s of each program and the fixture's ratios to the floor and `cat`."""
        names = self.names()
        head = (["workload", "size"] + [f"{n} MB/s" for n in names] +
                [f"fixture / {IO_FLOOR}", "fixture / cat", f"{IO_FLOOR} / cat"])
        rows = []
        for workload, _, _, title in WORKLOADS:
            figures = self.mbps[workload]
            size = self.files[workload].stat().st_size / MiB
            rows.append([title, f"{size:,.0f} MiB"] + [fmt(figures.get(n)) for n in names] +
                        [fmt(ratio(figures.get("fixture"), figures.get(IO_FLOOR)), 2),
                         fmt(ratio(figures.get("fixture"), figures.get("cat")), 2),
                         fmt(ratio(figures.get(IO_FLOOR), figures.get("cat")), 2)])
        return markdown_table(head, rows)

    def instructions_table(self):
        names = [p.name for p in self.programs if p.callgrind]
        head = ["workload (~sample)"] + names + ["fixture target"]
        rows = []
        for workload, _, _, title in WORKLOADS:
            figures = self.ipb.get(workload, {})
            target = INSTRUCTIONS_PER_BYTE.get(workload)
            rows.append([title] + [fmt(figures.get(n), 2) for n in names] +
                        [f"<= {target}" if target else ""])
        return markdown_table(head, rows)

    def cpu_table(self):
        """Where each program's time goes: its own user and system CPU seconds
        (medians), e.g. the write() calls of the answers on short traffic."""
        names = [n for n in self.names() if n not in ("cat", "wc -l")]
        head = ["workload"] + [f"{n} user / sys s" for n in names]
        rows = []
        for workload, _, _, title in WORKLOADS:
            row = [title]
            for name in names:
                runs = self.cpu[workload].get(name)
                if not runs:
                    row.append("–")
                    continue
                user = statistics.median(u for u, _ in runs)
                system = statistics.median(s for _, s in runs)
                row.append(f"{user:.2f} / {system:.2f}")
            rows.append(row)
        return markdown_table(head, rows)

    def targets(self):
        """(what, target, measured, met) for every target the fixture is tuned to; met is None
        for a figure shown beside them."""
        out = []
        for workload, want in THROUGHPUT_VS_CAT.items():
            got = ratio(self.mbps[workload].get("fixture"), self.mbps[workload].get("cat"))
            out.append((f"{workload}: throughput vs cat", f">= {want:.2f}", got,
                        got is not None and got >= want))
        for workload, want in THROUGHPUT_VS_SIMDJSON.items():
            got = ratio(self.mbps[workload].get("fixture"), self.mbps[workload].get("simdjson"))
            out.append((f"{workload}: throughput vs simdjson", f">= {want:.1f}", got,
                        got is not None and got >= want))
            # Beside the target, with no verdict: what the reads and writes alone reach here
            # (bench/README.md says where that bounds the fixture and where it does not).
            floor = ratio(self.mbps[workload].get(IO_FLOOR), self.mbps[workload].get("simdjson"))
            out.append((f"{workload}: {IO_FLOOR} vs simdjson (for reference)", "", floor, None))
        for title, figures, want in (("latency", self.latency, LATENCY_VS_RESPONDER),
                                     ("start-up", self.startup, STARTUP_VS_RESPONDER)):
            got = ratio(figures.get("fixture"), figures.get("C responder"))
            out.append((f"{title} vs C responder", f"<= {want:.2f}", got,
                        got is not None and got <= want))
        fixture_rss = self.rss["bigline"].get("fixture")
        growth = (statistics.median(fixture_rss) - self.empty_rss["fixture"]
                  if fixture_rss and "fixture" in self.empty_rss else None)
        out.append(("peak RSS growth on the big line, KiB", f"<= {RSS_GROWTH_KIB}", growth,
                    growth is not None and growth <= RSS_GROWTH_KIB))
        for workload, want in INSTRUCTIONS_PER_BYTE.items():
            got = self.ipb.get(workload, {}).get("fixture")
            out.append((f"{workload}: instructions per byte", f"<= {want}", got,
                        got is not None and got <= want))
        return out

    def targets_table(self):
        rows = [[what, want, fmt(got, 2), "" if ok is None else verdict(ok)]
                for what, want, got, ok in self.targets()]
        return markdown_table(["target", "wanted", "measured", "status"], rows)


def markdown_table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join(["---"] * len(head)) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def write_plot(report, results_dir, build_dir):
    if not shutil.which("gnuplot"):
        log("gnuplot not installed: no throughput.png")
        return
    names = report.names()
    data = build_dir / "throughput.dat"
    with open(data, "w") as f:
        f.write("workload " + " ".join(f'"{n}"' for n in names) + "\n")
        for workload, _, _, _ in WORKLOADS:
            figures = report.mbps[workload]
            f.write(workload + " " + " ".join(f"{figures.get(n, 0) or 0:.1f}" for n in names)
                    + "\n")
    columns = ", ".join(f"'{data}' using {i + 2}:xtic(1) title columnheader"
                        for i in range(len(names)))
    script = f"""
set terminal pngcairo size 1200,600 noenhanced font ',10'
set output '{results_dir / 'throughput.png'}'
set title 'Throughput through a pipe (MB/s, higher is better, log scale)'
set style data histograms
set style histogram clustered gap 1
set style fill solid border -1
set logscale y
set yrange [10:30000]
set ylabel 'MB/s'
set key outside right top
set grid ytics
plot {columns}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def write_report(report, results_dir, args, warnings, profiles, feeder):
    lines = ["# Benchmark results", "",
             f"Mode: {'quick' if args.quick else 'full'}; {args.runs} interleaved runs per "
             f"figure, median shown. Fixture: {fixture_revision(args.fixture_rev)}. Generated "
             f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} by "
             f"`{'BENCH_REV=' + args.fixture_rev + ' ' if args.fixture_rev else ''}bench/run.sh"
             f"{' --quick' if args.quick else ''}`; {args.cpu_note}.", "",
             "Machine:", ""] + [f"- {line}" for line in machine_summary()] + [""]
    lines += ["Throughput is input MB (10^6 bytes) per second of `FEEDER FILE | PROGRAM "
              f">/dev/null`, the feeder {feeder.describe()}, timed from the feeder's first write "
              "to the program's exit; `wc -l` reads the file directly (memory limit). The C "
              "responder answers every line containing \"event\" and so writes more output "
              f"than the others. The {IO_FLOOR} (bench/io_floor.c) reads the input and answers "
              "as many of its lines as the fixture does, parsing nothing: the pace of the reads "
              "and writes alone. Latency: one event line, then the whole "
              f"{len(ANSWER)}-line answer, {args.latency_rounds} times on one process. "
              "Instructions per byte: callgrind (user space only) on ~{:.0f} MB samples, "
              "empty-input run subtracted; valgrind runs AVX2 code at most (no AVX-512). Peak "
              "RSS: ru_maxrss through a small C "
              "launcher (bench/rss.c), whose floor `true` shows: "
              f"{fmt(report.empty_rss.get('true'))} KiB.".format(args.sample_bytes / MB), ""]
    if args.skipped:
        lines += [f"Not run: {', '.join(args.skipped)}.", ""]
    lines += ["## Figures", "", report.throughput_table(), "", "![throughput](throughput.png)",
              "", "## Instructions per input byte", "", report.instructions_table(), "",
              "## CPU time of the program (user / sys seconds, median)", "",
              report.cpu_table(), "",
              "## Targets", "", report.targets_table(), ""]
    if warnings:
        lines += ["## Warnings", ""] + [f"- {w}" for w in warnings] + [""]
    for workload, excerpt in profiles.items():
        lines += [f"<details><summary>callgrind profile of the fixture: {workload}</summary>",
                  "", "```", excerpt, "```", "</details>", ""]
    (results_dir / "latest.md").write_text("\n".join(lines))


def write_pipe_report(report, args, feeder, load):
    """The pipe run's figures and the conditions they were taken in: bench/results/pipe[-REV].md
    and a .json beside it."""
    name = f"pipe-{args.fixture_rev}" if args.fixture_rev else "pipe-latest"
    if args.quick:
        name += "-quick"
    stamp = time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())
    command = (f"{'BENCH_REV=' + args.fixture_rev + ' ' if args.fixture_rev else ''}"
               f"bench/run.sh {' '.join(own_arguments())}")
    lines = ["# The pipe run", "",
             f"Fixture: {fixture_revision(args.fixture_rev)}. {stamp}, `{command}`.", "",
             f"Every workload through a pipe into each program, `FEEDER FILE | PROGRAM "
             f">/dev/null`, {args.runs} interleaved rounds (the order of the programs rotating "
             f"from round to round), the median; {args.cpu_note}. Feeder: {feeder.describe()}; "
             "each run timed from the feeder's first write to the program's exit, the file read "
             "into the page cache before every run. The I/O floor (bench/io_floor.c) makes the "
             "fixture's reads and writes (as many answers, spread evenly) and parses nothing.", "",
             "Conditions:", ""] + [f"- {line}" for line in machine_summary()] + [
             f"- load average (1, 5, 15 min) at the start {load[0]}, at the end {load[1]}",
             f"- /proc/sys/fs/pipe-max-size {pipe_max_size()}", "",
             report.pipe_table(), "",
             "CPU time of each program (user / sys seconds, median):", "", report.cpu_table(), ""]
    text = "\n".join(lines)
    # A quick run's figures are for a glance, not for bench/results.
    out = (args.build_dir if args.quick else args.results_dir) / f"{name}.md"
    out.write_text(text)
    out.with_suffix(".json").write_text(json.dumps(
        {"fixture": fixture_revision(args.fixture_rev), "date": stamp, "command": command,
         "feeder": feeder.describe(), "cpus": args.cpu_note, "runs": args.runs,
         "load_average": load, "machine": machine_summary(),
         "mb_per_s": report.mbps,
         "bytes": {w: report.files[w].stat().st_size for w in report.files}}, indent=1))
    print(text)
    log(f"written to {out} (and {out.with_suffix('.json').name})")


def own_arguments():
    """The command line as given to bench/run.sh: without the options run.sh adds itself."""
    shown, skip = [], False
    for argument in sys.argv[1:]:
        if skip:
            skip = False
        elif argument in ("--build-dir", "--data-dir", "--fixture-rev"):
            skip = True
        else:
            shown.append(argument)
    return shown


def pipe_max_size():
    try:
        return int(Path("/proc/sys/fs/pipe-max-size").read_text())
    except (OSError, ValueError):
        return None


def load_average():
    return " / ".join(f"{value:.2f}" for value in os.getloadavg())


def missed_workloads(report):
    """Workloads with a missed throughput or instructions target: they get a profile."""
    missed = []
    for what, _, _, ok in report.targets():
        workload = what.split(":")[0]
        if (ok is False and ("throughput" in what or "instructions" in what)
                and workload not in missed):
            missed.append(workload)
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", type=Path, default=REPO_DIR / "build" / "bench")
    parser.add_argument("--results-dir", type=Path, default=BENCH_DIR / "results")
    parser.add_argument("--data-dir", type=Path, default=None,
                        help="where the generated inputs live (default: BUILD_DIR/data)")
    parser.add_argument("--fixture-rev", default=None,
                        help="the revision the fixture was built from (default: working tree)")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--cpus", default=os.environ.get("BENCH_CPUS", ""),
                        help="FEEDER,PROGRAM CPUs to pin to (default: the last two); 'none'")
    parser.add_argument("--pipe", action="store_true",
                        help="the pipe run alone: the fixture, the I/O floor and cat on every "
                             "workload, to bench/results/pipe[-REV].md")
    parser.add_argument("--feeder", choices=("fast", "cat"), default="fast",
                        help="what writes the workloads into the pipe: bench/feeder.c (fast, "
                             "the default) or cat FILE")
    parser.add_argument("--block-bytes", type=int, default=256 << 10,
                        help="the fast feeder's writes (256 KiB)")
    parser.add_argument("--pipe-bytes", type=int, default=None,
                        help="the pipe's buffer, set by the fast feeder (default: the largest "
                             "allowed, /proc/sys/fs/pipe-max-size; 0 leaves it as it comes)")
    args = parser.parse_args()
    args.runs = 3 if args.quick else 5
    args.latency_rounds = 2000 if args.quick else 20000
    args.sample_bytes = 1 * MB if args.quick else 10 * MB
    args.results_dir.mkdir(parents=True, exist_ok=True)

    if args.pipe:
        args.runs = 3 if args.quick else 7
    programs = make_programs(args.build_dir, args.pipe)
    files, samples = generate_data(args.build_dir, args.data_dir or args.build_dir / "data",
                                   args.quick,
                                   args.sample_bytes)
    feeder = Feeder(args.build_dir, args.feeder, args.block_bytes, args.pipe_bytes)
    cpus = choose_cpus(args.cpus)
    launcher = args.build_dir / "bench" / "bench_rss"
    if args.pipe:
        load = [load_average()]
        set_io_floor(programs, files)
        args.cpu_note = (f"feeder on CPU {cpus[0]}, program on CPU {cpus[1]}"
                         if cpus[0] is not None else "no CPU pinning")
        throughput, rss, cpu = measure_throughput(launcher, cpus, programs, files, args.runs,
                                                  set(), feeder)
        load.append(load_average())
        report = Report(programs, files, throughput, rss, {}, {}, {}, {}, cpu)
        write_pipe_report(report, args, feeder, load)
        return
    warnings = check_answers(programs, samples)
    # Python needs ~10 GiB to hold the 1 GiB line as a parsed value: too much
    # for a shared machine.
    skip = {("bigline", "python")}
    args.skipped = ["python on the 1 GiB line (~10 GiB RSS)"]
    set_io_floor(programs, files)
    args.cpu_note = (f"feeder on CPU {cpus[0]}, program on CPU {cpus[1]}; latency driver and "
                     f"program share CPU {cpus[1]}"
                     if cpus[0] is not None else "no CPU pinning")
    throughput, rss, cpu = measure_throughput(launcher, cpus, programs, files, args.runs, skip,
                                              feeder)
    empty_rss = peak_rss_on_empty_input(launcher, programs, args.runs)
    log("latency")
    latency = measure_latency(args.build_dir, cpus, programs, args.latency_rounds, args.runs)
    log("start-up")
    startup = measure_startup(cpus, programs, 50 if args.quick else 300, args.runs)
    ipb = {}
    callgrind_dir = args.build_dir / "callgrind"
    if not args.no_callgrind:
        log("instruction counts (callgrind)")
        ipb = measure_instructions(programs, samples, callgrind_dir)
    report = Report(programs, files, throughput, rss, empty_rss, latency, startup, ipb, cpu)
    profiles = {}
    if ipb:
        for workload in missed_workloads(report):
            profiles[workload] = profile_excerpt(callgrind_dir / f"fixture.{workload}.out",
                                                 args.build_dir / "xlate_fixture.source.cpp")
    write_plot(report, args.results_dir, args.build_dir)
    write_report(report, args.results_dir, args, warnings, profiles, feeder)
    print((args.results_dir / "latest.md").read_text())


if __name__ == "__main__":
    main()
