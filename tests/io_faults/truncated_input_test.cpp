// Input that ends inside a unit the scanner must carry across reads: the unfinished last line
// gets no answer, the lines before it are answered, and the program exits 0.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "protocol.h"
#include "shim_runner.h"

namespace {

const std::string kEventLine = "{\"type\":\"event\"}\n";

struct Cut {
  std::string name;
  std::string cut;         // the last line as the input leaves it
  std::string completion;  // what would have made it an event line
};

std::vector<Cut> cuts() {
  const std::string head = "{\"type\":\"event\",\"a\":";
  return {
      {"inside a \\u escape", head + "\"\\u00", "e9\"}"},
      {"after a backslash", head + "\"x\\", "n\"}"},
      {"between a surrogate pair", head + "\"\\ud83d", "\\ude00\"}"},
      {"inside a number's exponent", head + "-12.5e", "+3}"},
      {"after a number", head + "12", "}"},
      {"inside a two-byte character", head + "\"\xC3", "\xA9\"}"},
      {"inside a four-byte character", head + "\"\xF0\x9F\x98", "\x80\"}"},
      {"inside trailing ideographic space", "{\"type\":\"event\"}\xE3\x80", "\x80"},
      {"inside true", head + "tr", "ue}"},
      {"inside null", head + "nul", "l}"},
      {"inside a member name", "{\"type\":\"event\",\"ty", "pe\":\"event\"}"},
      {"inside the event value", "{\"type\":\"eve", "nt\"}"},
      {"at the nesting limit", head + std::string(xft::kMaxDepth - 1, '['),
       std::string(xft::kMaxDepth - 1, ']') + "}"},
  };
}

void expect_answers(const xft::RunResult& run, size_t events) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, xft::repeat(xft::kFullRun, events));
}

TEST(TruncatedInput, UnfinishedLastLineIsNotAnswered) {
  for (const Cut& c : cuts()) {
    SCOPED_TRACE(c.name);
    expect_answers(xft::run_fixture({.input = kEventLine + c.cut}), 1);
    // The same line finished (still without a line end) is answered: the cut is what matters.
    expect_answers(xft::run_fixture({.input = kEventLine + c.cut + c.completion}), 2);
  }
}

// The same, with every byte arriving in a read of its own.
TEST(TruncatedInput, UnfinishedLastLineIsNotAnsweredWhenReadByteByByte) {
  const std::string reason = xft::preload_unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  for (const Cut& c : cuts()) {
    SCOPED_TRACE(c.name);
    for (const auto& [input, events] :
         {std::pair{kEventLine + c.cut, 1}, std::pair{kEventLine + c.cut + c.completion, 2}}) {
      const xft::ShimRun run = xft::run_with_io_shim(input, {"~short:1", ""});
      EXPECT_EQ(run.exit.exit_code, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, xft::repeat(xft::kFullRun, static_cast<size_t>(events)));
      EXPECT_GT(run.read_calls, static_cast<long>(input.size())) << "reads were not cut";
    }
  }
}

}  // namespace
