// The shared case table through the real program: each case between two event lines, many cases
// to a process, and each case alone as the last line of its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
// whether the input went on (answered) or ended at the case (not answered). The program keeps
// nothing from one line to the next, so the cases share processes: a process takes cases until
// one ends its input.
TEST(Lines, EachCaseBetweenTwoEventLines) {
  std::vector<xft::StreamCase> cases;
  for (const LineCase& c : xft::line_cases()) {
    const bool ends = c.verdict == Verdict::invalid_utf8;
    const size_t runs = (c.verdict == Verdict::event) + !ends;
    cases.push_back({.name = shown(c),
                     .input = c.line + "\n" + xft::kEvent + "\n",
                     .output = xft::repeat(xft::kFullRun, runs),
                     .ends_input = ends});
  }
  const auto failures =
      xft::run_in_streams(cases, {.lead_input = xft::kEvent + "\n", .lead_output = xft::kFullRun});
  for (const std::string& failure : failures)
    ADD_FAILURE() << failure;
}

// The same case as the last line, without an LF: examined at the end of input, so a process each.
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
