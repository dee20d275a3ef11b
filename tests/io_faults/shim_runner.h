// Runs the program with the fault-injecting I/O library preloaded, input from a file and output
// into a file, so every read and write of the program goes through a chosen fault plan.
#pragma once

#include <string>

#include "child_process.h"

namespace xft {

struct ShimPlan {
  std::string reads;   // XFT_READ_PLAN, see io_fault_shim.cpp
  std::string writes;  // XFT_WRITE_PLAN
};

struct ShimRun {
  std::string out, err;
  ChildExit exit;
  long read_calls = -1;  // calls the shim saw on fd 0 and fd 1; -1 when it left no log
  long write_calls = -1;
};

ShimRun run_with_io_shim(const std::string& input, const ShimPlan& plan);

}  // namespace xft
