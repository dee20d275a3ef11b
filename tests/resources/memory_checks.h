// What the memory tests share: long inputs streamed through the program, its peak resident size
// compared with that of a small input, and a block of varied short lines.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_process.h"

namespace xft::memory {

using namespace std::chrono_literals;

inline constexpr long kAllowedGrowthKiB = 1024;
inline constexpr size_t kTwoGiB = size_t{2} << 30;

struct StreamedRun {
  ChildExit exit;
  std::string out, err;
  long peak_kib = -1;  // taken once the whole input is processed, before the end of input
};

// Streams `total` bytes made by repeating `block`, framed by `head` and `tail`, through a pipe:
// the input is never held in memory.
inline StreamedRun run_streamed(const std::string& head, const std::string& block, size_t total,
                                const std::string& tail, bool keep_output) {
  FdPair in = make_pipe();
  fcntl(in.second.get(), F_SETPIPE_SZ, 1 << 20);  // fewer, larger transfers; best effort
  Fd out = keep_output ? make_memory_file() : open_path("/dev/null", O_WRONLY);
  Fd err = make_memory_file();
  const pid_t pid = spawn_fixture({in.first.get(), out.get(), err.get()});
  in.first.reset();
  bool written = write_all(in.second.get(), head);
  for (size_t sent = 0; written && sent < total; sent += block.size())
    written = write_all(in.second.get(), block);
  written = written && write_all(in.second.get(), tail);
  StreamedRun run;
  if (wait_until_blocked_in(pid, SYS_read, 60s)) run.peak_kib = peak_resident_kib(pid);
  in.second.reset();
  run.exit = wait_child(pid, 300s);
  EXPECT_TRUE(written) << "the program stopped reading its input";
  if (keep_output) run.out = file_contents(out.get());
  run.err = file_contents(err.get());
  return run;
}

inline void expect_clean(const StreamedRun& run) {
  EXPECT_FALSE(run.exit.timed_out);
  EXPECT_EQ(run.exit.exit_code, 0);
  EXPECT_EQ(run.err, "");
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = preload_unavailable_reason();
    if (!reason.empty())
      GTEST_SKIP() << reason << "; resident size and allocation counts would not be the program's";
    signal(SIGPIPE, SIG_IGN);
  }
};

// Peak resident size of the program for the same input shape at 1 MiB and at 2 GiB: the small
// run has paged in the same code and buffers, so any difference is memory that grows with input.
inline void expect_flat_peak(const std::string& head, const std::string& block,
                             const std::string& tail, const std::string& expected_out) {
  const bool check_out = !expected_out.empty();
  const StreamedRun small = run_streamed(head, block, block.size(), tail, check_out);
  const StreamedRun huge = run_streamed(head, block, kTwoGiB, tail, check_out);
  const StreamedRun empty = run_streamed("", "", 0, "", false);
  expect_clean(small);
  expect_clean(huge);
  if (check_out) {
    EXPECT_EQ(small.out, expected_out);
    EXPECT_EQ(huge.out, expected_out);
  }
  ASSERT_GT(small.peak_kib, 0) << "no resident size from /proc";
  ASSERT_GT(huge.peak_kib, 0) << "no resident size from /proc";
  EXPECT_LT(huge.peak_kib - small.peak_kib, kAllowedGrowthKiB);
  std::printf("peak resident size: empty input %ld KiB, 1 MiB %ld KiB, 2 GiB %ld KiB\n",
              empty.peak_kib, small.peak_kib, huge.peak_kib);
}

// A block of varied short lines, about one in thirty of them an event line (answers are many
// small writes, which would cost more time than the input itself).
inline std::string short_lines_block() {
  std::string lines = "{\"type\":\"event\"}\n";
  for (int i = 0; i < 4; ++i)
    lines +=
        "{\"type\":\"other\",\"n\":[1,2.5e3,-0.1]}\n"
        "[\"\\u00e9\",{\"a\":null},true,false]\n"
        "  \xE3\x80\x80{\"type\":\"x\"}\r\n"
        "\n"
        "{\"k\":\"caf\xC3\xA9\",\"type\":\"event\",\"deep\":[[[[{}]]]]}X\n"
        "12345678901234567890\n"
        "\"event\"\n";
  std::string block;
  while (block.size() < (1 << 20) - lines.size())
    block += lines;
  return block;
}

}  // namespace xft::memory
