// The shared case table through the real program, one process per case and framing.
#include <gtest/gtest.h>

#include <string>

#include "cases.h"
#include "child_process.h"

namespace {

using xft::LineCase;
using xft::Verdict;

std::string shown(const LineCase& c) {
  std::string line = c.line.size() > 80 ? c.line.substr(0, 80) + "..." : c.line;
  return c.name + " | line: " + ::testing::PrintToString(line);
}

void expect_clean_exit(const xft::RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// An event line before the case shows that earlier answers survive a bad line; one after it shows
// whether the input went on (answered) or ended at the case (not answered).
TEST(Lines, EachCaseBetweenTwoEventLines) {
  for (const LineCase& c : xft::line_cases()) {
    SCOPED_TRACE(shown(c));
    size_t runs = 1 + (c.verdict == Verdict::event) + (c.verdict != Verdict::invalid_utf8);
    xft::RunResult r =
        xft::run_fixture({.input = xft::kEvent + "\n" + c.line + "\n" + xft::kEvent + "\n"});
    EXPECT_EQ(r.out, xft::repeat(xft::kFullRun, runs));
    expect_clean_exit(r);
  }
}

// The same case as the last line, without an LF: examined at the end of input.
TEST(Lines, EachCaseAsLastLineWithoutLf) {
  for (const LineCase& c : xft::line_cases()) {
    SCOPED_TRACE(shown(c));
    size_t runs = 1 + (c.verdict == Verdict::event);
    xft::RunResult r =
        xft::run_fixture({.input = xft::kEvent + "\r\n" + c.line, .mode = "nocommit"});
    EXPECT_EQ(r.out, xft::repeat(xft::kShortRun, runs));
    expect_clean_exit(r);
  }
}

}  // namespace
