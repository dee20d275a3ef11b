// The real program as a child process against the reference, on random streams of lines:
// stdout must match the reference byte for byte, in both modes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "child_process.h"
#include "generator.h"
#include "reference.h"

namespace {

using namespace std::chrono_literals;

std::size_t count_from_env(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Index of the first byte where the two outputs differ, for a readable failure.
std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    ++i;
  return i;
}

TEST(ChildStreams, WholeStreamsMatchTheReference) {
  const std::uint64_t seed = xft_ref::seed_from_env(4242);
  // Under an emulator every start of the program is slow: fewer, same-sized streams.
  const std::size_t streams =
      count_from_env("XLATE_FIXTURE_REF_CHILD_STREAMS", xft::under_emulator() ? 15 : 300);
  xft_ref::LineGenerator gen(seed);
  for (std::size_t i = 0; i < streams; ++i) {
    const bool nocommit = i % 2 == 1;
    // Every fifth stream ends early at a line of bad UTF-8 near its end.
    const std::string input = gen.stream(300, i % 5 == 0);
    xft::RunOptions options;
    options.input = input;
    if (nocommit) options.mode = "nocommit";
    const xft::RunResult run = xft::run_fixture(options);
    ASSERT_FALSE(run.timed_out) << "stream " << i;
    EXPECT_EQ(run.exit_code, 0) << "stream " << i;
    EXPECT_EQ(run.err, "") << "stream " << i;
    const std::string want = xft_ref::expected_output(input, nocommit);
    if (run.out != want) {
      FAIL() << "stream " << i << " (seed " << seed << ", mode "
             << (nocommit ? "nocommit" : "default") << "): output differs at byte "
             << first_difference(run.out, want) << " of " << want.size()
             << "; replay with XLATE_FIXTURE_SEED=" << seed;
    }
  }
}

// Streams written in pieces of a few bytes, so lines, UTF-8 sequences and escapes straddle the
// fixture's reads; the answers must come out the same.
TEST(ChildStreams, StreamsWrittenInPiecesMatchTheReference) {
  const std::uint64_t seed = xft_ref::seed_from_env(99);
  const std::size_t streams =
      count_from_env("XLATE_FIXTURE_REF_PIECED_STREAMS", xft::under_emulator() ? 3 : 20);
  xft_ref::LineGenerator gen(seed);
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> piece(1, 7);
  for (std::size_t i = 0; i < streams; ++i) {
    const std::string input = gen.stream(60, i % 4 == 0);
    xft::FixtureSession session;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min(piece(rng), input.size() - at);
      if (!session.write(std::string_view(input).substr(at, n), 10s)) break;
      at += n;
    }
    const xft::RunResult run = session.wait(20s);
    ASSERT_FALSE(run.timed_out) << "stream " << i;
    EXPECT_EQ(run.exit_code, 0) << "stream " << i;
    EXPECT_EQ(run.out, xft_ref::expected_output(input, false))
        << "stream " << i << " (seed " << seed << ")";
  }
}

}  // namespace
