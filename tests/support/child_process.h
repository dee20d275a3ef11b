// Runs the program under test as a child process: the one way every test starts it.
//
// The program is XLATE_FIXTURE_PROGRAM, run through the emulator in XLATE_FIXTURE_EMULATOR when
// that is set (e.g. "wine"), so one test binary checks any build of the program: CTest sets both
// for each program the tests run against.
//
// Two levels:
//   run_fixture, FixtureSession   the child over pipes (or closed, /dev/null, /dev/full streams),
//                                 fed and drained without blocking; for most tests.
//   spawn_fixture, wait_child     the child on any descriptors the test made (sockets, files,
//                                 non-blocking pipes, a terminal), with extra environment; for
//                                 the tests of odd descriptors, injected faults and resources.
// Every wait is bounded by a timeout; a child that outlives it is killed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xft {

// --- The program ------------------------------------------------------------------------------

// Emulator prefix (env XLATE_FIXTURE_EMULATOR, split on spaces, may be empty), then the program
// (env XLATE_FIXTURE_PROGRAM).
std::vector<std::string> fixture_command();
// True when XLATE_FIXTURE_EMULATOR is set and non-empty (e.g. "wine").
bool under_emulator();
// True when the program is a Windows program (XLATE_FIXTURE_PROGRAM ends in ".exe") run by an
// emulator: Wine, which stands between the program and this system's descriptors and signals.
// A processor emulator such as qemu-aarch64 passes them through to a program of this system.
bool runs_windows_program();

// True when this binary (and so, in the sanitizer build, the program) runs under ASan or UBSan:
// resident size and malloc counts then say nothing about the program itself.
constexpr bool built_with_sanitizers() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Why a library preloaded into the program (LD_PRELOAD) would not be the program's own, or empty
// when it would be.
std::string preload_unavailable_reason();

// The exact answers to one event line as the program writes them, by default and in mode
// "nocommit": protocol.h's lines, each ending in an LF.
extern const std::string kFullRun, kShortRun;

// `run` repeated `times` times.
std::string repeat(std::string_view run, size_t times);

// --- Descriptors ------------------------------------------------------------------------------

// An owned descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// Every descriptor made here is close-on-exec and above 2, so it never stands in for a standard
// stream by accident when the test itself runs without one.
struct FdPair {
  Fd first, second;
};
FdPair make_pipe();        // first: read end, second: write end
FdPair make_socketpair();  // AF_UNIX stream sockets
FdPair make_terminal();    // first: the terminal's master side, second: the terminal itself
Fd make_memory_file();     // an anonymous file to feed or collect a child's bytes
Fd open_path(const char* path, int flags);
void set_nonblocking(int fd);
std::string file_contents(int fd);  // the whole file, read from offset 0
// The lines of a text without their LFs; a last line without LF counts, an empty text has none.
std::vector<std::string> lines_of(std::string_view text);

// Writes every byte (blocking descriptor); false on an error such as EPIPE.
bool write_all(int fd, std::string_view bytes);

// --- Starting and waiting ---------------------------------------------------------------------

// The descriptors the child gets as 0, 1 and 2; kClosed leaves that number not open at all.
inline constexpr int kClosed = -1;
struct ChildStdio {
  int in = kClosed;
  int out = kClosed;
  int err = kClosed;
};

// Starts the program (emulator prefix included) on `stdio`, with `args` after the program name.
// The environment is the test's own with `env` applied: "NAME=value" entries replace same-named
// ones; XLATE_FIXTURE_MODE is never inherited, the child gets one only through `env`. SIGPIPE and
// the signal mask are reset to their defaults in the child (the tests ignore SIGPIPE), so the
// program's own signal handling is what runs; no other descriptor of the test reaches it.
pid_t spawn_fixture(const ChildStdio& stdio, const std::vector<std::string>& env = {},
                    const std::vector<std::string>& args = {});

struct ChildExit {
  bool timed_out = false;
  int exit_code = -1;   // -1 unless the child exited normally
  int term_signal = 0;  // the signal that ended the child, 0 if none
  rusage usage{};       // CPU times; ru_maxrss includes pages from before exec, see below
};

// Reaps the child if it has exited; false while it runs.
bool try_reap(pid_t pid, ChildExit& exit);

// Reaps the child; kills it and sets timed_out when it outlives `timeout`.
ChildExit wait_child(pid_t pid, std::chrono::milliseconds timeout);

// Polls /proc until the child's scheduler state is `state` (e.g. 'T' stopped, 'S' sleeping).
bool wait_for_state(pid_t pid, char state, std::chrono::milliseconds timeout);

// Polls /proc until the child sleeps in the system call `syscall_nr` (e.g. SYS_read).
bool wait_until_blocked_in(pid_t pid, long syscall_nr, std::chrono::milliseconds timeout);

// The child's peak resident size (VmHWM) in KiB, or -1. Unlike wait4's ru_maxrss, which may
// also count pages of the test process from before exec, this is the program's own.
long peak_resident_kib(pid_t pid);

// --- Whole runs and sessions over pipes -------------------------------------------------------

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
  // What stdout (or stderr, with `from_stderr`) holds up to and including the first `marker`,
  // once it has come; nullopt on timeout or end of output (it stays buffered then).
  std::optional<std::string> read_until(std::string_view marker, std::chrono::milliseconds timeout,
                                        bool from_stderr = false);
  void close_stdin();
  void close_stdout();  // the reader goes away: later writes of the child fail with EPIPE
  // Closes stdin if still open (unless told not to: for a child that must end by itself),
  // collects the rest of stdout and stderr and the exit status.
  RunResult wait(std::chrono::milliseconds timeout, bool close_stdin_first = true);

 private:
  std::unique_ptr<detail::Child> child_;
};

// --- Many cases in few processes --------------------------------------------------------------

// One case of a stream that carries many: its input and the exact output it must draw.
struct StreamCase {
  std::string name;         // names the case in a failure
  std::string input;        // whole lines, each ending in LF
  std::string output;       // what the program writes for them
  bool ends_input = false;  // the program reads nothing after this case (bad UTF-8)
};

struct StreamOptions {
  std::string lead_input{}, lead_output{};  // what every process gets before its cases
  std::optional<std::string> mode{};
  size_t max_cases = 64;  // cases in one process at most
};

// Runs the cases in a few processes instead of one each: every process gets the lead and then
// cases in their order, up to and including the next one that ends the input. The program keeps
// nothing from one line to the next, so a case draws the same output in a stream as alone.
// Each process must exit cleanly with the outputs in order and nothing on stderr; where one does
// not, the first wrong byte is traced to its case and every case of that process is run again
// alone, so each failure names its case. Returns the failures, one message each; none when all
// pass.
std::vector<std::string> run_in_streams(const std::vector<StreamCase>& cases,
                                        const StreamOptions& options);

// Bytes for a message: printable ASCII as it stands, every other byte and '\' as \xHH.
std::string escaped(std::string_view bytes);
// An output for a message: "3 full answers", or the bytes themselves.
std::string describe_output(std::string_view out);

}  // namespace xft
