// In-process checks of the line scanner and the event test against the shared case table.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cases.h"
#include "program.h"

namespace scanner_tests {

using xft::LineCase;
using xft::Verdict;
using xlate_fixture::LineScanner;
using xlate_fixture::LineVerdict;
using xlate_fixture::ScanStop;
using xlate_fixture::Wide;

// Every level of wide blocks the build has; each is capped at what the processor has.
constexpr auto kEveryWide = xlate_fixture::kWideLevels;

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::event:
      return "event";
    case Verdict::other:
      return "other";
    case Verdict::invalid_utf8:
      return "invalid_utf8";
  }
  return "?";
}

Verdict from_line_verdict(LineVerdict v) {
  switch (v) {
    case LineVerdict::event:
      return Verdict::event;
    case LineVerdict::other:
      return Verdict::other;
    case LineVerdict::invalid_utf8:
      return Verdict::invalid_utf8;
  }
  return Verdict::other;
}

std::string verdicts_text(const std::vector<Verdict>& verdicts) {
  std::string text;
  for (Verdict v : verdicts)
    text += std::string(text.empty() ? "" : " ") + verdict_name(v);
  return text;
}

// How each piece is laid out in memory: alone in a buffer of its exact size (a sanitizer then
// catches any read past the end), or followed by bytes that would change a verdict if a block
// load past the end were not clamped to the data.
enum class Padding { exact, traps };

std::vector<unsigned char> piece_buffer(std::string_view piece, Padding padding) {
  std::vector<unsigned char> buffer(piece.begin(), piece.end());
  if (padding == Padding::traps) {
    static const std::string_view kTraps = "\n\"\\\xFF\x80\t}]";
    for (int i = 0; i < 8; ++i)
      buffer.insert(buffer.end(), kTraps.begin(), kTraps.end());
  }
  return buffer;
}

// Feeds `bytes` to one scanner in consecutive pieces at the given cut points, each piece in a
// buffer of its own. Returns the verdict of every line ended by an LF, in order; an
// invalid_utf8 stop is the last entry since the input ends there. With `finish`, the verdict of
// the unfinished last line is appended.
std::vector<Verdict> scan_with_cuts(std::string_view bytes, const std::vector<size_t>& cuts,
                                    bool finish, Padding padding = Padding::exact,
                                    Wide wide = Wide::avx2_pext) {
  LineScanner scanner{xlate_fixture::ProgramFastPaths(wide)};
  std::vector<Verdict> verdicts;
  size_t start = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    size_t stop = i < cuts.size() ? cuts[i] : bytes.size();
    std::vector<unsigned char> piece = piece_buffer(bytes.substr(start, stop - start), padding);
    const unsigned char* p = piece.data();
    const unsigned char* end = p + (stop - start);
    start = stop;
    while (p != end) {
      xlate_fixture::ScanResult r = scanner.scan(p, end);
      if (r.stop == ScanStop::invalid_utf8) {
        verdicts.push_back(Verdict::invalid_utf8);
        return verdicts;
      }
      if (r.stop == ScanStop::need_more) {
        EXPECT_EQ(r.next, end) << "need_more must consume every byte";
        break;
      }
      EXPECT_EQ(r.next[-1], '\n') << "line_end must point just past the LF";
      verdicts.push_back(r.event() ? Verdict::event : Verdict::other);
      p = r.next;
    }
  }
  if (finish) verdicts.push_back(from_line_verdict(scanner.finish()));
  return verdicts;
}

std::vector<size_t> even_cuts(size_t size, size_t piece) {
  std::vector<size_t> cuts;
  for (size_t at = piece; at < size; at += piece)
    cuts.push_back(at);
  return cuts;
}

// The shared table and the alignment cases together.
const std::vector<LineCase>& every_case() {
  static const std::vector<LineCase> all = [] {
    std::vector<LineCase> cases = xft::line_cases();
    const auto& more = xft::alignment_cases();
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
  }();
  return all;
}

std::string shown(const LineCase& c) {
  std::string line = c.line.size() > 80 ? c.line.substr(0, 80) + "..." : c.line;
  return c.name + " | line: " + ::testing::PrintToString(line);
}

TEST(EventLine, TableVerdicts) {
  for (const LineCase& c : every_case()) {
    SCOPED_TRACE(shown(c));
    EXPECT_EQ(xlate_fixture::is_event_line(c.line), c.verdict == Verdict::event);
  }
}

TEST(LineScanner, TableInPiecesOfOneToSevenBytes) {
  for (const LineCase& c : every_case()) {
    SCOPED_TRACE(shown(c));
    const std::string with_lf = c.line + "\n";
    for (size_t piece = 1; piece <= 7; ++piece) {
      SCOPED_TRACE("piece size " + std::to_string(piece));
      for (Padding padding : {Padding::exact, Padding::traps}) {
        EXPECT_EQ(verdicts_text(
                      scan_with_cuts(with_lf, even_cuts(with_lf.size(), piece), false, padding)),
                  verdict_name(c.verdict));
      }
      // Unfinished last line: the verdict comes from finish() (or from an earlier stop).
      EXPECT_EQ(verdicts_text(scan_with_cuts(c.line, even_cuts(c.line.size(), piece), true)),
                verdict_name(c.verdict));
    }
  }
}

TEST(LineScanner, ShortLinesAtEverySplitPoint) {
  for (const LineCase& c : every_case()) {
    if (c.line.size() > 300) continue;
    SCOPED_TRACE(shown(c));
    const std::string with_lf = c.line + "\n";
    for (size_t at = 0; at <= with_lf.size(); ++at) {
      SCOPED_TRACE("split at " + std::to_string(at));
      for (Padding padding : {Padding::exact, Padding::traps}) {
        EXPECT_EQ(verdicts_text(scan_with_cuts(with_lf, {at}, false, padding)),
                  verdict_name(c.verdict));
      }
    }
  }
}

// All lines through one scanner: state left over from one line (a straddling character, an
// escape, a depth count) must not change the verdict of the next.
TEST(LineScanner, WholeTableAsOneStream) {
  std::string stream;
  std::vector<Verdict> expected;
  for (const LineCase& c : every_case()) {
    if (c.verdict == Verdict::invalid_utf8) continue;
    stream += c.line + "\n";
    expected.push_back(c.verdict);
  }
  for (size_t piece : {1, 2, 3, 5, 7, 16, 31, 64, 4096, 1 << 20}) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    for (Padding padding : {Padding::exact, Padding::traps}) {
      EXPECT_EQ(
          verdicts_text(scan_with_cuts(stream, even_cuts(stream.size(), piece), false, padding)),
          verdicts_text(expected));
    }
  }
  // Every kind of block the processor allows, on pieces that hold several of them.
  for (const Wide wide : kEveryWide) {
    SCOPED_TRACE(std::string("blocks up to ") + xlate_fixture::wide_name(wide));
    for (size_t piece : {200, 4096}) {
      EXPECT_EQ(verdicts_text(scan_with_cuts(stream, even_cuts(stream.size(), piece), false,
                                             Padding::traps, wide)),
                verdicts_text(expected));
    }
  }
}

// Each line whole in a buffer of its own, with every kind of block the processor allows.
TEST(LineScanner, TableWithEveryKindOfBlock) {
  for (const LineCase& c : every_case()) {
    SCOPED_TRACE(shown(c));
    for (const Wide wide : kEveryWide) {
      SCOPED_TRACE(std::string("blocks up to ") + xlate_fixture::wide_name(wide));
      EXPECT_EQ(verdicts_text(scan_with_cuts(c.line + "\n", {}, false, Padding::exact, wide)),
                verdict_name(c.verdict));
    }
  }
}

// A line that is not UTF-8 stops the input: no verdict for it or for anything after it.
TEST(LineScanner, InvalidLineEndsTheStream) {
  const std::string before = xft::event_with("\"\xE6\x97\xA5\xF0\x9F\x98\x80\"") + "\n";
  for (const LineCase& c : every_case()) {
    if (c.verdict != Verdict::invalid_utf8) continue;
    SCOPED_TRACE(shown(c));
    const std::string stream = before + c.line + "\n" + xft::kEvent + "\n";
    for (size_t piece : {1, 2, 3, 7, 4096}) {
      SCOPED_TRACE("piece size " + std::to_string(piece));
      EXPECT_EQ(verdicts_text(scan_with_cuts(stream, even_cuts(stream.size(), piece), true)),
                "event invalid_utf8");
    }
  }
}

TEST(LineScanner, FinishWithoutBytesIsNotAnEvent) {
  LineScanner fresh;
  EXPECT_EQ(fresh.finish(), LineVerdict::other);
  const std::string line = xft::kEvent + "\n";
  EXPECT_EQ(verdicts_text(scan_with_cuts(line, {}, true)), "event other");
}

TEST(LineScanner, SeveralLinesInOneBufferStopAtEachLf) {
  const std::string stream = xft::kEvent + "\n\n" + xft::kEvent + "\r\n{}\n" + xft::kEvent;
  EXPECT_EQ(verdicts_text(scan_with_cuts(stream, {}, true)), "event other event other event");
}

}  // namespace scanner_tests

// The explainer's tests, on the helpers above.
#include "explain_tests.h"
