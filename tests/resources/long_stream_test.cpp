// A 2 GiB stream of short lines runs in the resident size of a 1 MiB one: nothing the program
// keeps grows with the number of lines or answers. Beside the other memory tests in
// memory_test.cpp, but run in a leg of its own (some 35 s of CPU time per program).
#include <gtest/gtest.h>

#include "memory_checks.h"

namespace {

using namespace xft::memory;

TEST_F(Resources, TwoGiBOfShortLinesRunInConstantMemory) {
  expect_flat_peak("", short_lines_block(), "", "");
}

}  // namespace
