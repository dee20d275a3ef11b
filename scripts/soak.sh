#!/usr/bin/env bash
# Soak run: millions of random input lines through ONE fixture process, its whole output checked
# against the reference, and its resident memory sampled over the run. Not part of `ctest`.
#
# Usage: scripts/soak.sh [BUILD_DIR]        (default build/soak; configured and built if needed)
#   SOAK_LINES=10000000   number of input lines
#   SOAK_SEED=1           generator seed (a failure is replayed with the same seed)
#   SOAK_MODE=nocommit    run the fixture with XLATE_FIXTURE_MODE=nocommit (default: unset)
#   SOAK_SAMPLE_SECONDS=1 interval of the VmRSS samples from /proc/PID/status
#   SOAK_RSS_SLACK_KIB=1024  allowed growth of VmRSS from the first to the last sample
#
# The lines come from the reference generator (xlate_fixture_soak_generator), which also writes
# the output the fixture must give; both streams are hashed on the fly, so nothing is kept on disk.
# Exit status: 0 when the output matches, the fixture exits 0 with an empty stderr, and the
# resident size stays flat; 1 otherwise.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/soak}
lines=${SOAK_LINES:-10000000}
seed=${SOAK_SEED:-1}
mode=${SOAK_MODE:-}
interval=${SOAK_SAMPLE_SECONDS:-1}
slack_kib=${SOAK_RSS_SLACK_KIB:-1024}

# RelWithDebInfo: the reference generator does not build warning-free at -O3 with GCC 12.
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DXLATE_FIXTURE_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build_dir" --target xlate_fixture xlate_fixture_soak_generator >/dev/null

fixture=$build_dir/xlate_fixture
source_bin=$build_dir/tests/reference/xlate_fixture_soak_generator
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in" "$work/out"

status_kib() {  # status_kib PID FIELD -> the field of /proc/PID/status in KiB, empty if gone
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null || true
}

if [[ -n $mode ]]; then export XLATE_FIXTURE_MODE=$mode; else unset XLATE_FIXTURE_MODE; fi
SECONDS=0
"$fixture" <"$work/in" >"$work/out" 2>"$work/stderr" &
fixture_pid=$!
sha256sum <"$work/out" | cut -d' ' -f1 >"$work/got.sha" &
hash_pid=$!
"$source_bin" "$lines" "$seed" >(sha256sum | cut -d' ' -f1 >"$work/want.sha") \
  ${mode:+"$mode"} >"$work/in" 2>"$work/source.log" &
source_pid=$!

first_rss= last_rss= max_rss=0 samples=0
fixture_real=$(readlink -f "$fixture")
while kill -0 "$fixture_pid" 2>/dev/null; do
  # Until the shell's child has opened the FIFO and exec'ed, its memory is the shell's.
  if [[ $(readlink "/proc/$fixture_pid/exe" 2>/dev/null) != "$fixture_real" ]]; then
    sleep 0.05
    continue
  fi
  rss=$(status_kib "$fixture_pid" VmRSS)
  hwm=$(status_kib "$fixture_pid" VmHWM)
  if [[ -n $rss ]]; then
    first_rss=${first_rss:-$rss}
    last_rss=$rss
    (( rss > max_rss )) && max_rss=$rss
    [[ -n $hwm ]] && last_hwm=$hwm
    samples=$((samples + 1))
  fi
  sleep "$interval"
done

source_status=0; wait "$source_pid" || source_status=$?
fixture_status=0; wait "$fixture_pid" || fixture_status=$?
wait "$hash_pid"
elapsed=$SECONDS
# The expected-output hash runs in a process substitution, which cannot be waited on by name.
for _ in $(seq 100); do [[ -s $work/want.sha ]] && break; sleep 0.1; done

echo "soak: $(cat "$work/source.log") seed=$seed mode=${mode:-<unset>}"
echo "soak: fixture exit status $fixture_status, stderr $(wc -c <"$work/stderr") bytes, $elapsed s"
echo "soak: VmRSS first ${first_rss:-?} KiB, last ${last_rss:-?} KiB, max $max_rss KiB," \
  "VmHWM ${last_hwm:-?} KiB ($samples samples, every ${interval} s)"
echo "soak: output sha256 $(cat "$work/got.sha")"
echo "soak: wanted sha256 $(cat "$work/want.sha")"

failed=0
if [[ $source_status -ne 0 ]]; then echo "soak: FAIL: the line source failed ($source_status)"; failed=1; fi
if [[ $fixture_status -ne 0 ]]; then echo "soak: FAIL: fixture exit status $fixture_status"; failed=1; fi
if [[ -s $work/stderr ]]; then echo "soak: FAIL: fixture wrote to stderr:"; head -c 2000 "$work/stderr"; failed=1; fi
if [[ $(cat "$work/got.sha") != "$(cat "$work/want.sha")" ]]; then
  echo "soak: FAIL: output differs from the reference (replay with SOAK_SEED=$seed)"; failed=1
fi
if [[ -n $first_rss && $((last_rss - first_rss)) -gt $slack_kib ]]; then
  echo "soak: FAIL: resident size grew by $((last_rss - first_rss)) KiB"; failed=1
fi
[[ $failed -eq 0 ]] && echo "soak: PASS"
exit "$failed"
