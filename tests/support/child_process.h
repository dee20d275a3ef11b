// Runs the fixture as a child process over real pipes, for the black-box tests.
// Every wait is bounded by a timeout; a child that outlives it is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xft {

namespace detail {
class Child;
}

// How the child's fd 0 or fd 1 is set up. "closed" means not open at all, like `<&-`.
enum class Stream { pipe, closed, dev_null, dev_full };

// Every member has a default, so designated initializers may leave any of them out.
struct RunOptions {
  std::string input{};                // written to stdin when stdin is a pipe, then stdin is closed
  std::optional<std::string> mode{};  // XLATE_FIXTURE_MODE value; nullopt removes it from the env
  std::vector<std::string> args{};    // extra command-line arguments
  Stream stdin_kind = Stream::pipe, stdout_kind = Stream::pipe;
  std::chrono::milliseconds timeout{20000};
};

struct RunResult {
  std::string out, err;
  int exit_code = -1;   // -1 when the child did not exit normally
  int term_signal = 0;  // the signal that ended the child, 0 if none
  bool timed_out = false;
  size_t input_written = 0;  // bytes of RunOptions::input the child's stdin took
};

// Emulator prefix (env XLATE_FIXTURE_EMULATOR, split on spaces, may be empty), then the program
// (env XLATE_FIXTURE_PROGRAM).
std::vector<std::string> fixture_command();
// True when XLATE_FIXTURE_EMULATOR is set and non-empty (e.g. "wine").
bool under_emulator();
// True when the program is a Windows program (XLATE_FIXTURE_PROGRAM ends in ".exe") run by an
// emulator: Wine, which stands between the program and this system's descriptors and signals.
// A processor emulator such as qemu-aarch64 passes them through to a program of this system.
bool runs_windows_program();

// Whole run: feeds the input while reading stdout and stderr, waits, returns.
RunResult run_fixture(const RunOptions& options);

// Interactive run: stdin and stdout stay open until closed or until wait().
class FixtureSession {
 public:
  explicit FixtureSession(std::optional<std::string> mode = std::nullopt,
                          std::vector<std::string> args = {});
  FixtureSession(const FixtureSession&) = delete;
  FixtureSession& operator=(const FixtureSession&) = delete;
  ~FixtureSession();  // kills the child if it is still running

  // Writes every byte, draining the child's output meanwhile so neither side can block the
  // other. False on a write error (e.g. EPIPE) or when the child takes nothing for `timeout`.
  bool write(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The next n bytes of stdout; nullopt on timeout or end of output (they stay buffered then).
  std::optional<std::string> read_exactly(size_t n, std::chrono::milliseconds timeout);
  // Whatever stdout holds after waiting `quiet` for more (for checks that nothing came).
  std::string read_available(std::chrono::milliseconds quiet);
  void close_stdin();
  void close_stdout();  // the reader goes away: later writes of the child fail with EPIPE
  // Closes stdin if still open (unless told not to: for a child that must end by itself),
  // collects the rest of stdout and stderr and the exit status.
  RunResult wait(std::chrono::milliseconds timeout, bool close_stdin_first = true);

  int stdin_fd() const;   // -1 once closed
  int stdout_fd() const;  // -1 once closed or at end of output
  pid_t pid() const;

 private:
  std::unique_ptr<detail::Child> child_;
};

// The exact answers to one event line, LF-terminated: 8 lines by default, 5 in mode "nocommit".
extern const std::string kFullRun, kShortRun;

// `run` repeated `times` times.
std::string repeat(std::string_view run, size_t times);

}  // namespace xft
