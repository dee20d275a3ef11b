#!/usr/bin/env python3
"""Do the tests bite? Plants one fault at a time in the fast paths of a copy of the program,
builds the in-process tests against that copy, runs them (60 s at most), and expects a failure
whose message names the fast path that was broken.

Each fault is found by its text, not a line number; the script fails loudly when a text no
longer occurs exactly once, so that it is updated when the code moves.

    scripts/mutation_check.py            every fault, several at a time
    scripts/mutation_check.py NAME...    only these

Needs g++ and GoogleTest (libgtest-dev). Work files go to build/mutation/.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SOURCE = REPO / "tests" / "fixtures" / "xlate_fixture.cpp"
WORK = REPO / "build" / "mutation"
TIMEOUT = 60

# (name, the fast path a failure must name, text in the program, what replaces it)
FAULTS = [
    ("descent-colon-rule", "descent_",
     "  fault |= colon & ~(name_close << 1);\n", "\n"),
    ("number-position-off-by-one", "number",
     "return magnitude_in_range((int_end - int_begin) + exp, [&] {",
     "return magnitude_in_range((int_end - int_begin) + exp - 1, [&] {"),
    ("string-mask-misses-backslash", "short_string",
     """_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\\\'))));""",
     """_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));"""),
    ("character-cut-at-block-end", "wide_text",
     "  if (block_end[-3] >= 0xF0) return 3;\n", "\n"),
    ("closing-run-ignores-kinds", "pop_run16",
     "  if (top_first != (bits.curly & ((uint32_t{1} << count) - 1))) return 0;",
     "  if (top_first != (top_first & bits.closer)) return 0;"),
    ("literal-last-letter", "literal",
     'return available >= 5 && std::memcmp(p, "false", 5) == 0 ? 5 : 0;',
     'return available >= 5 && std::memcmp(p, "false", 4) == 0 ? 5 : 0;'),
    ("digit-run-end", "number_long",
     "if (not_digits != 0) return p + (std::countr_zero(not_digits) >> 3);",
     "if (not_digits != 0) return p + (std::countr_zero(not_digits) >> 3) + 1;"),
    ("lone-low-surrogate-escape", "escapes",
     "if (unit < 0 || is_low_surrogate(static_cast<uint32_t>(unit))) return p;",
     "if (unit < 0) return p;"),
    ("leading-zero-in-lists", "number_list",
     "(int_start & n.zero & n.digit >> 1) |  // a leading zero", "0 |"),
    ("wide-utf8-allows-surrogates", "wide_text",
     "kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,",
     "kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3,"),
    ("comma-kind-after-value", "after_value",
     "if (!in_object_) return Step{p, State::VA};",
     "if (in_object_) return Step{p, State::VA};"),
]


def build(fault):
    """Builds the tests against a copy of the program with the fault planted."""
    name, _, text, replacement = fault
    source = SOURCE.read_text()
    count = source.count(text)
    if count != 1:
        return f"the text occurs {count} times, not once: update the script"
    directory = WORK / name
    shutil.rmtree(directory, ignore_errors=True)
    (directory / "tests" / "fixtures").mkdir(parents=True)
    (directory / "tests" / "support").symlink_to(REPO / "tests" / "support")
    shutil.copytree(REPO / "tests" / "unit", directory / "tests" / "unit")
    (directory / "tests" / "fixtures" / "xlate_fixture.cpp").write_text(
        source.replace(text, replacement, 1))
    result = subprocess.run(
        ["g++", "-std=c++20", "-O2", "-DXLATE_FIXTURE_CHECK_FAST_PATHS",
         f"-I{directory / 'tests' / 'support'}",
         *sorted(str(p) for p in (directory / "tests" / "unit").glob("*.cpp")),
         "-lgtest", "-lgtest_main", "-pthread", "-o", str(directory / "unit")],
        capture_output=True, text=True)
    if result.returncode != 0:
        (directory / "build.log").write_text(result.stderr)
        return f"does not build (see {directory / 'build.log'})"
    return None


def run(fault):
    """Runs the tests of one planted fault; true when a failure names its fast path."""
    name, path, _, _ = fault
    directory = WORK / name
    start = time.monotonic()
    try:
        test = subprocess.run([str(directory / "unit")], capture_output=True, text=True,
                              timeout=TIMEOUT, errors="replace")
        output, status = test.stdout + test.stderr, test.returncode
    except subprocess.TimeoutExpired as e:
        output, status = (e.stdout or b"").decode(errors="replace"), None
    seconds = time.monotonic() - start
    (directory / "test.log").write_text(output)
    if status == 0:
        return False, "MISSED: every test passed"
    if status is None:
        return False, f"MISSED: nothing failed within {TIMEOUT} s"
    failed = re.findall(r"^\[  FAILED  \] (\S+) \(", output, re.M)
    running = re.findall(r"^\[ RUN      \] (\S+)", output, re.M)
    caught_by = failed[0] if failed else running[-1] if running else "?"
    naming = [line.strip() for line in output.splitlines()
              if path in line and any(word in line for word in MESSAGES)]
    if not naming:
        return False, (f"caught by {caught_by} in {seconds:.0f} s, but no message names {path} "
                       f"(see {directory / 'test.log'})")
    return True, f"caught by {caught_by} in {seconds:.0f} s: {naming[0][:150]}"


# What the tests say when they name a fast path: the step-by-step check, and the tests that
# see each path take bytes.
MESSAGES = ("fast path", "took nothing", "not this level")


def main():
    wanted = set(sys.argv[1:])
    unknown = wanted - {f[0] for f in FAULTS}
    if unknown:
        sys.exit(f"no such fault: {', '.join(sorted(unknown))}")
    chosen = [f for f in FAULTS if not wanted or f[0] in wanted]
    WORK.mkdir(parents=True, exist_ok=True)
    # Built side by side; run one at a time, so that each has the machine for its 60 seconds.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        built = list(pool.map(build, chosen))
    caught = 0
    for fault, problem in zip(chosen, built):
        ok, line = (False, problem) if problem else run(fault)
        caught += ok
        print(f"{fault[0]}: {line}", flush=True)
    print(f"{caught} of {len(chosen)} faults caught")
    sys.exit(0 if caught == len(chosen) else 1)


if __name__ == "__main__":
    main()
