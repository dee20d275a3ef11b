/*
 * Runs the fixture with the fault library preloaded and its stdin, stdout and stderr on memory
 * files. Afterwards it collects the output and reads the call counts from a temporary log named in
 * the child's environment.
 */
#include "shim_runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace xft {

// mkstemp creates the file under a unique name. Only the path is kept and passed to the child.
static std::string temp_log_path() {
  char path[] = "/tmp/xft-shim-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

static void read_log(const std::string& path, ShimRun& run) {
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    // A log that did not parse sets both counts to -1, as if none was written. The file is removed
    // either way.
    if (std::fscanf(f, "reads=%ld writes=%ld", &run.read_calls, &run.write_calls) != 2)
      run.read_calls = run.write_calls = -1;
    std::fclose(f);
  }
  std::remove(path.c_str());
}

ShimRun run_with_io_shim(const std::string& input, const ShimPlan& plan) {
  Fd in = make_memory_file(), out = make_memory_file(), err = make_memory_file();
  // The rewind lets the child read the input from its start. A failure here returns a default
  // ShimRun.
  if (!write_all(in.get(), input) || lseek(in.get(), 0, SEEK_SET) != 0) return {};
  const std::string log = temp_log_path();
  const pid_t pid = spawn_fixture({in.get(), out.get(), err.get()},
                                  {"LD_PRELOAD=" XFT_IO_SHIM_PATH, "XFT_SHIM_LOG=" + log,
                                   "XFT_READ_PLAN=" + plan.reads, "XFT_WRITE_PLAN=" + plan.writes});
  ShimRun run;
  run.exit = wait_child(pid, std::chrono::seconds(20));
  run.out = file_contents(out.get());
  run.err = file_contents(err.get());
  read_log(log, run);
  return run;
}

}  // namespace xft
