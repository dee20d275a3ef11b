/*
 * Provides owned descriptors, a fork/exec of the fixture with chosen standard streams, a reaper
 * with a deadline, and probes of a running child through /proc. Every descriptor made here is
 * close-on-exec; spawn_fixture takes raw numbers through ChildStdio, and exec_child places them at
 * 0, 1 and 2 and closes all others. wait_child, wait_for_state and wait_until_blocked_in each poll
 * until a deadline. The /proc probes only see a child that has not yet been reaped, so they belong
 * before wait_child.
 */
#include "spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "../support/child_process.h"

extern char** environ;

namespace xft_faults {

// The self-move check matters: without it, reset() would close the descriptor this object is about
// to take back from itself.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

static void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed, errno " + std::to_string(errno));
}

FdPair make_pipe() {
  int fds[2];
  check(pipe2(fds, O_CLOEXEC) == 0, "pipe2");
  return {Fd(fds[0]), Fd(fds[1])};
}

FdPair make_socketpair() {
  int fds[2];
  check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  return {Fd(fds[0]), Fd(fds[1])};
}

Fd make_memory_file() {
  const int fd = memfd_create("xft-faults", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create");
  return Fd(fd);
}

Fd open_path(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  check(fd >= 0, "open");
  return Fd(fd);
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  check(flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0, "fcntl O_NONBLOCK");
}

// pread uses explicit offsets, so the descriptor's own offset is neither needed nor moved; a
// memory file a child wrote through can be read from byte 0 without an lseek.
std::string file_contents(int fd) {
  std::string out;
  char buf[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    check(n >= 0, "pread");
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

static std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto overridden = [&](const std::string& entry) {
    // The name keeps its '=': for "PATH=/bin" it is "PATH=", so an extra "PATHX=1" does not
    // replace it. An entry with no '=' gives npos + 1, which wraps to 0, an empty name that
    // matches any extra entry.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& e : extra)
      if (e.compare(0, name.size(), name) == 0) return true;
    return false;
  };
  // The mode comes only from the caller, never from the environment the tests run in.
  auto inherited = [&](const char* entry) {
    return !overridden(entry) && std::string_view(entry).rfind("XLATE_FIXTURE_MODE=", 0) != 0;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (inherited(*e)) env.emplace_back(*e);
  // Extra entries go last, after their same-named inherited ones were already dropped, so each
  // name appears once.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers point into `strings`, which must stay alive and unchanged until exec.
static std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] static void exec_child(const ChildStdio& stdio, char* const* argv, char* const* envp) {
  int fds[3] = {stdio.in, stdio.out, stdio.err};
  // Lift every source above 2 first, so that placing one cannot overwrite another.
  for (int& fd : fds)
    if (fd >= 0 && (fd = fcntl(fd, F_DUPFD, 3)) < 0) _exit(127);
  // A kClosed source closes the target number, so the child really finds it not open.
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      if (dup2(fds[target], target) < 0) _exit(127);
    } else {
      close(target);
    }
  }
  // This also closes the lifted copies made above, leaving exactly 0, 1 and 2.
  close_range(3, ~0U, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // An ignored disposition and a blocked mask both survive exec, so each is reset explicitly.
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execvpe(argv[0], argv, envp);
  _exit(127);
}

pid_t spawn_fixture(const ChildStdio& stdio, const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv_strings = xft::fixture_command();
  std::vector<std::string> env_strings = merged_environment(extra_env);
  // Both arrays are built before fork, so the child needs no allocation.
  const std::vector<char*> argv = c_strings(argv_strings);
  const std::vector<char*> envp = c_strings(env_strings);
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) exec_child(stdio, argv.data(), envp.data());
  return pid;
}

ChildExit wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  ChildExit result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = wait4(pid, &status, WNOHANG, &result.usage);
    if (r == pid) break;
    // r == 0 means the child is still running; an EINTR failure is retried on the next pass.
    check(r == 0 || errno == EINTR, "wait4");
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The blocking reap leaves no zombie; exit_code and term_signal keep their defaults.
      waitpid(pid, &status, 0);
      result.timed_out = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

static char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The last ')' is used because the command name in parentheses may hold spaces or ')'. For "42
  // (a b) S 1 ..." the state is the character two past it, 'S'; an unreadable file gives '?'.
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

bool wait_for_state(pid_t pid, char state, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_state(pid) != state) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The number of the system call the process is blocked in, or -1 when unknown.
static long blocked_syscall(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  f >> nr;
  return nr;
}

bool wait_until_blocked_in(pid_t pid, long syscall_nr, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // State 'S' confirms the child is sleeping in the call, not just passing through it.
    if (blocked_syscall(pid) == syscall_nr && process_state(pid) == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace xft_faults
