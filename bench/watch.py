#!/usr/bin/env python3
"""The drop-in, xlate_fixture_watch, against the fixture it stands in for: the round trip of one
event line and the throughput on every workload, in interleaved rounds (the order of the programs
rotating), and the instructions per byte of each on the workloads' samples. The drop-in runs as a
host would start it, with its report (of the lines without an answer, and the summary) going to
a file, /dev/null here; `--all` adds a run that reports every line.

    bench/watch.py [--rounds N] [--full] [--all] [--no-callgrind] [--out FILE]

Needs build/bench built by bench/run.sh (or `cmake --build build/bench --target xlate_fixture
xlate_fixture_watch bench_gen_data bench_latency bench_feeder bench_rss`). The workloads are
bench.py's at their quick sizes (12-128 MB) unless --full. Writes a Markdown table to stdout and,
with --out, to FILE.
"""
import argparse
import os
import statistics
import tempfile
from pathlib import Path

import bench as B


def ratio_columns(names):
    return f"{' | '.join(names)} | {' | '.join(n + ' / fixture' for n in names[1:])}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", type=Path, default=B.REPO_DIR / "build" / "bench")
    parser.add_argument("--data-dir", type=Path, default=None)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--latency-rounds", type=int, default=20000)
    parser.add_argument("--full", action="store_true", help="the workloads at their full sizes")
    parser.add_argument("--all", action="store_true", help="also the drop-in reporting every line")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--cpus", default=os.environ.get("BENCH_CPUS", ""))
    parser.add_argument("--out", type=Path, default=None)
    args = parser.parse_args()

    build = args.build_dir
    watch = str(build / "xlate_fixture_watch")
    programs = [
        B.Program("fixture", [str(build / "xlate_fixture")]),
        B.Program("drop-in", [watch, "--log", os.devnull]),
    ]
    if args.all:
        programs.append(B.Program("drop-in --all", [watch, "--all", "--log", os.devnull]))
    names = [p.name for p in programs]
    files, samples = B.generate_data(build, args.data_dir or build / "data", not args.full,
                                     1 * B.MB)
    feeder = B.Feeder(build, "fast", 256 << 10, None)
    cpus = B.choose_cpus(args.cpus)
    launcher = build / "bench" / "bench_rss"
    load = [B.load_average()]
    B.log("latency")
    latency = {name: [] for name in names}
    for repeat in range(args.rounds):
        figures = B.measure_latency(build, cpus, B.rotated(programs, repeat),
                                    args.latency_rounds, 1)
        for name, value in figures.items():
            latency[name].append(value)
    throughput, _, cpu = B.measure_throughput(launcher, cpus, programs, files, args.rounds, set(),
                                              feeder)
    load.append(B.load_average())
    ipb = {}
    if not args.no_callgrind:
        B.log("callgrind")
        with tempfile.TemporaryDirectory() as out_dir:
            ipb = B.measure_instructions(programs, samples, Path(out_dir))

    head = "|---|" + "---|" * (2 * len(names) - 1)
    lat = {n: statistics.median(v) for n, v in latency.items()}
    rows = [f"| figure | {ratio_columns(names)} |", head,
            f"| round trip, µs (median of {args.rounds}) | " +
            " | ".join(f"{lat[n]:.1f}" for n in names) + " | " +
            " | ".join(f"{lat[n] / lat['fixture']:.2f}" for n in names[1:]) + " |"]
    for workload, path in files.items():
        size = path.stat().st_size
        secs = {n: statistics.median(throughput[workload][n]) for n in names}
        rows.append(f"| {workload}, MB/s ({size / B.MB:,.0f} MB) | " +
                    " | ".join(f"{size / secs[n] / B.MB:,.0f}" for n in names) + " | " +
                    " | ".join(f"{secs[n] / secs['fixture']:.2f}" for n in names[1:]) + " |")
    cpu_rows = []
    for workload in files:
        used = {n: statistics.median(sum(u) for u in cpu[workload][n]) for n in names}
        cpu_rows.append(f"| {workload} | " + " | ".join(f"{used[n]:.3f}" for n in names) + " | " +
                        " | ".join(f"{used[n] / used['fixture']:.2f}" for n in names[1:]) + " |")
    ipb_rows = []
    for workload, by_program in ipb.items():
        ipb_rows.append(f"| {workload} | " + " | ".join(f"{by_program[n]:.2f}" for n in names) +
                        " | " + " | ".join(f"{by_program[n] / by_program['fixture']:.2f}"
                                           for n in names[1:]) + " |")
    lines = [
        f"Machine: {'; '.join(B.machine_summary())}; load average {load[0]} before, {load[1]} "
        "after.",
        "",
        f"Feeder on CPU {cpus[0]}, program on CPU {cpus[1]}; latency driver and program share CPU "
        f"{cpus[1]}; {args.rounds} interleaved rounds, medians. The ratio columns are the "
        "drop-in's time over the fixture's (above 1: slower).",
        "",
        *rows,
        "",
        "Program CPU time (user + system), s, medians:",
        "",
        f"| workload | {ratio_columns(names)} |", head, *cpu_rows,
    ]
    if ipb_rows:
        lines += ["", "Instructions per input byte (callgrind, 1 MB samples, the run on empty "
                  "input subtracted):", "", f"| workload | {ratio_columns(names)} |", head,
                  *ipb_rows]
    text = "\n".join(lines)
    print(text)
    if args.out:
        args.out.write_text(text + "\n")


if __name__ == "__main__":
    main()
