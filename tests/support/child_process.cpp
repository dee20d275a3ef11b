#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace xft {

const std::string kFullRun =
    "{\"key\":\"ctrl+s\"}\n{\"delay_ms\":50}\n{\"text\":\"XLATE_OK\"}\n{\"key\":\"enter\"}\n"
    "{\"delay_ms\":50}\n{\"key\":\"ctrl+s\"}\n{\"key\":\"ctrl+q\"}\n{\"commit\":true}\n";
const std::string kShortRun =
    "{\"key\":\"ctrl+s\"}\n{\"delay_ms\":50}\n{\"text\":\"XLATE_OK\"}\n{\"key\":\"enter\"}\n"
    "{\"key\":\"ctrl+q\"}\n";

std::string repeat(std::string_view run, size_t times) {
  std::string all;
  all.reserve(run.size() * times);
  for (size_t i = 0; i < times; ++i)
    all += run;
  return all;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> split_on_spaces(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;)
    words.push_back(word);
  return words;
}

// Writes to a child whose reader went away must fail with EPIPE here, not kill the test.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Keeps our pipe ends off fds 0-2, which may be free when the test itself runs without stdin.
int move_above_stdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) fail("fcntl(F_DUPFD_CLOEXEC)");
  ::close(fd);
  return moved;
}

struct Pipe {
  int read_end = -1, write_end = -1;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  return {move_above_stdio(fds[0]), move_above_stdio(fds[1])};
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> child_environment(const std::optional<std::string>& mode) {
  static const std::string kModePrefix = "XLATE_FIXTURE_MODE=";
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    if (std::string_view(*entry).starts_with(kModePrefix)) continue;
    env.emplace_back(*entry);
  }
  if (mode) env.push_back(kModePrefix + *mode);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int remaining_ms(Clock::time_point deadline, int cap_ms) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, cap_ms));
}

}  // namespace

std::vector<std::string> fixture_command() {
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
  return under_emulator() && program.ends_with(".exe");
}

namespace detail {

// One running child with its pipe ends (non-blocking) and what it has written so far.
class Child {
 public:
  Child(const std::optional<std::string>& mode, const std::vector<std::string>& args,
        Stream stdin_kind, Stream stdout_kind) {
    ignore_sigpipe_once();
    std::vector<std::string> argv = fixture_command();
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = child_environment(mode);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> child_ends;
    set_up_stream(actions, 0, stdin_kind, child_ends);
    set_up_stream(actions, 1, stdout_kind, child_ends);
    set_up_stream(actions, 2, Stream::pipe, child_ends);

    // The test ignores SIGPIPE; the child must get the default disposition back, or a fixture
    // that dies of SIGPIPE would pass unnoticed.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto argv_c = c_strings(argv);
    auto env_c = c_strings(env);
    int rc = ::posix_spawnp(&pid_, argv_c[0], &actions, &attr, argv_c.data(), env_c.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : child_ends)
      ::close(fd);
    if (rc != 0) {
      errno = rc;
      close_all();
      fail("cannot start " + argv[0]);
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    close_all();
  }

  // Waits up to timeout_ms for output or room in stdin, then reads all there is and writes
  // what fits from `pending`. Returns the number of bytes of `pending` written.
  size_t pump(std::string_view pending, int timeout_ms) {
    pollfd fds[3];
    nfds_t count = 0;
    int* owners[3];
    for (int* fd : {&out_, &err_}) {
      if (*fd < 0) continue;
      fds[count] = {*fd, POLLIN, 0};
      owners[count++] = fd;
    }
    bool want_write = in_ >= 0 && !pending.empty();
    if (want_write) {
      fds[count] = {in_, POLLOUT, 0};
      owners[count++] = &in_;
    }
    // With nothing to watch this is a short sleep between checks for the child's exit.
    int ready = ::poll(count ? fds : nullptr, count, count ? timeout_ms : std::min(timeout_ms, 2));
    if (ready <= 0) return 0;
    size_t written = 0;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &in_) {
        written = write_some(pending);
      } else {
        read_all(*owners[i], owners[i] == &out_ ? out_buf_ : err_buf_);
      }
    }
    return written;
  }

  // Non-blocking read of whatever the exited child left in its pipes.
  void drain() {
    read_all(out_, out_buf_);
    read_all(err_, err_buf_);
  }

  bool try_reap() {
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }

  // Runs until the child has exited, collecting its output; kills it at the deadline.
  void finish(Clock::time_point deadline, RunResult& result, std::string_view input = {},
              bool close_stdin_when_written = true) {
    size_t written = 0;
    while (true) {
      if (written == input.size() && close_stdin_when_written) close_fd(in_);
      if (try_reap()) {
        drain();
        break;
      }
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
        result.timed_out = true;
        drain();
        break;
      }
      written += pump(input.substr(written), remaining_ms(deadline, 50));
    }
    close_all();
    result.input_written = written;
    result.out += out_buf_;
    result.err += err_buf_;
    out_buf_.clear();
    err_buf_.clear();
    if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.term_signal = WTERMSIG(status_);
  }

  void close_all() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
  }

  int& in() { return in_; }
  int& out() { return out_; }
  std::string& out_buf() { return out_buf_; }
  pid_t pid() const { return pid_; }

 private:
  void set_up_stream(posix_spawn_file_actions_t& actions, int target, Stream kind,
                     std::vector<int>& child_ends) {
    switch (kind) {
      case Stream::pipe: {
        Pipe p = make_pipe();
        int ours = target == 0 ? p.write_end : p.read_end;
        int theirs = target == 0 ? p.read_end : p.write_end;
        set_nonblocking(ours);
        (target == 0 ? in_ : target == 1 ? out_ : err_) = ours;
        child_ends.push_back(theirs);
        posix_spawn_file_actions_adddup2(&actions, theirs, target);
        break;
      }
      case Stream::closed:
        posix_spawn_file_actions_addclose(&actions, target);
        break;
      case Stream::dev_null:
      case Stream::dev_full:
        posix_spawn_file_actions_addopen(&actions, target,
                                         kind == Stream::dev_null ? "/dev/null" : "/dev/full",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
    }
  }

  size_t write_some(std::string_view pending) {
    ssize_t n = ::write(in_, pending.data(), std::min<size_t>(pending.size(), 65536));
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) close_fd(in_);  // EPIPE: the child is gone
    return 0;
  }

  static void read_all(int& fd, std::string& into) {
    char buffer[65536];
    while (fd >= 0) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_fd(fd);
      } else if (errno == EAGAIN) {
        return;
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace detail

RunResult run_fixture(const RunOptions& options) {
  detail::Child child(options.mode, options.args, options.stdin_kind, options.stdout_kind);
  RunResult result;
  child.finish(Clock::now() + options.timeout, result, options.input);
  return result;
}

FixtureSession::FixtureSession(std::optional<std::string> mode, std::vector<std::string> args)
    : child_(std::make_unique<detail::Child>(mode, args, Stream::pipe, Stream::pipe)) {}

FixtureSession::~FixtureSession() = default;

bool FixtureSession::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (child_->in() < 0 || Clock::now() >= deadline) return false;
    size_t n = child_->pump(bytes, remaining_ms(deadline, 50));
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
    if (child_->out() < 0 || Clock::now() >= deadline) return std::nullopt;
    child_->pump({}, remaining_ms(deadline, 50));
  }
  std::string head = buffer.substr(0, n);
  buffer.erase(0, n);
  return head;
}

std::string FixtureSession::read_available(std::chrono::milliseconds quiet) {
  auto deadline = Clock::now() + quiet;
  while (child_->out() >= 0 && Clock::now() < deadline) {
    child_->pump({}, remaining_ms(deadline, 50));
  }
  return std::exchange(child_->out_buf(), {});
}

void FixtureSession::close_stdin() {
  close_fd(child_->in());
}

void FixtureSession::close_stdout() {
  close_fd(child_->out());
}

RunResult FixtureSession::wait(std::chrono::milliseconds timeout, bool close_stdin_first) {
  RunResult result;
  child_->finish(Clock::now() + timeout, result, {}, close_stdin_first);
  return result;
}

int FixtureSession::stdin_fd() const {
  return child_->in();
}
int FixtureSession::stdout_fd() const {
  return child_->out();
}
pid_t FixtureSession::pid() const {
  return child_->pid();
}

}  // namespace xft
