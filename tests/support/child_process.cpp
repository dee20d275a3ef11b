/*
 * Starts the fixture program as a child process with chosen stdin, stdout and stderr and a
 * controlled environment, then waits for it, inspects it through /proc and collects its output.
 * The command comes from environment variables, and spawn_fixture launches it with posix_spawnp
 * after lifting every descriptor above 2. try_reap and wait_child reap it against a deadline,
 * killing it on timeout. detail::Child owns our non-blocking ends of its pipes and their buffers;
 * pump moves bytes once and finish loops until exit. run_fixture uses that for one whole run and
 * FixtureSession for step-by-step talk. run_in_streams packs many cases into few processes and
 * reruns each case alone when a stream fails.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "protocol.h"

extern char** environ;

namespace xft {

// Built once at static initialization; describe_output compares output against repeats of these
// two texts.
const std::string kFullRun = answer_text(kFullAnswer);
const std::string kShortRun = answer_text(kShortAnswer);

// Concatenates `run` `times` times after one reservation, e.g. repeat("ab", 3) is "ababab"; zero
// times gives an empty string.
std::string repeat(std::string_view run, size_t times) {
  std::string all;
  all.reserve(run.size() * times);
  for (size_t i = 0; i < times; ++i)
    all += run;
  return all;
}

namespace {

using Clock = std::chrono::steady_clock;

// An unset variable and one set to an empty value both give "", so callers cannot tell them apart.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> split_on_spaces(const std::string& text) {
  std::vector<std::string> words;
  // Runs of spaces, tabs and newlines produce no empty words, e.g. " a  b\n" gives {"a", "b"}; min
  // clamps the npos returned when the last word runs to the end.
  for (size_t at = 0; (at = text.find_first_not_of(" \t\n", at)) != std::string::npos;) {
    const size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

void check(bool ok, const std::string& what) {
  // The message carries strerror(errno), so callers must call this while errno still describes the
  // failure; spawn_fixture copies posix_spawnp's return code into errno for that reason.
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes to a child whose reader went away must fail with EPIPE here, not kill the test.
void ignore_sigpipe_once() {
  // A function-local static runs the signal call once per process, on the first spawn, with C++'s
  // thread-safe initialization.
  static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

// What the harness needs of <thread>, without that header (and the others it pulls in) in every
// build of the harness.
void sleep_for(std::chrono::nanoseconds pause) {
  // Zero or negative pauses return at once, since nanosleep rejects a negative time.
  if (pause <= std::chrono::nanoseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  // Whole seconds plus the remaining nanoseconds, e.g. 1.5 s becomes {1, 500000000}.
  timespec left{static_cast<time_t>(seconds.count()), static_cast<long>((pause - seconds).count())};
  // On EINTR nanosleep writes the time still left into `left`, so each retry sleeps only the
  // remainder.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// A small file of /proc, whole; empty when it cannot be read.
std::string proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd < 0) return text;
  char buf[4096];
  // Reads to end of file, retrying EINTR; any other error stops and keeps what was read so far.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Moves a new descriptor above 2 (fds 0-2 may be free when the test runs without stdin) and
// makes it close-on-exec.
Fd owned_above_stdio(int fd, const std::string& what) {
  check(fd >= 0, what);
  if (fd <= 2) {
    // F_DUPFD_CLOEXEC takes the lowest free number from 3 up, and the original is closed, so
    // spawn_fixture's later dup2 onto 0–2 cannot collide with it.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    check(moved >= 0, "fcntl(F_DUPFD_CLOEXEC)");
    return Fd(moved);
  }
  check(::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0, "fcntl(FD_CLOEXEC)");
  return Fd(fd);
}

// The test's environment with `changes` applied ("NAME=value" replaces NAME), never with an
// inherited XLATE_FIXTURE_MODE.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  // The name keeps its '=', so a change to "AB=1" does not replace an inherited "ABC=2".
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  auto changed = [&](std::string_view entry) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const std::string& c) { return name_of(c) == name_of(entry); });
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view e(*entry);
    // A change naming XLATE_FIXTURE_MODE is appended below, so it is the only mode the child sees.
    if (!changed(e) && !e.starts_with("XLATE_FIXTURE_MODE=")) env.emplace_back(e);
  }
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

// The pointers point into `strings`' buffers and stay valid only while that vector lives
// unchanged; the trailing nullptr ends the list as argv and envp need.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int remaining_ms(Clock::time_point deadline, int cap_ms) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped to [0, cap_ms]: poll never gets a negative (endless) timeout after the deadline, and
  // waits at most the cap so callers recheck the child, e.g. 120 ms left with cap 50 gives 50.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, cap_ms));
}

// Sleeps between checks for a child's exit: short at first, since a child that has closed its
// output is usually gone a few microseconds later, then longer for one that runs on.
class Backoff {
 public:
  void sleep(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left > Clock::duration::zero()) sleep_for(std::min<Clock::duration>(pause_, left));
    // The pause doubles after each sleep, 20, 40, 80 … 1280 µs, then stays at 2 ms; each sleep is
    // also clipped to the time left before the deadline.
    pause_ = std::min<std::chrono::microseconds>(pause_ * 2, std::chrono::milliseconds(2));
  }

 private:
  std::chrono::microseconds pause_{20};
};

char process_state(pid_t pid) {
  const std::string line = proc_file(pid, "stat");
  const size_t paren = line.rfind(')');
  // The state letter follows ") " after the command name; rfind is used because the name itself
  // may contain ')'. An unreadable or short line, as for a reaped process, gives '?'.
  return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// The number of the system call the process is blocked in, or -1 when unknown.
long blocked_syscall(pid_t pid) {
  const std::string text = proc_file(pid, "syscall");
  char* end = nullptr;
  const long nr = std::strtol(text.c_str(), &end, 10);
  // Empty or non-numeric text (such as "running") parses nothing, leaving end at the start, so the
  // result is -1.
  return end == text.c_str() ? -1 : nr;
}

}  // namespace

// --- The program ------------------------------------------------------------------------------

std::vector<std::string> fixture_command() {
  // Emulator words go first so the program becomes the emulator's argument, e.g. "emu -q" and
  // program p give {"emu", "-q", p}.
  std::vector<std::string> command = split_on_spaces(env_or_empty("XLATE_FIXTURE_EMULATOR"));
  std::string program = env_or_empty("XLATE_FIXTURE_PROGRAM");
  if (program.empty()) {
    throw std::runtime_error("XLATE_FIXTURE_PROGRAM is not set: run the tests through ctest");
  }
  command.push_back(program);
  return command;
}

bool under_emulator() {
  return !split_on_spaces(env_or_empty("XLATE_FIXTURE_EMULATOR")).empty();
}

bool runs_windows_program() {
  std::string program = env_or_empty("XLATE_FIXTURE_PROGRAM");
  for (char& c : program)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The ".exe" check ignores case, but counts only when an emulator is set.
  return under_emulator() && program.ends_with(".exe");
}

std::string preload_unavailable_reason() {
  if (under_emulator()) return "LD_PRELOAD does not reach a program run by an emulator";
  if (built_with_sanitizers())
    return "the sanitizer runtime intercepts read/write and malloc before a preloaded library";
  // An empty reason means preloading can be used.
  return {};
}

// --- Descriptors ------------------------------------------------------------------------------

Fd& Fd::operator=(Fd&& other) noexcept {
  // The self-move guard matters: reset() would otherwise close the descriptor about to be kept.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FdPair make_pipe() {
  int fds[2];
  // O_CLOEXEC is set atomically at creation, so a concurrent spawn cannot inherit the pipe before
  // it is lifted above 2.
  check(::pipe2(fds, O_CLOEXEC) == 0, "pipe2");
  return {owned_above_stdio(fds[0], "pipe2"), owned_above_stdio(fds[1], "pipe2")};
}

FdPair make_socketpair() {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  return {owned_above_stdio(fds[0], "socketpair"), owned_above_stdio(fds[1], "socketpair")};
}

FdPair make_terminal() {
  // O_NOCTTY keeps the test process from acquiring the terminal as its controlling terminal; the
  // pair returns the master first and the terminal side second.
  Fd master = owned_above_stdio(::posix_openpt(O_RDWR | O_NOCTTY), "posix_openpt");
  check(::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0, "grantpt/unlockpt");
  const char* name = ::ptsname(master.get());
  check(name != nullptr, "ptsname");
  Fd terminal = owned_above_stdio(::open(name, O_RDWR | O_NOCTTY), "open terminal");
  return {std::move(master), std::move(terminal)};
}

Fd make_memory_file() {
  return owned_above_stdio(::memfd_create("xlate-fixture-test", MFD_CLOEXEC), "memfd_create");
}

Fd open_path(const char* path, int flags) {
  // O_CLOEXEC is always added to the caller's flags, and a failure names the path.
  return owned_above_stdio(::open(path, flags | O_CLOEXEC), std::string("open ") + path);
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  check(flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0, "fcntl(O_NONBLOCK)");
}

std::string file_contents(int fd) {
  std::string out;
  char buf[65536];
  for (off_t offset = 0;;) {
    // pread takes explicit offsets from 0, so the whole file is read whatever the descriptor's
    // position, and that position is left unchanged.
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    check(n >= 0, "pread");
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

// Splits on '\n' without keeping it; a final newline adds no empty line, e.g. "a\n\nb\n" gives
// {"a", "", "b"}.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin; on a non-blocking descriptor
    // EAGAIN also returns false.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// --- Starting and waiting ---------------------------------------------------------------------

pid_t spawn_fixture(const ChildStdio& stdio, const std::vector<std::string>& env,
                    const std::vector<std::string>& args) {
  ignore_sigpipe_once();
  std::vector<std::string> argv = fixture_command();
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = child_environment(env);

  // Every source above 2 first, so that placing one on its number cannot overwrite another.
  int sources[3] = {stdio.in, stdio.out, stdio.err};
  // The lifted copies close when this function returns, after the spawn has duplicated them into
  // the child.
  Fd lifted[3];
  for (int target = 0; target < 3; ++target) {
    // Negative sources mean "closed" and sources above 2 are used as they are.
    if (sources[target] < 0 || sources[target] > 2) continue;
    lifted[target] = owned_above_stdio(::fcntl(sources[target], F_DUPFD_CLOEXEC, 3), "fcntl");
    sources[target] = lifted[target].get();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0) {
      // dup2 gives the target a copy without close-on-exec, so the child keeps 0–2 while every
      // source above 2 closes at exec.
      posix_spawn_file_actions_adddup2(&actions, sources[target], target);
    } else {
      posix_spawn_file_actions_addclose(&actions, target);
    }
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Closing everything from 3 hides even descriptors that lack close-on-exec; on older glibc only
  // the close-on-exec flags keep them out.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // The test ignores SIGPIPE; the child must get the default disposition back, or a program
  // that dies of SIGPIPE would pass unnoticed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t signals;
  sigemptyset(&signals);
  // The empty set is copied into the attributes here, so the child starts with no blocked signals.
  posix_spawnattr_setsigmask(&attr, &signals);
  // Added only after the mask was set, so SIGPIPE lands in the defaults set and not in the blocked
  // mask.
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv_c = c_strings(argv);
  auto env_c = c_strings(environment);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
  // hence the copy below.
  const int rc = ::posix_spawnp(&pid, argv_c[0], &actions, &attr, argv_c.data(), env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  errno = rc;
  check(rc == 0, "cannot start " + argv[0]);
  return pid;
}

bool try_reap(pid_t pid, ChildExit& exit) {
  int status = 0;
  const pid_t r = ::wait4(pid, &status, WNOHANG, &exit.usage);
  // With WNOHANG a 0 means still running; EINTR counts as not yet, while other errors such as
  // ECHILD throw. wait4 also fills in resource usage.
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  check(r == pid, "wait4");
  // Only the field matching how the child ended is set; the other keeps ChildExit's initial value.
  if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.term_signal = WTERMSIG(status);
  return true;
}

namespace {

// For a child that outlived its timeout.
void kill_and_reap(pid_t pid, ChildExit& exit) {
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so the loop ends once the kernel has the child dead, checked every
  // 100 µs.
  while (!try_reap(pid, exit))
    sleep_for(std::chrono::microseconds(100));
  exit.timed_out = true;
}

}  // namespace

ChildExit wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  ChildExit result;
  const auto deadline = Clock::now() + timeout;
  Backoff idle;
  // Reaping is tried before the deadline check, so a child that is already gone at the deadline is
  // not marked as timed out.
  while (!try_reap(pid, result)) {
    if (Clock::now() >= deadline) {
      kill_and_reap(pid, result);
      break;
    }
    idle.sleep(deadline);
  }
  return result;
}

bool wait_for_state(pid_t pid, char state, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // A process that cannot be read gives '?', so waiting on one that has gone returns false at the
  // timeout.
  while (process_state(pid) != state) {
    if (Clock::now() >= deadline) return false;
    sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool wait_until_blocked_in(pid_t pid, long syscall_nr, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // The sleeping state is required along with the call number, so a process only passing through
    // the call does not count.
    if (blocked_syscall(pid) == syscall_nr && process_state(pid) == 'S') return true;
    sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

long peak_resident_kib(pid_t pid) {
  const std::string status = proc_file(pid, "status");
  const size_t at = status.find("\nVmHWM:");
  // The offset 7 skips "\nVmHWM:"; strtol skips the spaces and stops at " kB". It is -1 when the
  // line is missing, as after the process is gone.
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 7, nullptr, 10);
}

// --- Whole runs and sessions over pipes -------------------------------------------------------

namespace detail {

// One running child with our ends of its pipes (non-blocking) and what it has written so far.
class Child {
 public:
  Child(const std::optional<std::string>& mode, const std::vector<std::string>& args,
        Stream stdin_kind, Stream stdout_kind) {
    Fd theirs[3];
    theirs[0] = set_up_stream(0, stdin_kind);
    theirs[1] = set_up_stream(1, stdout_kind);
    // Stderr is always a pipe, whatever the caller asked for stdout and stdin.
    theirs[2] = set_up_stream(2, Stream::pipe);
    std::vector<std::string> env;
    if (mode) env.push_back("XLATE_FIXTURE_MODE=" + *mode);
    pid_ = spawn_fixture({theirs[0].get(), theirs[1].get(), theirs[2].get()}, env, args);
  }  // the child's ends close here: only the child holds them now

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    // A child never reaped is killed and waited for with blocking, so no zombie outlives the
    // object.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits up to timeout_ms for output or room in stdin, then reads all there is and writes
  // what fits from `pending`. Returns the number of bytes of `pending` written.
  size_t pump(std::string_view pending, int timeout_ms) {
    pollfd fds[3];
    nfds_t count = 0;
    Fd* owners[3];
    for (Fd* fd : {&out_, &err_}) {
      if (fd->get() < 0) continue;
      fds[count] = {fd->get(), POLLIN, 0};
      owners[count++] = fd;
    }
    // Stdin is polled only when there is something to write, otherwise poll would keep reporting
    // it writable.
    if (in_.get() >= 0 && !pending.empty()) {
      fds[count] = {in_.get(), POLLOUT, 0};
      owners[count++] = &in_;
    }
    // A poll timeout or error, EINTR included, writes nothing; callers loop.
    if (count == 0 || ::poll(fds, count, timeout_ms) <= 0) return 0;
    size_t written = 0;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &in_) {
        written = write_some(pending);
      } else {
        // A hang-up also sets revents; read_all then reads 0 and closes that end.
        read_all(*owners[i], owners[i] == &out_ ? out_buf_ : err_buf_);
      }
    }
    return written;
  }

  // Runs until the child has exited, collecting its output; kills it at the deadline.
  void finish(Clock::time_point deadline, RunResult& result, std::string_view input = {},
              bool close_stdin_when_written = true) {
    size_t written = 0;
    Backoff idle;
    ChildExit exit;
    while (true) {
      // With empty input, written equals size at once, so stdin closes on the first pass and the
      // child sees end of file immediately.
      if (written == input.size() && close_stdin_when_written) in_.reset();
      // reaped_ is checked first because reaping twice would make wait4 fail and throw.
      if (!reaped_ && try_reap(pid_, exit)) reaped_ = true;
      if (reaped_) {
        // drain never waits, so it takes only what the pipes already hold.
        drain();
        break;
      }
      if (Clock::now() >= deadline) {
        kill_and_reap(pid_, exit);
        reaped_ = true;
        drain();
        break;
      }
      const std::string_view pending = input.substr(written);
      // Nothing can be polled, so backing off is the only way to wait for the exit.
      if (out_.get() < 0 && err_.get() < 0 && (in_.get() < 0 || pending.empty())) {
        idle.sleep(deadline);  // nothing left to move: the child is on its way out, or stuck
      } else {
        // The 50 ms cap makes the loop recheck the child's exit at least that often while pipes
        // stay open.
        written += pump(pending, remaining_ms(deadline, 50));
      }
    }
    in_.reset();
    out_.reset();
    err_.reset();
    result.input_written = written;
    // exchange empties the buffers so a later finish does not report the same output twice; +=
    // appends to what the result already holds.
    result.out += std::exchange(out_buf_, {});
    result.err += std::exchange(err_buf_, {});
    result.timed_out = exit.timed_out;
    result.exit_code = exit.exit_code;
    result.term_signal = exit.term_signal;
  }

  // Writes what fits of `pending` into stdin without waiting; the number of bytes written.
  size_t write_some(std::string_view pending) {
    // At most 64 KiB per call; the non-blocking pipe may take less, and the caller advances by the
    // count returned.
    ssize_t n = ::write(in_.get(), pending.data(), std::min<size_t>(pending.size(), 65536));
    if (n > 0) return static_cast<size_t>(n);
    // Any other error closes stdin, so later pumps and writes skip it.
    if (n < 0 && errno != EAGAIN && errno != EINTR) in_.reset();  // EPIPE: the child is gone
    return 0;
  }

  Fd& in() { return in_; }
  Fd& out() { return out_; }
  Fd& err() { return err_; }
  std::string& out_buf() { return out_buf_; }
  std::string& err_buf() { return err_buf_; }

 private:
  // Sets up our side of the child's stream `target` and returns the descriptor the child gets.
  Fd set_up_stream(int target, Stream kind) {
    switch (kind) {
      case Stream::pipe: {
        FdPair p = make_pipe();
        Fd& ours = target == 0 ? in_ : target == 1 ? out_ : err_;
        // For stdin we keep the write end and the child gets the read end; for stdout and stderr
        // it is the other way round. Our end is made non-blocking.
        ours = std::move(target == 0 ? p.second : p.first);
        set_nonblocking(ours.get());
        return std::move(target == 0 ? p.first : p.second);
      }
      case Stream::closed:
        // An empty Fd is -1, which spawn_fixture turns into closing that stream in the child.
        return Fd();
      case Stream::dev_null:
      case Stream::dev_full:
        // The device is opened read-only for stdin and write-only for an output; writes to
        // /dev/full fail with ENOSPC.
        return open_path(kind == Stream::dev_null ? "/dev/null" : "/dev/full",
                         target == 0 ? O_RDONLY : O_WRONLY);
    }
    return Fd();
  }

  // Non-blocking read of whatever the exited child left in its pipes.
  void drain() {
    read_all(out_, out_buf_);
    read_all(err_, err_buf_);
  }

  static void read_all(Fd& fd, std::string& into) {
    char buffer[65536];
    while (fd.get() >= 0) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.reset();
      } else if (errno == EAGAIN) {
        return;
      }
    }
  }

  pid_t pid_ = -1;
  Fd in_, out_, err_;
  std::string out_buf_, err_buf_;
  bool reaped_ = false;
};

}  // namespace detail

RunResult run_fixture(const RunOptions& options) {
  // If finish throws, the Child's destructor still kills and reaps the process.
  detail::Child child(options.mode, options.args, options.stdin_kind, options.stdout_kind);
  RunResult result;
  child.finish(Clock::now() + options.timeout, result, options.input);
  return result;
}

FixtureSession::FixtureSession(std::optional<std::string> mode, std::vector<std::string> args)
    : child_(std::make_unique<detail::Child>(mode, args, Stream::pipe, Stream::pipe)) {}

FixtureSession::~FixtureSession() = default;

// Returns false when stdin has closed or writing stalls past the timeout; part of `bytes` may
// already have been sent.
bool FixtureSession::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (child_->in().get() < 0 || Clock::now() >= deadline) return false;
    // Straight into the pipe while it has room; only a full pipe is waited on, with the output
    // drained meanwhile (a child blocked on its output stops reading).
    size_t n = child_->write_some(bytes);
    if (n == 0) n = child_->pump(bytes, remaining_ms(deadline, 50));
    // The deadline restarts after any progress, so `timeout` bounds a stall and not the whole
    // write.
    if (n > 0) deadline = Clock::now() + timeout;
    bytes.remove_prefix(n);
  }
  return true;
}

std::optional<std::string> FixtureSession::read_exactly(size_t n,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string& buffer = child_->out_buf();
  while (buffer.size() < n) {
    if (child_->out().get() < 0 || Clock::now() >= deadline) return std::nullopt;
    child_->pump({}, remaining_ms(deadline, 50));
  }
  std::string head = buffer.substr(0, n);
  buffer.erase(0, n);
  return head;
}

std::string FixtureSession::read_available(std::chrono::milliseconds quiet) {
  // The deadline is not restarted, so this waits the full `quiet` period unless stdout closes,
  // then returns everything buffered, including bytes left by earlier calls.
  auto deadline = Clock::now() + quiet;
  while (child_->out().get() >= 0 && Clock::now() < deadline) {
    child_->pump({}, remaining_ms(deadline, 50));
  }
  return std::exchange(child_->out_buf(), {});
}

std::optional<std::string> FixtureSession::read_until(std::string_view marker,
                                                      std::chrono::milliseconds timeout,
                                                      bool from_stderr) {
  auto deadline = Clock::now() + timeout;
  std::string& buffer = from_stderr ? child_->err_buf() : child_->out_buf();
  Fd& fd = from_stderr ? child_->err() : child_->out();
  for (;;) {
    const size_t at = buffer.find(marker);
    if (at != std::string::npos) {
      // The marker is included, e.g. buffer "ab\ncd" with marker "\n" returns "ab\n" and keeps
      // "cd".
      std::string head = buffer.substr(0, at + marker.size());
      buffer.erase(0, at + marker.size());
      return head;
    }
    // A partial line stays buffered when the stream closes or time runs out.
    if (fd.get() < 0 || Clock::now() >= deadline) return std::nullopt;
    child_->pump({}, remaining_ms(deadline, 50));
  }
}

void FixtureSession::close_stdin() {
  child_->in().reset();
}

void FixtureSession::close_stdout() {
  // After this the child's writes to stdout fail with EPIPE or raise SIGPIPE, which it has at the
  // default disposition.
  child_->out().reset();
}

RunResult FixtureSession::wait(std::chrono::milliseconds timeout, bool close_stdin_first) {
  RunResult result;
  // No input is passed, so close_stdin_first closes stdin on the first pass; false keeps it open
  // while waiting.
  child_->finish(Clock::now() + timeout, result, {}, close_stdin_first);
  return result;
}

// --- Many cases in few processes --------------------------------------------------------------

std::string escaped(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Backslash is escaped too, so every "\x" in the result marks an escaped byte, e.g. a
    // backslash then a newline gives "\x5C\x0A".
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      shown += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      shown += code;
    }
  }
  return shown;
}

std::string describe_output(std::string_view out) {
  if (out.empty()) return "nothing";
  for (const std::string* run : {&kFullRun, &kShortRun}) {
    const size_t count = out.size() / run->size();
    // Output made of whole copies of one run is counted, e.g. three copies of kFullRun give "3
    // full answers".
    if (out.size() % run->size() == 0 && out == repeat(*run, count)) {
      return std::to_string(count) + (run == &kFullRun ? " full" : " short") +
             (count == 1 ? " answer" : " answers");
    }
  }
  // Otherwise at most the first 160 bytes are shown, with the total length when cut.
  return "\"" + escaped(out.substr(0, 160)) +
         (out.size() > 160 ? "\"... (" + std::to_string(out.size()) + " bytes)" : "\"");
}

namespace {

// What went wrong with a run that should have written `want`, or empty when nothing did.
std::string run_fault(const RunResult& r, const std::string& want) {
  // Each part starts with "; " and the first is dropped at the end, e.g. a killed timeout gives
  // "timed out; killed by signal 9"; the exit status is reported only when neither happened.
  std::string fault;
  if (r.timed_out) fault += "; timed out";
  if (r.term_signal != 0) fault += "; killed by signal " + std::to_string(r.term_signal);
  if (!r.timed_out && r.term_signal == 0 && r.exit_code != 0)
    fault += "; exit status " + std::to_string(r.exit_code);
  if (!r.err.empty()) fault += "; stderr " + describe_output(r.err);
  if (r.out != want)
    fault += "; wrote " + describe_output(r.out) + ", not " + describe_output(want);
  return fault.empty() ? fault : fault.substr(2);
}

}  // namespace

std::vector<std::string> run_in_streams(const std::vector<StreamCase>& cases,
                                        const StreamOptions& options) {
  // The processes: index ranges of `cases`, each closed by a case that ends the input or by the
  // cap.
  std::vector<std::pair<size_t, size_t>> runs;
  // With max_cases 2 and ends_input only on case 3 of five, the ranges are [0,2), [2,4) and [4,5).
  for (size_t first = 0; first < cases.size();) {
    size_t last = first;
    while (last < cases.size() && last - first < options.max_cases && !cases[last].ends_input)
      ++last;
    if (last < cases.size() && cases[last].ends_input) ++last;
    // first + 1 guarantees progress, so a max_cases of 0 still gives one case per process.
    runs.emplace_back(first, std::max(last, first + 1));
    first = std::max(last, first + 1);
  }
  std::vector<std::string> failures;
  for (const auto& [first, last] : runs) {
    std::string input = options.lead_input, want = options.lead_output;
    std::vector<size_t> ends;  // where each case's output ends in `want`
    for (size_t i = first; i < last; ++i) {
      input += cases[i].input;
      want += cases[i].output;
      ends.push_back(want.size());
    }
    // The lead input and expected lead output appear once per process, before its cases.
    const RunResult stream = run_fixture({.input = input, .mode = options.mode});
    // A passing stream skips all per-case work.
    if (run_fault(stream, want).empty()) continue;

    // The case whose output holds the first wrong byte (the last case when only the exit or
    // stderr is wrong), then each case alone.
    size_t differ = 0;
    // differ becomes the length of the common prefix of the output and `want`.
    while (differ < stream.out.size() && differ < want.size() && stream.out[differ] == want[differ])
      ++differ;
    const size_t suspect =
        first +
        static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), differ) - ends.begin());
    // When the output matches fully, differ reaches the last end and the index is clamped to the
    // last case.
    const std::string& named = cases[std::min(suspect, last - 1)].name;
    bool alone_failed = false;
    for (size_t i = first; i < last; ++i) {
      const RunResult alone =
          run_fixture({.input = options.lead_input + cases[i].input, .mode = options.mode});
      const std::string fault = run_fault(alone, options.lead_output + cases[i].output);
      if (!fault.empty()) {
        failures.push_back(cases[i].name + ": " + fault);
        alone_failed = true;
      }
    }
    // The stream is reported only when every case passes alone, which points at cases interfering
    // with each other.
    if (!alone_failed) {
      failures.push_back("cases " + cases[first].name + " to " + cases[last - 1].name +
                         " in one stream (each passes alone): " + run_fault(stream, want) +
                         "; the first wrong byte is in the output of " + named);
    }
  }
  return failures;
}

}  // namespace xft
