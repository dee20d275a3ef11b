// The program when its streams fail or are missing: it reads its input to the end, exits 0 and
// writes nothing to stderr.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "cases.h"
#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using xft::kEvent;

void expect_clean_exit(const xft::RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.term_signal, SIGPIPE) << "killed by SIGPIPE";
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// Far more than a pipe buffer, so a program that stopped reading would block the writer.
std::string lots_of_events() {
  return xft::repeat(kEvent + "\n", 20000);
}

TEST(StandardStreams, ReaderClosesStdoutAfterTheFirstAnswer) {
  xft::FixtureSession session;
  ASSERT_TRUE(session.write(kEvent + "\n"));
  ASSERT_EQ(session.read_exactly(xft::kFullRun.size(), 10s), xft::kFullRun);
  session.close_stdout();
  // Every later answer fails with EPIPE; the program must still take all of its input.
  EXPECT_TRUE(session.write(lots_of_events() + std::string(1 << 20, ' ') + "\n" + kEvent, 20s))
      << "the program stopped reading its input";
  expect_clean_exit(session.wait(20s));
}

TEST(StandardStreams, StdinNotOpen) {
  if (xft::under_emulator())
    GTEST_SKIP() << "an emulator may reuse a closed fd 0 for itself, so the program "
                    "need not see a missing stdin";
  xft::RunResult r = xft::run_fixture({.stdin_kind = xft::Stream::closed});
  EXPECT_EQ(r.out, "");
  expect_clean_exit(r);
}

TEST(StandardStreams, StdinIsDevNull) {
  xft::RunResult r = xft::run_fixture({.stdin_kind = xft::Stream::dev_null});
  EXPECT_EQ(r.out, "");
  expect_clean_exit(r);
}

TEST(StandardStreams, StdoutNotOpen) {
  if (xft::under_emulator())
    GTEST_SKIP() << "an emulator may reuse a closed fd 1 for itself, so the program "
                    "need not see a missing stdout";
  const std::string input = lots_of_events();
  xft::RunResult r = xft::run_fixture({.input = input, .stdout_kind = xft::Stream::closed});
  EXPECT_EQ(r.input_written, input.size()) << "the program stopped reading its input";
  expect_clean_exit(r);
}

TEST(StandardStreams, StdoutOnDevFull) {
  const std::string input = lots_of_events();
  for (const std::optional<std::string>& mode : {std::optional<std::string>(), {"nocommit"}}) {
    xft::RunResult r =
        xft::run_fixture({.input = input, .mode = mode, .stdout_kind = xft::Stream::dev_full});
    EXPECT_EQ(r.input_written, input.size()) << "the program stopped reading its input";
    expect_clean_exit(r);
  }
}

TEST(StandardStreams, StdoutOnDevNullWithArguments) {
  const std::string input = lots_of_events();
  xft::RunResult r = xft::run_fixture(
      {.input = input, .args = {"--fail", "-"}, .stdout_kind = xft::Stream::dev_null});
  EXPECT_EQ(r.input_written, input.size());
  expect_clean_exit(r);
}

}  // namespace
