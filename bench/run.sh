#!/usr/bin/env bash
# Builds the fixture (Release) and the benchmark's own programs in build/bench,
# then measures them side by side and writes bench/results/latest.md and
# bench/results/throughput.png.
#
#   bench/run.sh            full run (several minutes, ~2.5 GB of generated data)
#   bench/run.sh --quick    small data and fewer runs, under a minute
#   BENCH_QUICK=1 bench/run.sh   same as --quick
#
# Needs: cmake, ninja, a C and C++ compiler, python3, and the Debian packages
# nlohmann-json3-dev libsimdjson-dev valgrind hyperfine gnuplot-nox.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$repo/build/bench}"
args=("$@")
if [[ "${BENCH_QUICK:-0}" != 0 ]]; then args+=(--quick); fi

# -g only adds debug information (for the callgrind profiles); the code is the
# same as a plain Release build.
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DXLATE_FIXTURE_BUILD_TESTS=OFF -DXLATE_FIXTURE_BUILD_BENCH=ON \
  -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null
# The fixture's source may change while the benchmark runs; the profiles must
# quote the lines that were compiled, so keep the source the build saw.
fixture="$repo/tests/fixtures/xlate_fixture.cpp"
snapshot="$build/xlate_fixture.source.cpp"
for attempt in 1 2 3; do
  cp "$fixture" "$snapshot"
  cmake --build "$build" --target xlate_fixture bench_gen_data bench_latency bench_responder \
    bench_yardstick_nlohmann bench_yardstick_simdjson bench_rss
  if cmp -s "$fixture" "$snapshot"; then break; fi
done

exec python3 "$repo/bench/bench.py" --build-dir "$build" "${args[@]}"
