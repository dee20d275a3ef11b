#!/usr/bin/env python3
"""Two builds of the fixture side by side: interleaved rounds on the benchmark's own data files,
the order of the two alternating from round to round, each run `cat FILE | PROGRAM >/dev/null`
with the feeder on CPU 6 and the program on CPU 7 (bench/run.sh feeds from memory instead, through
bench/feeder.c; both programs here see the same feeder, which is what a comparison needs). Prints, per workload, the
ratio of the second program's median wall time and median CPU time (user + system, from wait4)
to the first's: below 1 is faster. On a shared machine this shows a few percent where two full
runs of bench/run.sh an hour apart cannot.

    bench/compare.py OLD_PROGRAM NEW_PROGRAM [ROUNDS]     (15 rounds by default)

Needs the data of a full run of bench/run.sh in build/bench/data, and taskset.
"""
import os
import statistics
import subprocess
import sys
from pathlib import Path
import time

DATA = Path(__file__).resolve().parent.parent / "build" / "bench" / "data"
WORKLOADS = {
    "short": "short-12000000.jsonl",
    "strings": "strings-268435456.jsonl",
    "nonascii": "nonascii-268435456.jsonl",
    "numbers": "numbers-134217728.jsonl",
    "nesting": "nesting-134217728.jsonl",
    "bigline": "bigline-1073741824.jsonl",
    "geojson": "geojson-134217728.jsonl",
    "catalogue": "catalogue-134217728.jsonl",
    "feed": "feed-134217728.jsonl",
}


def run_once(program, path):
    """Wall and CPU seconds of one run of the program on the file."""
    start = time.monotonic()
    with open(os.devnull, "wb") as sink:
        feeder = subprocess.Popen(["taskset", "-c", "6", "cat", str(path)], stdout=subprocess.PIPE)
        child = subprocess.Popen(["taskset", "-c", "7", program], stdin=feeder.stdout, stdout=sink)
        feeder.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        feeder.wait()
    if status != 0:
        sys.exit(f"{program} failed on {path.name} (wait status {status})")
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    programs = [os.path.abspath(p) for p in sys.argv[1:3]]
    rounds = int(sys.argv[3]) if len(sys.argv) == 4 else 15
    missing = [name for name in WORKLOADS.values() if not (DATA / name).exists()]
    if missing:
        sys.exit(f"not in {DATA}: {', '.join(missing)} (run bench/run.sh once)")
    times = {(w, i): [] for w in WORKLOADS for i in (0, 1)}
    for r in range(rounds):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for workload, name in WORKLOADS.items():
            for i in order:
                times[(workload, i)].append(run_once(programs[i], DATA / name))
    print(f"{rounds} interleaved rounds; second / first, medians")
    print("| workload | wall time | CPU time |")
    print("|---|---|---|")
    for workload in WORKLOADS:
        wall = [statistics.median(t[0] for t in times[(workload, i)]) for i in (0, 1)]
        cpu = [statistics.median(t[1] for t in times[(workload, i)]) for i in (0, 1)]
        print(f"| {workload} | {wall[1] / wall[0]:.3f} | {cpu[1] / cpu[0]:.3f} |")


if __name__ == "__main__":
    main()
