#!/usr/bin/env python3
"""The per-processor pieces of the fixture, each one's cost per 64-byte block from llvm-mca.

For each piece (the masks of a 64-byte block, the 16-byte string and digit masks, the
closing-run check, the UTF-8 block check, the literal letters) and each form of it the source
has (SSE2, AVX2, NEON), a small translation unit includes the program (XLATE_FIXTURE_NO_MAIN)
and wraps the piece in a loop over 64-byte blocks:

    for (i = 0; i < n; ++i)            // one iteration: one 64-byte block
      for (k = 0; k < 64 / B; ++k)     // unrolled: a piece of B bytes runs 64 / B times
        out[...] = PIECE(p + 64 * i + B * k);

compiled as the Release build compiles the program (g++ -O3; the AArch64 cross g++ for NEON; the
AVX2 form in a function with the program's AVX2 target attribute), with the constants a piece
sets up once per run hoisted before the loop. The loop's body (loads, the piece, the stores of
its result, the loop's own three instructions) is cut out of the assembly and run through
llvm-mca: x86-64 forms with -mcpu=znver3, NEON forms with -mtriple=aarch64 and -mcpu=apple-m1
and -mcpu=neoverse-n1. The table gives, per 64-byte block, the cycles of the steady state
(llvm-mca's total cycles / iterations) and the instructions.

Which function is a piece's form differs from one version of the source to the next: each form
lists candidate expressions, and the first that compiles against the source is used (the table
says which). A form none of whose candidates compiles is shown as "–".

    bench/mca/mca_table.py                          this checkout
    bench/mca/mca_table.py --source ../other        another tree
    bench/mca/mca_table.py --rev HEAD~3             a revision of this repository
    bench/mca/mca_table.py --mca llvm-mca-19        another llvm-mca
    bench/mca/mca_table.py --show 'block masks/NEON'   print the body given to llvm-mca

Needs g++, aarch64-linux-gnu-g++ (for the NEON forms) and llvm-mca (Debian llvm, or llvm-19).
"""
import argparse
import concurrent.futures
import re
import shutil
import subprocess
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent.parent
REPO_DIR = BENCH_DIR.parent
FIXTURE = "tests/fixtures/xlate_fixture.cpp"

AVX2_TARGET = '__attribute__((target("avx2,bmi,bmi2,lzcnt,pclmul,popcnt")))'
LOAD256 = "_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))"

# form: (target, attribute on the wrapper, llvm-mca CPUs, what the source must contain for the
# form to be there at all: a piece that compiles for AArch64 without it is the portable one)
FORMS = {
    "SSE2": ("x86-64", "", ["znver3"], "_mm_"),
    "AVX2": ("x86-64", AVX2_TARGET, ["znver3"], "_mm256_"),
    "NEON": ("aarch64", "", ["apple-m1", "neoverse-n1"], "arm_neon.h"),
}

# Each piece: (name, bytes per call, {form: [(set-up before the loop, expression of q), ...]}).
# The candidates name the functions of each version of the source, newest first: the forms
# written once over lanes (V16: SSE2 or NEON, V32: AVX2), then the explicit SSE2 and AVX2 ones.
CLOSERS = ("[&] {{ const Bytes<{v}, 16> b(q); return std::pair{{"
           "b.where([](const {v}& x) {{ return bytes::closing(x); }}), "
           "b.where([](const {v}& x) {{ return eq(x, '}}'); }})}}; }}()")
DIGITS = "Bytes<{v}, 16>(q).where([](const {v}& x) {{ return bytes::digit(x); }})"
LANES = {"SSE2": "V16", "NEON": "V16", "AVX2": "V32"}


def lanes(template, forms):
    return {form: [("", template.format(v=LANES[form]))] for form in forms}


def merged(*tables):
    out = {}
    for table in tables:
        for form, candidates in table.items():
            out.setdefault(form, []).extend(candidates)
    return out


PIECES = [
    ("block masks", 64, merged(
        lanes("block_masks64<{v}>(q)", ["SSE2", "AVX2", "NEON"]),
        {"SSE2": [("", "block_masks64<true>(q)")], "AVX2": [("", "avx2::block_masks64(q)")]})),
    ("string mask", 16, merged(
        lanes("first_string_stop16<{v}>(q)", ["SSE2", "NEON"]),
        {"SSE2": [("", "string_stop_mask16<true>(q)")]})),
    ("digit mask", 16, merged(
        lanes(DIGITS, ["SSE2", "NEON"]),
        {"SSE2": [("", "digit_mask16<true>(q)")]})),
    ("closing run", 16, merged(
        lanes(CLOSERS, ["SSE2", "NEON"]),
        {"SSE2": [("", "closer_bits16<true>(q)")]})),
    ("UTF-8 check", 32, merged(
        {form: [(f"const Utf8Check<{v}> utf8;", f"utf8.is_well_formed(Bytes<{v}, 32>(q).v)")]
         for form, v in LANES.items()},
        lanes("is_well_formed(Bytes<{v}, 32>(q).v)", ["SSE2", "AVX2", "NEON"]),
        {"AVX2": [("const avx2::Block block;", f"block.is_well_formed({LOAD256})")]})),
    ("literal letters", 64, merged(
        lanes("literal_bits64<{v}>(q)", ["SSE2", "AVX2", "NEON"]),
        {"AVX2": [("", "avx2::literal_bits64(q)")]})),
]

WRAPPER = """\
#define XLATE_FIXTURE_NO_MAIN
#include "{source}"
#include <cstring>
#include <utility>
// The pieces are the fast paths' (xlate_fixture::fast, where the file has that namespace).
namespace xlate_fixture::fast {{}}
using namespace xlate_fixture;
using namespace xlate_fixture::fast;

extern "C" __attribute__((noinline, flatten)) {attribute}
void mca_piece(const unsigned char* __restrict p, unsigned char* __restrict out, long n) {{
  {setup}
  for (long i = 0; i < n; ++i) {{
#pragma GCC unroll 16
    for (int k = 0; k < {calls}; ++k) {{
      const unsigned char* q = p + 64 * i + {size} * k;
      const auto r = {expression};
      std::memcpy(out + (i * {calls} + k) * sizeof r, &r, sizeof r);
    }}
  }}
}}
"""


def compile_asm(compiler, source, out_dir, key, setup, expression, size, attribute):
    unit = out_dir / f"{key}.cpp"
    unit.write_text(WRAPPER.format(source=source, attribute=attribute, setup=setup,
                                   calls=64 // size, size=size, expression=expression))
    asm = unit.with_suffix(".s")
    # The pieces' own fixed loops (a 64-byte piece made of four 16-byte steps) unrolled in full,
    # so that one loop iteration is one block with no loop inside.
    done = subprocess.run([compiler, "-std=c++20", "-O3", "-DNDEBUG", "-S",
                           "--param", "max-completely-peeled-insns=2000",
                           "--param", "max-completely-peel-times=64",
                           "-o", str(asm), str(unit)], capture_output=True, text=True)
    return asm if done.returncode == 0 else None


def branch_target(text):
    """The label an instruction branches to, if its last operand is one."""
    parts = text.replace(",", " ").split()
    return parts[-1] if len(parts) > 1 else None


def loop_body(asm_path, target):
    """The instructions of mca_piece's outer loop (label to backward branch), and whether
    another backward branch (an inner loop) is inside it."""
    comment = "//" if target == "aarch64" else "#"
    lines = asm_path.read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("mca_piece:"))
    body, labels = [], {}
    for line in lines[start + 1:]:
        text = line.split(comment)[0].strip()
        if not text:
            continue
        if text.startswith(".size") or text == ".cfi_endproc":
            break
        if re.match(r"^\.?L\w+:$", text):
            labels[text[:-1]] = len(body)
            body.append(text)
        elif not text.startswith("."):
            body.append(text)
    loops = [(labels[branch_target(text)], at) for at, text in enumerate(body)
             if branch_target(text) in labels and labels[branch_target(text)] < at]
    if not loops:
        return None, False
    first, last = max(loops, key=lambda loop: loop[1] - loop[0])  # the outer loop
    inner = any(first <= a and b < last for a, b in loops)
    return [text for text in body[first:last + 1] if not text.endswith(":")], inner


def run_mca(mca, triple, cpu, body):
    argv = [mca, f"-mcpu={cpu}", "-iterations=200"]
    if triple:
        argv.append(f"-mtriple={triple}")
    done = subprocess.run(argv, input="\n".join(body) + "\n", capture_output=True, text=True)
    if done.returncode != 0:
        return None
    figures = {}
    for key in ("Iterations", "Instructions", "Total Cycles", "Block RThroughput"):
        match = re.search(rf"^{key}:\s+([\d.]+)", done.stdout, re.M)
        figures[key] = float(match[1]) if match else None
    figures["cycles"] = figures["Total Cycles"] / figures["Iterations"]
    figures["instructions"] = figures["Instructions"] / figures["Iterations"]
    return figures


def newest_mca():
    for version in range(30, 13, -1):
        if shutil.which(f"llvm-mca-{version}"):
            return f"llvm-mca-{version}"
    return "llvm-mca"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--source", type=Path, default=REPO_DIR,
                       help="source tree whose tests/fixtures/xlate_fixture.cpp is read "
                            "(default: this checkout)")
    where.add_argument("--rev", help="a git revision of this repository, taken with git archive")
    parser.add_argument("--mca", default=newest_mca(),
                        help="llvm-mca to run (default: the newest llvm-mca-N installed, else "
                             "llvm-mca): LLVM 14's neoverse-n1 borrows an older core's model, "
                             "LLVM 19's (Debian llvm-19) is Neoverse N1's own")
    parser.add_argument("--cxx", default="g++")
    parser.add_argument("--cross-cxx", default="aarch64-linux-gnu-g++")
    parser.add_argument("--work-dir", type=Path, default=REPO_DIR / "build" / "mca",
                        help="where the translation units and assembly go "
                             "(default: build/mca of this checkout)")
    parser.add_argument("--show", metavar="PIECE/FORM", help="print the loop body of one")
    args = parser.parse_args()
    args.work_dir.mkdir(parents=True, exist_ok=True)
    if args.rev:
        rev = subprocess.run(["git", "-C", str(REPO_DIR), "rev-parse", "--short", args.rev],
                             check=True, capture_output=True, text=True).stdout.strip()
        source = args.work_dir / f"xlate_fixture-{rev}.cpp"
        source.write_bytes(subprocess.run(["git", "-C", str(REPO_DIR), "show", f"{rev}:{FIXTURE}"],
                                          check=True, capture_output=True).stdout)
        label = f"{FIXTURE} at {rev}"
    else:
        source = args.source.resolve() / FIXTURE
        git = subprocess.run(["git", "-C", str(args.source), "log", "-1", "--format=%h"],
                             capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(args.source), "diff", "--quiet", "HEAD", "--",
                                FIXTURE]).returncode == 1
        label = f"{source} at {git or '?'}" + (" plus uncommitted changes" if dirty else "")
    if not source.exists():
        sys.exit(f"no {source}")
    source_text = source.read_text(errors="replace")
    compilers = {"x86-64": args.cxx, "aarch64": args.cross_cxx}

    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for piece, size, forms in PIECES:
            for form, candidates in forms.items():
                target, attribute, _, needs = FORMS[form]
                if not shutil.which(compilers[target]) or needs not in source_text:
                    continue
                for index, (setup, expression) in enumerate(candidates):
                    key = re.sub(r"\W+", "_", f"{piece}_{form}_{index}")
                    jobs[(piece, form, index)] = pool.submit(
                        compile_asm, compilers[target], source, args.work_dir, key, setup,
                        expression, size, attribute)
    results, used, notes = {}, {}, []
    for piece, size, forms in PIECES:
        for form, candidates in forms.items():
            for index, (_, expression) in enumerate(candidates):
                job = jobs.get((piece, form, index))
                asm = job.result() if job else None
                if asm is None:
                    continue
                body, inner = loop_body(asm, FORMS[form][0])
                if body is None:
                    notes.append(f"{piece}, {form}: no loop found in {asm}")
                    break
                if inner:
                    notes.append(f"{piece}, {form}: a loop is left inside the block; its "
                                 "figures count one pass of it")
                if args.show == f"{piece}/{form}":
                    print("\n".join(body))
                triple = "aarch64" if FORMS[form][0] == "aarch64" else None
                for cpu in FORMS[form][2]:
                    results[(piece, form, cpu)] = run_mca(args.mca, triple, cpu, body)
                used[(piece, form)] = expression
                break

    columns = [(form, cpu) for form, (_, _, cpus, _) in FORMS.items() for cpu in cpus]
    head = ["piece (bytes per call)"] + [f"{form} {cpu}" for form, cpu in columns]
    rows = []
    for piece, size, _ in PIECES:
        row = [f"{piece} ({size})"]
        for form, cpu in columns:
            figures = results.get((piece, form, cpu))
            row.append(f"{figures['cycles']:.1f} c, {figures['instructions']:.0f} i"
                       if figures else "–")
        rows.append(row)
    table = ["| " + " | ".join(head) + " |", "|" + "|".join(["---"] * len(head)) + "|"]
    table += ["| " + " | ".join(row) + " |" for row in rows]
    version = subprocess.run([args.mca, "--version"], capture_output=True,
                             text=True).stdout.split("\n")
    print(f"Per 64-byte block: cycles (c) of llvm-mca's steady state and instructions (i). "
          f"Source: {label}; "
          f"{next((v.strip() for v in version if 'version' in v), args.mca)}.")
    print()
    print("\n".join(table))
    print()
    for (piece, form), expression in used.items():
        print(f"- {piece}, {form}: `{expression}`")
    for note in notes:
        print(f"- note: {note}")


if __name__ == "__main__":
    main()
