#!/usr/bin/env bash
# Builds the fixture (Release) and the benchmark's own programs in build/bench,
# then measures them side by side and writes bench/results/latest.md and
# bench/results/throughput.png.
#
#   bench/run.sh                 full run (~5-12 minutes, ~2.5 GB of generated data)
#   bench/run.sh --quick         small data and fewer runs, under a minute once built
#   bench/run.sh --pipe          the pipe run alone: the fixture, the I/O floor and cat on every
#                                workload through the fast feeder (bench/results/pipe[-REV].md)
#   BENCH_QUICK=1 bench/run.sh   same as --quick
#   BENCH_REV=HEAD bench/run.sh  measure the fixture as committed in that revision
#                                rather than the working tree (built in build/bench-rev)
#
# Needs: cmake, ninja, a C and C++ compiler, python3, and the Debian packages
# nlohmann-json3-dev libsimdjson-dev valgrind hyperfine gnuplot-nox.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_dir="$repo"
build="${BENCH_BUILD_DIR:-$repo/build/bench}"
args=("$@")
if [[ "${BENCH_QUICK:-0}" != 0 ]]; then args+=(--quick); fi

if [[ -n "${BENCH_REV:-}" ]]; then
  # That revision's sources with this working tree's benchmark.
  rev="$(git -C "$repo" rev-parse --short "$BENCH_REV")"
  build="${BENCH_BUILD_DIR:-$repo/build/bench-rev}"
  source_dir="$build/source"
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  # Extracted with the time of extraction (-m), not of the commit: the build directory is kept,
  # and sources dated back to their commit would look older than the objects of another revision
  # built there before, which would then be measured in their place.
  git -C "$repo" archive "$rev" | tar -x -m -C "$source_dir"
  rm -rf "$source_dir/bench"
  ln -s "$repo/bench" "$source_dir/bench"
  args+=(--fixture-rev "$rev")
fi

# -g only adds debug information (for the callgrind profiles); the code is the
# same as a plain Release build.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DXLATE_FIXTURE_BUILD_TESTS=OFF -DXLATE_FIXTURE_BUILD_BENCH=ON \
  -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null

# The fixture's source may change while the benchmark runs; the profiles must
# quote the lines that were compiled, so keep the source the build saw.
fixture="$source_dir/tests/fixtures/xlate_fixture.cpp"
snapshot="$build/xlate_fixture.source.cpp"
for attempt in 1 2 3; do
  cp "$fixture" "$snapshot"
  cmake --build "$build" --target xlate_fixture xlate_fixture_watch bench_gen_data bench_latency bench_responder \
    bench_io_floor bench_feeder bench_yardstick_nlohmann bench_yardstick_simdjson bench_rss
  if cmp -s "$fixture" "$snapshot"; then break; fi
done

exec python3 "$repo/bench/bench.py" --build-dir "$build" --data-dir "$repo/build/bench/data" \
  "${args[@]}"
