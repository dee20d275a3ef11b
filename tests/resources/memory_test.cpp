// Memory and allocations do not grow with the input: a 2 GiB line runs in the resident size of
// a 1 MiB input, and a million lines make no more heap allocations than ten. Measured on the
// child itself (VmHWM from /proc, a preloaded counter). The 2 GiB stream of short lines is in
// long_stream_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "memory_checks.h"

namespace {

using namespace std::chrono_literals;
using namespace xft;
using namespace xft::memory;

TEST_F(Resources, TwoGiBLineRunsInConstantMemory) {
  expect_flat_peak("{\"type\":\"event\",\"pad\":\"", std::string(1 << 20, 'a'), "\"}\n",
                   xft::kFullRun);
}

// Heap allocations of one whole run, counted by the preloaded counter; -1 if it left no count.
long allocations_for(const std::string& input) {
  Fd in = make_memory_file();
  write_all(in.get(), input);
  lseek(in.get(), 0, SEEK_SET);
  Fd out = open_path("/dev/null", O_WRONLY), err = make_memory_file();
  char log[] = "/tmp/xft-allocs-XXXXXX";
  close(mkstemp(log));
  const pid_t pid =
      spawn_fixture({in.get(), out.get(), err.get()},
                    {"LD_PRELOAD=" XFT_ALLOC_SHIM_PATH, std::string("XFT_ALLOC_LOG=") + log});
  const ChildExit exit = wait_child(pid, 120s);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(file_contents(err.get()), "");
  long count = -1;
  if (FILE* f = std::fopen(log, "r")) {
    if (std::fscanf(f, "%ld", &count) != 1) count = -1;
    std::fclose(f);
  }
  std::remove(log);
  return count;
}

TEST_F(Resources, AMillionLinesAllocateNoMoreThanTen) {
  const std::string block = short_lines_block();
  auto first_lines = [&](size_t n) {
    std::string input;
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
      const size_t end = block.find('\n', pos) + 1;
      input.append(block, pos, end - pos);
      pos = end < block.size() ? end : 0;
    }
    return input;
  };
  const long ten = allocations_for(first_lines(10));
  const long million = allocations_for(first_lines(1000000));
  ASSERT_GE(ten, 0) << "the allocation counter left no count";
  EXPECT_EQ(million, ten);
  std::printf("heap allocations: %ld for 10 lines, %ld for 1000000 lines\n", ten, million);
}

}  // namespace
