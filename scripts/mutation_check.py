#!/usr/bin/env python3
"""Do the tests bite? Plants one fault at a time in the fast paths of a copy of the program (and
in the core's rule at the border of the double range), builds the in-process tests against that
copy, runs them, and expects a failure whose message names the fast path (or the form of the
masks) that was broken, or for the core, the test that holds its verdicts to strtod's. Faults in
what the explainer says (its excerpts, its identifiers, its count of lines, the reasons it gives)
are planted the same way, and must fail a test whose name, or the words of whose failure, hold the
text given. Faults in plain code that no check names, such as the reader of typed console input,
are expected to fail a named test.

The faults in the generic code and in the SSE2 and AVX2 forms are built natively and given 60
seconds each; those in the NEON forms are built for ARM64 (statically, against GoogleTest built
for it from Debian's source tree) and run under qemu-aarch64, as in the aarch64 leg, given
300 seconds each, several at a time.

Each fault is found by its text, not a line number, in the fixture's file or the explainer's;
the script fails loudly when a text no longer occurs exactly once in the two, so that it is
updated when the code moves.

    scripts/mutation_check.py            every fault
    scripts/mutation_check.py NAME...    only these
    scripts/mutation_check.py --neon     only the NEON faults (--x86: only the others)

Needs g++, GoogleTest (libgtest-dev) and SIMDe (libsimde-dev); for the NEON faults g++-aarch64-linux-gnu, qemu-user
and googletest (the sources), else they are left out with a notice. Work files go to
build/mutation/.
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
FIXTURES = REPO / "tests" / "fixtures"
SOURCES = [FIXTURES / "xlate_fixture.cpp", FIXTURES / "xlate_fixture_explain.cpp"]
WORK = REPO / "build" / "mutation"
GTEST_SOURCE = Path("/usr/src/googletest/googletest")

# (name, processor, what a failure must name, text in the program, what replaces it). What a
# failure must name is a fast path, named in a failure's message, or "test:" and the start of the
# full name of a test that must fail.
FAULTS = [
    ("descent-colon-rule", "x86", "descent_",
     "  fault |= colon & ~(name_close << 1);\n", "\n"),
    ("number-position-off-by-one", "x86", "number",
     "int64_t position = (int_end - int_begin) + exp;",
     "int64_t position = (int_end - int_begin) + exp - 1;"),
    # The border of the double range: the lists' shortcut for short mantissas with exponents of
    # three digits (its comparison, the skip below 300 and the runs of ten digits that stop it),
    # the short numbers' exponents taken without a look, the digits after the 17th compared with
    # the midpoint's by the fast paths, and in the core, where only the tests' own verdicts
    # (the table's, strtod's) can tell.
    ("shortcut-border-at-most", "x86", "number_list",
     "  return int_digits + exp < kBorderPosition;",
     "  return int_digits + exp <= kBorderPosition;"),
    ("shortcut-below-300-any-exponent", "x86", "number_list",
     "const uint64_t below_300 = n.small & ~(d >> 3);",
     "const uint64_t below_300 = n.digit & ~(d >> 3);"),
    ("shortcut-runs-of-eleven", "x86", "number_list",
     "const uint64_t runs10 = runs4 & runs4 >> 4 & d >> 8 & d >> 9;",
     "const uint64_t runs10 = runs4 & runs4 >> 4 & d >> 8 & d >> 9 & d >> 10;"),
    ("short-number-three-digit-exponent-unlooked", "x86", "number_short",
     "if (!negative && at - digits > 2 &&", "if (!negative && at - digits > 3 &&"),
    ("fast-tail-skips-a-digit", "x86", "number_long",
     "b += std::min<ptrdiff_t>(b_end - b, kLeadingDigitCount - in_a);",
     "b += std::min<ptrdiff_t>(b_end - b, kLeadingDigitCount - in_a + 1);"),
    ("core-midpoint-taken", "x86", "the core",
     "(equal_ >= 0 && equal_ < kDigits); }", "(equal_ >= 0 && equal_ <= kDigits); }"),
    ("string-stop-misses-backslash", "x86", "string",
     "  return below_signed(b, ' ') | eq(b, '\"') | eq(b, '\\\\');\n",
     "  return below_signed(b, ' ') | eq(b, '\"');\n"),
    ("character-cut-at-block-end", "x86", "wide_text",
     "  if (block_end[-3] >= 0xF0) return 3;\n", "\n"),
    ("closing-run-ignores-kinds", "x86", "pop_run16",
     "  if (reversed_bits(stack_bits(depth_ - count, count), count) != kinds) return false;\n",
     "\n"),
    ("literal-last-letter", "x86", "literal",
     'return available >= 5 && std::memcmp(p, kFive, 5) == 0 ? 5 : 0;',
     'return available >= 5 && std::memcmp(p, kFive, 4) == 0 ? 5 : 0;'),
    ("digit-run-end", "x86", "number_long",
     "if (not_digits != 0) return p + (std::countr_zero(not_digits) >> 3);",
     "if (not_digits != 0) return p + (std::countr_zero(not_digits) >> 3) + 1;"),
    ("character-second-byte-low-bound", "x86", "chars",
     "end - p < lead.length || p[1] < lead.low || p[1] > lead.high) return p;",
     "end - p < lead.length || p[1] > lead.high) return p;"),
    ("lone-low-surrogate-escape", "x86", "escapes",
     "if (unit < 0 || is_low_surrogate(static_cast<uint32_t>(unit))) return p;",
     "if (unit < 0) return p;"),
    ("low-half-without-its-u", "x86", "escapes",
     " ||\n      json::next(State::HU, p[7]) != static_cast<uint8_t>(State::U1))\n",
     ")\n"),
    ("leading-zero-in-lists", "x86", "number_list",
     "(int_start & n.zero & n.digit >> 1) |  // a leading zero", "0 |"),
    ("short-number-one-byte-long", "x86", "number_short",
     "if (int_end == int_begin || int_end >= kWidth) return p;",
     "if (int_end == int_begin || int_end > kWidth) return p;"),
    ("wide-utf8-allows-surrogates", "x86", "wide_text",
     "kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,",
     "kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3,"),
    ("wide-utf8-allows-overlong-leads", "x86", "wide_text",
     "kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,",
     "kTooShort, kTooShort, kTooShort | kOverlong3 | kSurrogate,"),
    ("avx2-bytes-before-a-vector", "x86", "avx2 lanes",
     "_mm256_permute2x128_si256(before.v, now.v, 0x21)",
     "_mm256_permute2x128_si256(now.v, before.v, 0x21)"),
    ("pext-gather-swapped", "x86", "descent_pext",
     "push_kinds(gather_bits(cut.lcurly, cut.opened), opened)",
     "push_kinds(gather_bits(cut.opened, cut.lcurly), opened)"),
    ("comma-kind-after-value", "x86", "after_value",
     "if (!s.core().in_object()) return Step{p, State::VA};",
     "if (s.core().in_object()) return Step{p, State::VA};"),
    # The NEON forms: the masks of 64, 32 and 16 bytes (block masks, string and digit masks,
    # closing runs), the first stop of 16 bytes, and the UTF-8 check of text blocks.
    ("neon-fold-of-four-out-of-order", "aarch64", "neon",
     "vpaddq_u8(kept[2], kept[3])", "vpaddq_u8(kept[3], kept[2])"),
    ("neon-lane-bits-out-of-order", "aarch64", "neon",
     "kLaneBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2,",
     "kLaneBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 2, 1,"),
    ("neon-fold-one-short", "aarch64", "neon",
     "    sum = vpaddq_u8(sum, sum);\n    return vgetq_lane_u64", "    return vgetq_lane_u64"),
    ("neon-narrowed-by-a-byte", "aarch64", "neon",
     "vshrn_n_u16(vreinterpretq_u16_u8(m.v), 4)", "vshrn_n_u16(vreinterpretq_u16_u8(m.v), 8)"),
    ("neon-at-most-is-below", "aarch64", "neon",
     "return {vcleq_u8(a.v, vdupq_n_u8(c))};", "return {vcltq_u8(a.v, vdupq_n_u8(c))};"),
    ("neon-unsigned-compare", "aarch64", "neon",
     "return {vcltq_s8(vreinterpretq_s8_u8(a.v), vdupq_n_s8(c))};",
     "return {vcltq_u8(a.v, vdupq_n_u8(static_cast<uint8_t>(c)))};"),
    ("neon-utf8-bytes-before-a-vector", "aarch64", "wide_text",
     "return {vextq_u8(before.v, now.v, 16 - N)};", "return {vextq_u8(now.v, before.v, 16 - N)};"),
    # The reader of typed console input (Windows' ReadConsoleW), run on any system through its
    # seam: Ctrl+Z, what one read leaves to the next, and the conversion to UTF-8.
    ("typed-ctrl-z-mid-line", "x86", "test:TypedInput.",
     "if (wide[i] == 0x1A && (i == 0 ? in.at_line_start : wide[i - 1] == L'\\n')) {",
     "if (wide[i] == 0x1A) {"),
    ("typed-ctrl-z-after-lf-in-a-read", "x86", "test:TypedInput.",
     "(i == 0 ? in.at_line_start : wide[i - 1] == L'\\n')", "(i == 0 ? in.at_line_start : false)"),
    ("typed-line-start-not-carried", "x86", "test:TypedInput.",
     "(i == 0 ? in.at_line_start : wide[i - 1] == L'\\n')",
     "(i == 0 ? true : wide[i - 1] == L'\\n')"),
    ("typed-line-start-lost-at-read-end", "x86", "test:TypedInput.",
     "in.at_line_start = wide[count - 1] == L'\\n';", "in.at_line_start = false;"),
    ("typed-held-surrogate-dropped", "x86", "test:TypedInput.",
     "in.held = wide[--count];", "--count;"),
    ("typed-held-surrogate-at-end-of-input", "x86", "test:TypedInput.",
     "if (got == 0) return count == 0 ? 0 : -1;", "if (got == 0) return 0;"),
    ("typed-unpaired-surrogate-converted", "x86", "test:TypedInput.",
     "    if (!utf16_is_well_formed(wide, count)) return -1;\n", "\n"),
    ("typed-pair-without-its-plane", "x86", "test:TypedInput.",
     "c = 0x10000 + ((c - 0xD800) << 10)", "c = ((c - 0xD800) << 10)"),
    ("typed-continuation-bits", "x86", "test:TypedInput.",
     "(0x80 | (c >> (6 * k) & 0x3F))", "(0x80 | (c >> (6 * k) & 0x1F))"),
]
# What the explainer says: each fault must fail a test whose name, or a line of whose failure
# message, holds the text given (a test's name or a row's).
EXPLAINER_FAULTS = [
    ("explainer-reason-ids-swapped", "x86", "ReasonIdentifierInTheJsonForm",
     '{Reason::overlong, "overlong"},\n    {Reason::encoded_surrogate, "encoded_surrogate"},',
     '{Reason::overlong, "encoded_surrogate"},\n    {Reason::encoded_surrogate, "overlong"},'),
    ("explainer-comma-note-in-arrays", "x86", "a comma missing before a string in an array",
     "if (b == '\"' && r.in_object)", "if (b == '\"')"),
    ("reason-trailing-comma-in-objects", "x86", "a ']' where a value should be, in an object",
     "if (state == VA && !in_object && c == json::C_RSQRB)",
     "if (state == VA && (in_object || !in_object) && c == json::C_RSQRB)"),
    ("explainer-bad-close-of-one-kind", "x86", "LinesLongerThanItKeeps",
     "byte_of(r, at, r.in_object ? ']' : '}')", "byte_of(r, at, ']')"),
    ("explainer-caret-after-tab", "x86", "CaretAfterCharactersOfOtherWidths",
     "    width += escape.view().size();\n",
     "    width += escape.view().size() + (b == '\\t');\n"),
    ("explainer-caret-after-wide-character", "x86", "CaretAfterCharactersOfOtherWidths",
     "      width += display_width(cp);\n",
     "      width += display_width(cp) + (display_width(cp) == 2);\n"),
    ("explainer-combining-mark-one-column", "x86", "a combining mark",
     "  if (is_combining_mark(cp)) return 0;\n", "\n"),
    ("explainer-not-read-without-the-unended-line", "x86", "one line after it, without LF",
     "r.lines = not_read_ + partial_;", "r.lines = not_read_;"),
    ("explainer-no-not-read-line-after-one-unended-line", "x86", "one line after it, without LF",
     "if (not_read_ + partial_ > 0) {", "if (not_read_ > 0) {"),
    ("explainer-summary-not-read-one-more", "x86", "NotReadLineAndSummary",
     "counts_.not_read = r.lines;", "counts_.not_read = r.lines + 1;"),
]
EXPLAINER_NAMES = {f[0] for f in EXPLAINER_FAULTS}
FAULTS += EXPLAINER_FAULTS
TIMEOUT = {"x86": 60, "aarch64": 300}


def neon_tools_missing():
    for tool in ("aarch64-linux-gnu-g++", "qemu-aarch64"):
        if shutil.which(tool) is None:
            return f"{tool} not found (Debian: g++-aarch64-linux-gnu qemu-user)"
    if not (GTEST_SOURCE / "src" / "gtest-all.cc").exists():
        return f"no GoogleTest sources in {GTEST_SOURCE} (Debian: googletest)"
    return None


def gtest_for_aarch64():
    """GoogleTest's objects for ARM64, built once."""
    directory = WORK / "gtest-aarch64"
    objects = [directory / "gtest-all.o", directory / "gtest_main.o"]
    if all(o.exists() for o in objects):
        return objects
    directory.mkdir(parents=True, exist_ok=True)
    for source, obj in zip(("gtest-all.cc", "gtest_main.cc"), objects):
        subprocess.run(["aarch64-linux-gnu-g++", "-std=c++20", "-O2", "-pthread",
                        f"-I{GTEST_SOURCE / 'include'}", f"-I{GTEST_SOURCE}", "-c",
                        str(GTEST_SOURCE / "src" / source), "-o", str(obj)], check=True)
    return objects


def build(fault):
    """Builds the tests against a copy of the program with the fault planted."""
    name, arch, _, text, replacement = fault
    texts = {path: path.read_text() for path in SOURCES}
    count = sum(source.count(text) for source in texts.values())
    if count != 1:
        return f"the text occurs {count} times, not once: update the script"
    directory = WORK / name
    shutil.rmtree(directory, ignore_errors=True)
    (directory / "tests" / "fixtures").mkdir(parents=True)
    (directory / "tests" / "support").symlink_to(REPO / "tests" / "support")
    shutil.copytree(REPO / "tests" / "unit", directory / "tests" / "unit")
    # The tests compile the program in through the explainer's file, which includes the fixture's
    # from beside it: both copied, the fault planted in the one that holds its text.
    for path, source in texts.items():
        (directory / "tests" / "fixtures" / path.name).write_text(
            source.replace(text, replacement, 1))
    # The unit tests as tests/CMakeLists.txt builds them: their own sources and the shared table
    # of line cases, with the JSON corpus that the explainer's tests read.
    sources = sorted(str(p) for p in (directory / "tests" / "unit").glob("*.cpp"))
    sources.append(str(REPO / "tests" / "support" / "cases.cpp"))
    corpus = REPO / "tests" / "data" / "json-test-suite" / "test_parsing"
    flags = ["-std=c++20", "-O2", "-DXLATE_FIXTURE_CHECK_FAST_PATHS",
             f'-DXLATE_FIXTURE_JSON_SUITE_DIR="{corpus}"',
             f"-I{directory / 'tests' / 'support'}"]
    if arch == "aarch64":
        command = ["aarch64-linux-gnu-g++", *flags, f"-I{GTEST_SOURCE / 'include'}", *sources,
                   *map(str, gtest_for_aarch64()), "-static", "-pthread", "-o",
                   str(directory / "unit")]
    else:
        # With the NEON form beside SSE2, on SIMDe, as the quick run builds them.
        command = ["g++", *flags, "-DXLATE_FIXTURE_SIMDE_NEON", *sources, "-lgtest",
                   "-lgtest_main", "-pthread", "-o", str(directory / "unit")]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        (directory / "build.log").write_text(result.stderr)
        # A rule of the masks is held to the core's table at compile time.
        if "byte_rules_agree_with_the_core" in result.stderr:
            return "CAUGHT at compile time: the byte rules disagree with the core's table"
        return f"does not build (see {directory / 'build.log'})"
    return None


def run(fault):
    """Runs the tests of one planted fault; true when a failure names its fast path (or the
    test it must fail)."""
    name, arch, path, _, _ = fault
    directory = WORK / name
    command = [str(directory / "unit")]
    environment = dict(os.environ)
    if arch == "aarch64":
        command.insert(0, "qemu-aarch64")
        environment["XLATE_FIXTURE_NUMBER_LENGTH"] = "5"  # as in the aarch64 leg
    start = time.monotonic()
    try:
        test = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT[arch],
                              errors="replace", env=environment)
        output, status = test.stdout + test.stderr, test.returncode
    except subprocess.TimeoutExpired as e:
        output, status = (e.stdout or b"").decode(errors="replace"), None
    seconds = time.monotonic() - start
    (directory / "test.log").write_text(output)
    if status == 0:
        return False, "MISSED: every test passed"
    if status is None:
        return False, f"MISSED: nothing failed within {TIMEOUT[arch]} s"
    failed = re.findall(r"^\[  FAILED  \] (\S+) \(", output, re.M)
    running = re.findall(r"^\[ RUN      \] (\S+)", output, re.M)
    caught_by = failed[0] if failed else running[-1] if running else "?"
    if path.startswith("test:"):
        test = path[len("test:"):]
        if not any(name.startswith(test) for name in failed):
            return False, (f"caught by {caught_by} in {seconds:.0f} s, but no test {test}* failed "
                           f"(see {directory / 'test.log'})")
        return True, f"caught by {caught_by} in {seconds:.0f} s"
    if name in EXPLAINER_NAMES:
        naming = [f"{test} failed" for test in failed if path in test] + [
            line.strip() for line in output.splitlines()
            if path in line and not line.startswith("[")]
    else:
        naming = [line.strip() for line in output.splitlines()
                  if path in line and any(word in line for word in MESSAGES)]
    if not naming:
        return False, (f"caught by {caught_by} in {seconds:.0f} s, but no message names {path} "
                       f"(see {directory / 'test.log'})")
    return True, f"caught by {caught_by} in {seconds:.0f} s: {naming[0][:150]}"


# What the tests say when they name a fast path: the step-by-step check, and the tests that
# see each path take bytes and hold each form of the masks to its rules; and of the core's
# range, the test that holds it to strtod.
MESSAGES = ("fast path", "paths within it", "took nothing", "not this level", "against strtod")


def main():
    args = sys.argv[1:]
    if "-h" in args or "--help" in args:
        print(__doc__.strip())
        return 0
    flags = {a for a in args if a.startswith("-")} - {"--neon", "--x86"}
    if flags:
        sys.exit(f"unknown option: {', '.join(sorted(flags))} (see --help)")
    arches = {"aarch64"} if "--neon" in args else {"x86"} if "--x86" in args else None
    wanted = {a for a in args if not a.startswith("--")}
    unknown = wanted - {f[0] for f in FAULTS}
    if unknown:
        sys.exit(f"no such fault: {', '.join(sorted(unknown))}")
    chosen = [f for f in FAULTS
              if (not wanted or f[0] in wanted) and (arches is None or f[1] in arches)]
    missing = neon_tools_missing()
    if missing and any(f[1] == "aarch64" for f in chosen):
        print(f"NEON faults left out: {missing}")
        chosen = [f for f in chosen if f[1] != "aarch64"]
    WORK.mkdir(parents=True, exist_ok=True)
    if any(f[1] == "aarch64" for f in chosen):
        gtest_for_aarch64()
    # Built side by side. The native ones run one at a time, so that each has the machine for its
    # 60 seconds; then the emulated ones, mostly a single thread each, four at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(os.cpu_count() or 2, 8)) as pool:
        built = dict(zip((f[0] for f in chosen), pool.map(build, chosen)))
    results = {}
    for fault in chosen:
        if fault[1] == "x86" and not built[fault[0]]:
            results[fault[0]] = run(fault)
    emulated = [f for f in chosen if f[1] == "aarch64" and not built[f[0]]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results.update(zip((f[0] for f in emulated), pool.map(run, emulated)))
    caught = 0
    for fault in chosen:
        failed_build = built[fault[0]]
        ok, line = ((failed_build.startswith("CAUGHT"), failed_build) if failed_build
                    else results[fault[0]])
        caught += ok
        print(f"{fault[0]} ({fault[1]}): {line}", flush=True)
    print(f"{caught} of {len(chosen)} faults caught")
    sys.exit(0 if caught == len(chosen) else 1)


if __name__ == "__main__":
    main()
