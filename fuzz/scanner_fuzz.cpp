// libFuzzer target: the fixture's line scanner on arbitrary bytes.
//
// Input layout: byte 0 gives k (bits 0-2); the next k bytes give piece sizes (value + 1, used in
// turn) for a second pass that feeds the same stream in pieces; the rest is the stream itself.
// Bits 3 to 5 of byte 0, modulo 5, pick the fast paths of the second pass: the portable ones,
// the vector ones capped at SSE2, at AVX2 or at nothing, or the NEON form (on x86-64 SIMDe's
// model of it, beside SSE2), so that the paths for other processors are compared too. Built
// with the fast-path checks: every fast path that takes bytes is checked step by step against
// the core, and a mismatch aborts naming it.
// Also aborts when
//  - the core alone, the program's scanner whole, and the second pass disagree on any line's
//    verdict or on where the input ends (bad UTF-8),
//  - a line's verdict differs from the independent reference (lines near the number border,
//    which may go either way for the reference, are skipped there), or
//  - is_event_line disagrees with the scanner on a line of well-formed UTF-8.
#define XLATE_FIXTURE_CHECK_FAST_PATHS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/unit/program.h"
#include "reference.h"

namespace {

using xft_ref::Verdict;

// What the program decided about a stream: one verdict per line, in order. A line of bad UTF-8
// is the last entry, since the input ends there.
using Verdicts = std::vector<Verdict>;

using xlate_fixture_tests::Paths;

template <Paths kPaths>
Verdicts scan_stream(std::string_view input, const std::vector<std::size_t>& pieces,
                     xlate_fixture::Wide wide = xlate_fixture::Wide::avx2_pext) {
  Verdicts out;
  auto scanner = xlate_fixture_tests::scanner_at<kPaths>(wide);
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const auto* const end = p + input.size();
  std::size_t next_piece = 0;
  while (p < end) {
    std::size_t n = static_cast<std::size_t>(end - p);
    if (!pieces.empty()) n = std::min(n, pieces[next_piece++ % pieces.size()]);
    const unsigned char* const stop = p + n;
    while (p < stop) {
      const auto r = scanner.scan(p, stop);
      if (r.stop == xlate_fixture::ScanStop::invalid_utf8) {
        out.push_back(Verdict::invalid_utf8);
        return out;
      }
      if (r.stop == xlate_fixture::ScanStop::need_more) {
        if (r.next != stop) std::abort();  // need_more must consume the whole piece
        p = stop;
      } else {
        out.push_back(r.event() ? Verdict::event : Verdict::other);
        p = r.next;
      }
    }
  }
  switch (scanner.finish()) {
    case xlate_fixture::LineVerdict::event:
      out.push_back(Verdict::event);
      break;
    case xlate_fixture::LineVerdict::invalid_utf8:
      out.push_back(Verdict::invalid_utf8);
      break;
    case xlate_fixture::LineVerdict::other:
      out.push_back(Verdict::other);
      break;
  }
  return out;
}

// The stream's lines as the program frames them: LF ends a line and takes one CR before it.
// The part after the last LF is one more line, maybe empty.
std::vector<std::string_view> split_lines(std::string_view input) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t lf = input.find('\n');
    if (lf == std::string_view::npos) break;
    std::string_view line = input.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    input.remove_prefix(lf + 1);
  }
  lines.push_back(input);
  return lines;
}

[[noreturn]] void fail(const char* what, std::size_t line, Verdict got, Verdict want) {
  std::fprintf(stderr, "%s at line %zu: program %s, expected %s\n", what, line,
               xft_ref::to_string(got), xft_ref::to_string(want));
  std::abort();
}

void compare_with_reference(std::string_view input, const Verdicts& program) {
  const auto lines = split_lines(input);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Verdict want = xft_ref::classify_line(lines[i]);
    if (i >= program.size()) fail("program stopped early", i, Verdict::invalid_utf8, want);
    const Verdict got = program[i];
    if (got != want) fail("reference differs", i, got, want);
    if (got == Verdict::invalid_utf8) {
      if (i + 1 != program.size()) std::abort();  // nothing may follow bad UTF-8
      return;
    }
    const bool by_line = xlate_fixture::is_event_line(lines[i]);
    if (by_line != (got == Verdict::event)) {
      fail("is_event_line differs from the scanner", i, by_line ? Verdict::event : Verdict::other,
           got);
    }
  }
  if (program.size() != lines.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 8;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < count; ++i)
    pieces.push_back(std::size_t{data[1 + i]} + 1);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  using xlate_fixture::Wide;
  // The core decides alone; the program's scanner, whole, must agree with it.
  const Verdicts core = scan_stream<Paths::core>(input, {});
  if (scan_stream<Paths::vector>(input, {}) != core) {
    std::fprintf(stderr, "the fast paths changed the verdicts\n");
    std::abort();
  }
  const unsigned pick = ((data[0] >> 3) & 7) % 5;
  const Verdicts second = pick == 0   ? scan_stream<Paths::portable>(input, pieces)
                          : pick == 4 ? scan_stream<Paths::neon>(input, pieces, Wide::none)
                                      : scan_stream<Paths::vector>(input, pieces,
                                                                   pick == 1   ? Wide::none
                                                                   : pick == 2 ? Wide::avx2
                                                                               : Wide::avx2_pext);
  if (second != core) {
    std::fprintf(stderr, "the second pass (in pieces, %s) changed the verdicts\n",
                 pick == 0   ? "portable paths"
                 : pick == 4 ? "NEON paths"
                             : "vector paths");
    std::abort();
  }
  compare_with_reference(input, core);
  return 0;
}
