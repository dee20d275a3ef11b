// The fixture on descriptors a host may hand it: a slowly read socket, a reader that goes away
// mid-answer, non-blocking pipes, a closed stderr, and stop signals that interrupt its blocked
// reads and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using namespace xft;

const std::string kEventLine = "{\"type\":\"event\"}\n";

std::string event_lines(size_t n) {
  return xft::repeat(kEventLine, n);
}

void expect_clean_exit(const ChildExit& exit) {
  EXPECT_FALSE(exit.timed_out);
  EXPECT_EQ(exit.term_signal, 0);
  EXPECT_EQ(exit.exit_code, 0);
}

// Reads until end of output or `timeout`, `chunk` bytes at a time with `pause` between reads.
std::string read_slowly(int fd, size_t chunk, std::chrono::microseconds pause,
                        std::chrono::milliseconds timeout) {
  std::string out;
  std::string buf(chunk, '\0');
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buf.data(), chunk);
    if (n == 0) break;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) break;
    out.append(buf, 0, static_cast<size_t>(n));
    std::this_thread::sleep_for(pause);
  }
  return out;
}

// Reads exactly `n` bytes unless the output ends or `timeout` passes first.
std::string read_exactly(int fd, size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// Compares long outputs without printing them whole: sizes and the first differing offset.
void expect_same_output(const std::string& got, const std::string& want) {
  if (got == want) return;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at])
    ++at;
  ADD_FAILURE() << "output differs at byte " << at << ": got " << got.size() << " bytes, want "
                << want.size()
                << "; got from there: " << ::testing::PrintToString(got.substr(at, 60));
}

class Descriptors : public ::testing::Test {
 protected:
  // The test's own writes to a child that is gone must fail, not end the test binary.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  // POSIX notions that a Windows program under Wine never meets as such. A processor emulator
  // (qemu-user) hands the program's system calls to this kernel as they are, so there the
  // program meets them itself.
  static bool program_is_not_posix() { return xft::runs_windows_program(); }
};

// Unix stream sockets with the smallest send buffer make the program block on almost every
// line while the peer reads in small pieces.
TEST_F(Descriptors, SlowlyReadSocketGetsEveryAnswerWhole) {
  constexpr size_t kEvents = 300;
  Fd in = make_memory_file();
  ASSERT_TRUE(write_all(in.get(), event_lines(kEvents)));
  ASSERT_EQ(lseek(in.get(), 0, SEEK_SET), 0);
  FdPair sock = make_socketpair();
  const int tiny = 1;  // the kernel raises it to its minimum
  ASSERT_EQ(setsockopt(sock.second.get(), SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny), 0);
  ASSERT_EQ(setsockopt(sock.first.get(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
  Fd err = make_memory_file();
  const pid_t pid = spawn_fixture({in.get(), sock.second.get(), err.get()});
  sock.second.reset();
  const std::string out = read_slowly(sock.first.get(), 61, 200us, 60s);
  expect_clean_exit(wait_child(pid, 30s));
  expect_same_output(out, xft::repeat(xft::kFullRun, kEvents));
  EXPECT_EQ(file_contents(err.get()), "");
}

// The peer closes its end while the program is blocked writing in the middle of an answer. The
// program must survive the failed writes (no death by SIGPIPE) and keep reading its input.
TEST_F(Descriptors, ReaderGoingAwayMidAnswerLeavesInputReadToTheEnd) {
  FdPair in = make_pipe(), out = make_pipe();
  ASSERT_GT(fcntl(out.first.get(), F_SETPIPE_SZ, 4096), 0);
  Fd err = make_memory_file();
  const pid_t pid = spawn_fixture({in.first.get(), out.second.get(), err.get()});
  in.first.reset();
  out.second.reset();

  ASSERT_TRUE(write_all(in.second.get(), event_lines(100)));
  // Wait until the pipe is too full for one more command line: the program is blocked in a write.
  int queued = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (ioctl(out.first.get(), FIONREAD, &queued) == 0 && queued <= 4096 - 21 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  const std::string head = read_exactly(out.first.get(), 50, 30s);
  EXPECT_EQ(head, xft::kFullRun.substr(0, 50));
  out.first.reset();

  // Far more than a pipe holds: every byte written means the program went on reading.
  EXPECT_TRUE(write_all(in.second.get(), event_lines(64 * 1024)));
  in.second.reset();
  expect_clean_exit(wait_child(pid, 60s));
  EXPECT_EQ(file_contents(err.get()), "");
}

// O_NONBLOCK on the program's ends of both pipes: an empty stdin or a full stdout must be
// waited on, not taken for the end of input or a failed write.
TEST_F(Descriptors, NonBlockingPipesFedAndReadSlowlyLoseNothing) {
  if (program_is_not_posix()) GTEST_SKIP() << "O_NONBLOCK descriptors are a POSIX notion";
  constexpr size_t kEvents = 150;
  FdPair in = make_pipe(), out = make_pipe();
  set_nonblocking(in.first.get());
  set_nonblocking(out.second.get());
  ASSERT_GT(fcntl(out.first.get(), F_SETPIPE_SZ, 4096), 0);
  Fd err = make_memory_file();
  const pid_t pid = spawn_fixture({in.first.get(), out.second.get(), err.get()});
  in.first.reset();
  out.second.reset();

  std::thread feeder([stdin_writer = std::move(in.second)] {
    // A burst first, whose answers overfill the output pipe, then a trickle that keeps the
    // input pipe empty most of the time.
    const std::string input = event_lines(kEvents);
    const size_t burst = kEventLine.size() * kEvents / 4;
    write_all(stdin_writer.get(), std::string_view(input).substr(0, burst));
    for (size_t i = burst; i < input.size(); i += 5) {
      write_all(stdin_writer.get(), std::string_view(input).substr(i, 5));
      std::this_thread::sleep_for(300us);
    }
  });  // closes stdin when done, so the output ends when the program has answered everything
  const std::string got = read_slowly(out.first.get(), 4096, 500us, 30s);
  feeder.join();
  const ChildExit exit = wait_child(pid, 10s);
  expect_clean_exit(exit);
  expect_same_output(got, xft::repeat(xft::kFullRun, kEvents));
  EXPECT_EQ(file_contents(err.get()), "");
}

// Combinations of missing standard streams that the other black-box tests leave out, stderr
// above all: with fd 2 closed, fd 1 and fd 0 must still be the ones the program uses.
TEST_F(Descriptors, MissingStderrAndOtherStreamsStillExitZeroAfterReadingAllInput) {
  const struct {
    const char* name;
    bool stdin_open, stdout_open;
  } cases[] = {
      {"stderr is not open", true, true},
      {"stdout and stderr are not open", true, false},
      {"no standard stream is open", false, false},
  };
  constexpr size_t kEvents = 20000;  // far more than a pipe holds
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FdPair in = c.stdin_open ? make_pipe() : FdPair{};
    Fd out = c.stdout_open ? make_memory_file() : Fd();
    const pid_t pid = spawn_fixture({in.first.get(), out.get(), kClosed});
    in.first.reset();
    if (c.stdin_open) {
      EXPECT_TRUE(write_all(in.second.get(), event_lines(kEvents)))
          << "the program stopped reading its input";
      in.second.reset();
    }
    expect_clean_exit(wait_child(pid, 60s));
    if (c.stdout_open) {
      expect_same_output(file_contents(out.get()), xft::repeat(xft::kFullRun, kEvents));
    }
  }
}

// --- Stop signals during blocked reads and writes -----------------------------------------------
//
// The program installs no signal handler, so an ordinary signal either is ignored by default
// (SIGCHLD, SIGWINCH, SIGURG: dropped before it can interrupt anything) or ends the process.
// A stop signal is the one a host can send that interrupts a blocked call of a handler-less
// process: on a socket with a send or receive timeout set, Linux then fails the read or write
// with EINTR instead of restarting it (see signal(7), "Interruption of system calls ... by stop
// signals"). The timeouts are set on the program's ends of its sockets, shared across exec.

void set_socket_timeout(int fd, int option) {
  const timeval t{60, 0};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, option, &t, sizeof t), 0);
}

void stop_and_continue(pid_t pid, int times) {
  for (int i = 0; i < times; ++i) {
    kill(pid, SIGSTOP);
    ASSERT_TRUE(wait_for_state(pid, 'T', 5s));
    kill(pid, SIGCONT);
    std::this_thread::sleep_for(1ms);
  }
}

// Whether this kernel fails a blocked socket read with EINTR after a stop and continue; when it
// does not, the test below would prove nothing, so it is skipped.
bool stop_signal_interrupts_socket_read() {
  FdPair sock = make_socketpair();
  set_socket_timeout(sock.second.get(), SO_RCVTIMEO);
  const pid_t pid = fork();
  if (pid == 0) {
    char byte;
    const ssize_t n = read(sock.second.get(), &byte, 1);
    _exit(n < 0 && errno == EINTR ? 0 : 1);
  }
  bool interrupted = false;
  if (wait_until_blocked_in(pid, SYS_read, 5s)) {
    stop_and_continue(pid, 1);
    std::this_thread::sleep_for(20ms);
    write_all(sock.first.get(), "x");
    const ChildExit exit = wait_child(pid, 5s);
    interrupted = exit.exit_code == 0;
  } else {
    kill(pid, SIGKILL);
    wait_child(pid, 5s);
  }
  return interrupted;
}

TEST_F(Descriptors, StopSignalsInterruptingBlockedReadsAndWritesLoseNothing) {
  if (program_is_not_posix())
    GTEST_SKIP() << "the emulator, not the program, would meet the signals";
  if (!stop_signal_interrupts_socket_read())
    GTEST_SKIP() << "stop signals do not interrupt blocked socket calls on this kernel";
  FdPair in = make_socketpair(), out = make_socketpair();
  set_socket_timeout(in.second.get(), SO_RCVTIMEO);
  set_socket_timeout(out.second.get(), SO_SNDTIMEO);
  const int tiny = 1;
  ASSERT_EQ(setsockopt(out.second.get(), SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny), 0);
  ASSERT_EQ(setsockopt(out.first.get(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
  Fd err = make_memory_file();
  const pid_t pid = spawn_fixture({in.second.get(), out.second.get(), err.get()});
  in.second.reset();
  out.second.reset();

  // Blocked in a read of its (so far empty) input.
  ASSERT_TRUE(wait_until_blocked_in(pid, SYS_read, 10s));
  stop_and_continue(pid, 20);
  ASSERT_TRUE(write_all(in.first.get(), kEventLine));
  EXPECT_EQ(read_exactly(out.first.get(), xft::kFullRun.size(), 10s), xft::kFullRun);

  // Blocked in a write to its full output.
  constexpr size_t kMoreEvents = 400;
  ASSERT_TRUE(write_all(in.first.get(), event_lines(kMoreEvents)));
  ASSERT_TRUE(wait_until_blocked_in(pid, SYS_write, 10s));
  stop_and_continue(pid, 20);
  in.first.reset();
  const std::string rest = read_slowly(out.first.get(), 4096, 0us, 30s);
  expect_clean_exit(wait_child(pid, 10s));
  expect_same_output(rest, xft::repeat(xft::kFullRun, kMoreEvents));
  EXPECT_EQ(file_contents(err.get()), "");
}

}  // namespace
