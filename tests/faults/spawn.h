// A small fork/exec for the fault tests that need descriptors the shared harness does not set
// up: sockets, non-blocking pipes, a closed stderr, files, and the child's resource usage.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xft_faults {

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

struct FdPair {
  Fd first, second;
};
FdPair make_pipe();        // first: read end, second: write end
FdPair make_socketpair();  // AF_UNIX stream sockets
Fd make_memory_file();     // an anonymous file to collect a child's output
Fd open_path(const char* path, int flags);
void set_nonblocking(int fd);
std::string file_contents(int fd);  // the whole file, read from offset 0

// The descriptors the child gets as 0, 1 and 2; kClosed leaves that number not open at all.
inline constexpr int kClosed = -1;
struct ChildStdio {
  int in = kClosed;
  int out = kClosed;
  int err = kClosed;
};

struct ChildExit {
  bool timed_out = false;
  int exit_code = -1;   // -1 unless the child exited normally
  int term_signal = 0;  // the signal that ended the child, 0 if none
  rusage usage{};       // CPU times; ru_maxrss includes pages from before exec, see below
};

// Starts the fixture (emulator prefix included) with `stdio` and the environment plus
// `extra_env` ("NAME=value" entries replace same-named ones). SIGPIPE and the signal mask are
// reset to their defaults in the child, so the program's own signal handling is what runs.
pid_t spawn_fixture(const ChildStdio& stdio, const std::vector<std::string>& extra_env = {});
// XLATE_FIXTURE_MODE is never inherited: the child gets one only through `extra_env`.

// Reaps the child; kills it and sets timed_out when it outlives `timeout`.
ChildExit wait_child(pid_t pid, std::chrono::milliseconds timeout);

// Polls /proc until the child's scheduler state is `state` (e.g. 'T' stopped, 'S' sleeping).
bool wait_for_state(pid_t pid, char state, std::chrono::milliseconds timeout);

// Polls /proc until the child sleeps in the system call `syscall_nr` (e.g. SYS_read).
bool wait_until_blocked_in(pid_t pid, long syscall_nr, std::chrono::milliseconds timeout);

// The child's peak resident size (VmHWM) in KiB, or -1. Unlike wait4's ru_maxrss, which also
// holds the pages of the forked test process from before exec, this is the program's own.
long peak_resident_kib(pid_t pid);

// Writes every byte (blocking descriptor); false on an error such as EPIPE.
bool write_all(int fd, std::string_view bytes);

// True when this binary (and so, in the sanitizer build, the fixture) runs under ASan or UBSan:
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

}  // namespace xft_faults
