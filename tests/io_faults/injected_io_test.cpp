// Faults injected into the fixture's own read() and write() calls by a preloaded library:
// short transfers, interrupted and would-block calls, and failed writes, at chosen calls.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "protocol.h"
#include "shim_runner.h"

namespace {

using xft::lines_of;
using xft::run_with_io_shim;
using xft::ShimPlan;
using xft::ShimRun;

constexpr int kEvents = 6;

// Event lines mixed with lines that must be skipped: multi-byte characters, escapes, CR LF,
// nesting, so that one-byte reads cut every kind of unit the scanner keeps across reads.
std::string mixed_input() {
  std::string input;
  for (int i = 0; i < kEvents; ++i) {
    input +=
        "{\"type\":\"event\",\"s\":\"\\u00e9\\ud83d\\ude00 caf\xC3\xA9 \xF0\x9F\x98\x80\"}\r\n";
    input += "{\"type\":\"Event\"}\n";
    input += "\xE3\x80\x80 {\"a\":[1.5e-3,true,null,{\"b\":[]}],\"type\":\"event\"} \xC2\xA0\n";
    input += "[{\"type\":\"event\"}]\n";
  }
  return input;
}

constexpr int kEventLinesInMixedInput = 2 * kEvents;

void expect_clean_exit(const ShimRun& run) {
  EXPECT_FALSE(run.exit.timed_out);
  EXPECT_EQ(run.exit.term_signal, 0);
  EXPECT_EQ(run.exit.exit_code, 0);
  EXPECT_EQ(run.err, "");
}

class InjectedIo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = xft::preload_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

// Every fault here is one the program must absorb: nothing may be lost, doubled or reordered.
TEST_F(InjectedIo, ShortInterruptedAndWouldBlockTransfersLoseNothing) {
  const struct {
    const char* name;
    ShimPlan plan;
  } cases[] = {
      {"one byte per read", {"~short:1", ""}},
      {"reads cut, interrupted, would block", {"~short:1,eintr,short:3,eagain,short:2", ""}},
      {"one byte per write", {"", "~short:1"}},
      {"writes cut, interrupted, would block", {"", "~short:3,eintr,short:1,eagain,eintr*2"}},
      {"both sides", {"~short:2,eintr,eagain", "~short:2,eagain,eintr"}},
  };
  const std::string expected = xft::repeat(xft::kFullRun, kEventLinesInMixedInput);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShimRun run = run_with_io_shim(mixed_input(), c.plan);
    expect_clean_exit(run);
    EXPECT_EQ(run.out, expected);
    EXPECT_GT(run.read_calls, 0) << "the faults never reached the program's reads";
    EXPECT_GT(run.write_calls, 0) << "the faults never reached the program's writes";
  }
}

// The peer acts on each command the moment it arrives, so each line is one write of its own.
TEST_F(InjectedIo, EachCommandLineIsOneWrite) {
  const ShimRun run = run_with_io_shim(mixed_input(), {});
  expect_clean_exit(run);
  EXPECT_EQ(run.out, xft::repeat(xft::kFullRun, kEventLinesInMixedInput));
  EXPECT_EQ(run.write_calls, static_cast<long>(lines_of(run.out).size()));
}

std::string plan_for_calls(long ok_calls, const std::string& then) {
  return ok_calls > 0 ? "ok*" + std::to_string(ok_calls) + "," + then : then;
}

// A write that fails once leaves the unsent bytes pending; the flush right after the line sends
// them, so a single failure costs nothing. At the very end only the exit write-out is left.
TEST_F(InjectedIo, FailedWriteIsRetriedByTheNextFlush) {
  const long lines = static_cast<long>(std::size(xft::kFullAnswer)) * kEventLinesInMixedInput;
  const std::string all = xft::repeat(xft::kFullRun, kEventLinesInMixedInput);
  const std::string all_but_last_line =
      all.substr(0, all.size() - std::end(xft::kFullAnswer)[-1].size() - 1);
  const struct {
    const char* name;
    std::string writes;
    std::string expected;
  } cases[] = {
      {"first write fails", "eio", all},
      {"a middle line fails", plan_for_calls(11, "eio"), all},
      {"a line cut, then its rest fails", plan_for_calls(11, "short:4,eio"), all},
      {"last line fails twice: sent at exit", plan_for_calls(lines - 1, "eio*2"), all},
      {"last line cut, rest fails twice: sent at exit", plan_for_calls(lines - 1, "short:5,eio*2"),
       all},
      {"last line fails three times: the exit attempt is the last",
       plan_for_calls(lines - 1, "eio*3"), all_but_last_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShimRun run = run_with_io_shim(mixed_input(), {"", c.writes});
    expect_clean_exit(run);
    EXPECT_EQ(run.out, c.expected);
  }
}

// True when `got` is `all` with some whole lines left out, order kept.
bool is_whole_line_subsequence(const std::string& got, const std::string& all) {
  if (!got.empty() && got.back() != '\n') return false;
  const std::vector<std::string> want = lines_of(all);
  size_t next = 0;
  for (const std::string& line : lines_of(got)) {
    while (next < want.size() && want[next] != line)
      ++next;
    if (next == want.size()) return false;
    ++next;
  }
  return true;
}

// The plan `steps` written `times` times; the calls after it pass, so a cut line always ends.
std::string repeat_steps(const std::string& steps, int times) {
  std::string plan = steps;
  for (int i = 1; i < times; ++i)
    plan += "," + steps;
  return plan;
}

// While the pending rest cannot be sent, new lines are dropped rather than queued; whatever does
// arrive is whole lines of the expected output in order, none twice.
TEST_F(InjectedIo, LastingWriteFailureDropsWholeLinesOnly) {
  const std::string all = xft::repeat(xft::kFullRun, kEventLinesInMixedInput);
  const struct {
    const char* name;
    std::string writes;
  } cases[] = {
      {"a run of failures", plan_for_calls(9, "eio*7")},
      {"a cut line, then a run of failures", plan_for_calls(9, "short:6,eio*9")},
      {"failures again and again", repeat_steps("ok*3,eio*4", 8)},
      {"cut lines and failures again and again",
       repeat_steps("ok*2,short:7,eio*5,short:1,eio*2", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShimRun run = run_with_io_shim(mixed_input(), {"", c.writes});
    expect_clean_exit(run);
    EXPECT_LT(run.out.size(), all.size()) << "expected some lines to be dropped";
    EXPECT_TRUE(is_whole_line_subsequence(run.out, all)) << run.out;
  }
}

}  // namespace
