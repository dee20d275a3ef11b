// Example host for xlate_fixture, C++20 and the standard library plus the OS process calls.
//
// Starts the fixture with pipes, sends it one event line, carries out the command lines it
// answers with on a small in-memory editor (typed text goes into the buffer, "enter" adds a
// newline, "ctrl+s" saves a snapshot, "ctrl+q" quits, pauses are really slept, the commit is
// taken) and checks where the editor ends up.
//
//   host PATH/TO/xlate_fixture [--mode MODE] [--watch]
//
// MODE becomes XLATE_FIXTURE_MODE for the fixture; without --mode the variable is removed. With
// --watch the program is the drop-in, xlate_fixture_watch, started in the fixture's place: what it
// writes to standard error is its report of the lines that got no answer, shown after the
// session rather than taken for a fault. When the session fails (an answer that does not come in
// time, say), whatever the program wrote to standard error is shown with the failure: from the
// drop-in, why. Exit status 0 when the session went as the protocol says, 1 otherwise (2 for a
// wrong command line).
// Builds with GCC, Clang and MSVC, and with MinGW-w64 in either thread model: on Windows it
// takes its threads and its lock from the Win32 API (the win32 model, Debian's default, has no
// std::thread or std::mutex before GCC 13), and its command line and the fixture's path through
// the wide-character API, so that the fixture may sit in a folder whose name the ANSI code page
// cannot spell (Japanese letters on a Western system, say).

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <functional>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")  // CommandLineToArgvW; MinGW-w64 links it by default
#endif
#else
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
extern char** environ;
#endif

namespace {

// Generous: the fixture answers at once, but shared CI machines can be slow to start a process.
constexpr std::chrono::seconds kTimeout{20};

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// The fixture as a child process with three pipes. Only this part differs between systems.
// ---------------------------------------------------------------------------------------------

#ifdef _WIN32

// Text is kept in UTF-8 here; the wide-character API takes UTF-16.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) throw std::runtime_error("not UTF-8: " + std::string(text));
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int units = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), size, nullptr, nullptr);
  return text;
}

std::string windows_error(const char* what) {
  return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

// The command line as given, in UTF-8. main's argv holds it in the ANSI code page, which turns
// every character outside it into '?'.
std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) throw std::runtime_error(windows_error("CommandLineToArgvW failed"));
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

void set_fixture_mode(const std::optional<std::string>& mode) {
  SetEnvironmentVariableW(L"XLATE_FIXTURE_MODE", mode ? widen(*mode).c_str() : nullptr);
}

class ChildProcess {
 public:
  explicit ChildProcess(const std::string& program) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
    if (!CreatePipe(&child_in, &to_child_, &inheritable, 0) ||
        !CreatePipe(&from_child_, &child_out, &inheritable, 0) ||
        !CreatePipe(&errors_from_child_, &child_err, &inheritable, 0)) {
      throw std::runtime_error(windows_error("CreatePipe failed"));
    }
    // Our ends stay with us, or the child would hold its own input open.
    for (HANDLE ours : {to_child_, from_child_, errors_from_child_}) {
      SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = child_err;
    const std::wstring path = widen(program);
    std::wstring command_line = L"\"" + path + L"\"";
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &info);
    const std::string failure = started ? "" : windows_error(("cannot start " + program).c_str());
    CloseHandle(child_in);
    CloseHandle(child_out);
    CloseHandle(child_err);
    if (!started) throw std::runtime_error(failure);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    kill();
    close_input();
    CloseHandle(from_child_);
    CloseHandle(errors_from_child_);
    CloseHandle(process_);
  }

  void write_all(std::string_view bytes) {
    DWORD written = 0;
    if (!WriteFile(to_child_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
      throw ProtocolError("cannot write to the fixture");
    }
  }
  void close_input() {
    if (to_child_ != nullptr) CloseHandle(to_child_);
    to_child_ = nullptr;
  }
  // Blocks; 0 at the end of the output.
  std::size_t read_output(char* buffer, std::size_t size) {
    return read(from_child_, buffer, size);
  }
  std::size_t read_errors(char* buffer, std::size_t size) {
    return read(errors_from_child_, buffer, size);
  }
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    exited_ = true;
    return static_cast<int>(status);
  }
  void kill() {
    if (!exited_) TerminateProcess(process_, 1);
  }

 private:
  static std::size_t read(HANDLE from, char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
  }

  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  HANDLE errors_from_child_ = nullptr;
  HANDLE process_ = nullptr;
  bool exited_ = false;
};

#else

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

void set_fixture_mode(const std::optional<std::string>& mode) {
  if (mode) {
    setenv("XLATE_FIXTURE_MODE", mode->c_str(), 1);
  } else {
    unsetenv("XLATE_FIXTURE_MODE");
  }
}

class ChildProcess {
 public:
  explicit ChildProcess(const std::string& program) {
    // A fixture that dies early must give us a write error, not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (failed != 0) {
      for (int fd : {in[1], out[0], err[0]})
        close(fd);
      throw std::runtime_error("cannot start " + program);
    }
    to_child_ = in[1];
    from_child_ = out[0];
    errors_from_child_ = err[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    kill();
    close_input();
    close(from_child_);
    close(errors_from_child_);
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(to_child_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ProtocolError("cannot write to the fixture");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }
  // Blocks; 0 at the end of the output.
  std::size_t read_output(char* buffer, std::size_t size) {
    return read_fd(from_child_, buffer, size);
  }
  std::size_t read_errors(char* buffer, std::size_t size) {
    return read_fd(errors_from_child_, buffer, size);
  }
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void kill() {
    if (exited_) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
  }

 private:
  static std::size_t read_fd(int fd, char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t n = read(fd, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int errors_from_child_ = -1;
  bool exited_ = false;
};

#endif

// ---------------------------------------------------------------------------------------------
// A thread, and a lock with a condition to wait on: from the Win32 API on Windows, where
// MinGW-w64's win32 thread model has none in the standard library.
// ---------------------------------------------------------------------------------------------

#ifdef _WIN32

// Runs `body` at once; joined at the latest when it goes out of scope, like std::jthread.
class Thread {
 public:
  explicit Thread(std::function<void()> body) : body_(std::move(body)) {
    handle_ = CreateThread(nullptr, 0, &Thread::run, this, 0, nullptr);
    if (handle_ == nullptr) throw std::runtime_error(windows_error("CreateThread failed"));
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }
  void join() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  static DWORD WINAPI run(void* self) {
    static_cast<Thread*>(self)->body_();
    return 0;
  }
  std::function<void()> body_;
  HANDLE handle_ = nullptr;
};

class Monitor {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  // With the lock held: releases it until notified or `timeout` has passed, then takes it again.
  void wait_for(std::chrono::milliseconds timeout) {
    SleepConditionVariableSRW(&condition_, &lock_, static_cast<DWORD>(timeout.count()), 0);
  }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

#else

using Thread = std::jthread;

class Monitor {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  // With the lock held: releases it until notified or `timeout` has passed, then takes it again.
  void wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_, std::adopt_lock);
    condition_.wait_for(lock, timeout);
    lock.release();
  }
  void notify_all() { condition_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
};

#endif

// ---------------------------------------------------------------------------------------------
// Reading the fixture's output on threads, so that every wait for it has a timeout.
// ---------------------------------------------------------------------------------------------

// Lines from the fixture's stdout, each with its line end; std::nullopt marks the end of output.
class LineQueue {
 public:
  void push(std::optional<std::string> line) {
    {
      const std::lock_guard lock(monitor_);
      lines_.push_back(std::move(line));
    }
    monitor_.notify_all();
  }
  std::optional<std::string> pop() {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + kTimeout;
    const std::lock_guard lock(monitor_);
    while (lines_.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) throw ProtocolError("no answer from the fixture in time");
      monitor_.wait_for(left);
    }
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  Monitor monitor_;
  std::deque<std::optional<std::string>> lines_;
};

void pump_lines(ChildProcess& child, LineQueue& lines) {
  std::string pending;
  char buffer[4096];
  while (const std::size_t n = child.read_output(buffer, sizeof buffer)) {
    pending.append(buffer, n);
    for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
      lines.push(pending.substr(0, lf + 1));
      pending.erase(0, lf + 1);
    }
  }
  if (!pending.empty()) lines.push(std::move(pending));
  lines.push(std::nullopt);
}

void collect_errors(ChildProcess& child, std::string& errors) {
  char buffer[4096];
  while (const std::size_t n = child.read_errors(buffer, sizeof buffer))
    errors.append(buffer, n);
}

// ---------------------------------------------------------------------------------------------
// Command lines: each is a compact JSON object with one member whose value is a string, a whole
// number or true. This reader takes exactly that and rejects everything else.
// ---------------------------------------------------------------------------------------------

struct Command {
  std::string name;
  enum class Kind { string, number, true_value } kind;
  std::string text;  // for strings
  long number = 0;   // for numbers
};

std::string read_json_string(std::string_view& rest) {
  if (rest.empty() || rest.front() != '"') throw ProtocolError("string expected");
  rest.remove_prefix(1);
  std::string value;
  while (!rest.empty() && rest.front() != '"') {
    char c = rest.front();
    rest.remove_prefix(1);
    if (c == '\\') {
      // The protocol's strings are plain; only the two escapes a key name could need are taken.
      if (rest.empty() || (rest.front() != '"' && rest.front() != '\\')) {
        throw ProtocolError("unsupported escape");
      }
      c = rest.front();
      rest.remove_prefix(1);
    }
    value += c;
  }
  if (rest.empty()) throw ProtocolError("unterminated string");
  rest.remove_prefix(1);
  return value;
}

Command parse_command(std::string_view line) {
  if (line.size() < 2 || line.back() != '\n' || line[line.size() - 2] == '\r') {
    throw ProtocolError("a command line ends in exactly one LF");
  }
  std::string_view rest = line.substr(0, line.size() - 1);
  if (rest.front() != '{' || rest.back() != '}') throw ProtocolError("not an object");
  rest = rest.substr(1, rest.size() - 2);
  Command command;
  command.name = read_json_string(rest);
  if (rest.empty() || rest.front() != ':') throw ProtocolError("':' expected");
  rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '"') {
    command.kind = Command::Kind::string;
    command.text = read_json_string(rest);
  } else if (rest == "true") {
    command.kind = Command::Kind::true_value;
    rest = {};
  } else {
    command.kind = Command::Kind::number;
    if (rest.empty() || rest.size() > 9) throw ProtocolError("bad value");
    for (const char c : rest) {
      if (c < '0' || c > '9') throw ProtocolError("bad value");
      command.number = command.number * 10 + (c - '0');
    }
    rest = {};
  }
  if (!rest.empty()) throw ProtocolError("one member expected");
  return command;
}

// ---------------------------------------------------------------------------------------------
// The editor the commands act on.
// ---------------------------------------------------------------------------------------------

struct Editor {
  std::string buffer;
  std::optional<std::string> saved;  // the buffer as of the last ctrl+s
  bool has_quit = false;
  bool committed = false;
  long slept_ms = 0;

  void press(const std::string& key) {
    if (key == "enter") {
      buffer += '\n';
    } else if (key == "ctrl+s") {
      saved = buffer;
    } else if (key == "ctrl+q") {
      has_quit = true;
    } else {
      throw ProtocolError("unknown key " + key);
    }
  }

  void apply(const Command& command) {
    using Kind = Command::Kind;
    if (has_quit && command.name != "commit") throw ProtocolError(command.name + " after ctrl+q");
    if (command.name == "key" && command.kind == Kind::string) {
      press(command.text);
    } else if (command.name == "text" && command.kind == Kind::string) {
      buffer += command.text;
    } else if (command.name == "delay_ms" && command.kind == Kind::number) {
      std::this_thread::sleep_for(std::chrono::milliseconds(command.number));
      slept_ms += command.number;
    } else if (command.name == "commit" && command.kind == Kind::true_value) {
      committed = true;
    } else {
      throw ProtocolError("unknown command " + command.name);
    }
  }

  // The default mode ends with the commit after ctrl+q; "nocommit" ends at ctrl+q.
  bool session_over(bool nocommit) const { return has_quit && (nocommit || committed); }
};

// ---------------------------------------------------------------------------------------------
// One session and its check.
// ---------------------------------------------------------------------------------------------

struct Session {
  Editor editor;
  int status = 0;
  std::string errors;
};

void converse(ChildProcess& child, LineQueue& lines, Editor& editor, bool nocommit) {
  // Lines that are not events are ignored; the event line may carry any other members.
  child.write_all("{\"type\":\"hello\"}\n{\"type\":\"event\",\"name\":\"open\",\"id\":1}\n");
  // The answer comes while our side of the pipe is still open: act on each line as it arrives.
  while (!editor.session_over(nocommit)) {
    const auto line = lines.pop();
    if (!line) throw ProtocolError("the fixture ended its output in the middle of an answer");
    editor.apply(parse_command(*line));
  }
  child.close_input();
  if (const auto extra = lines.pop()) throw ProtocolError("output after the answer: " + *extra);
}

Session run_session(const std::string& fixture, const std::optional<std::string>& mode) {
  set_fixture_mode(mode);
  ChildProcess child(fixture);
  LineQueue lines;
  Session session;
  Thread output_reader([&] { pump_lines(child, lines); });
  Thread error_reader([&] { collect_errors(child, session.errors); });
  try {
    converse(child, lines, session.editor, mode == "nocommit");
    const auto status = child.wait_for_exit(kTimeout);
    if (!status) throw ProtocolError("the fixture did not exit after its input ended");
    session.status = *status;
  } catch (const ProtocolError& error) {
    child.kill();  // ends the readers' pipes so the threads can be joined
    output_reader.join();
    error_reader.join();
    // The drop-in has said on standard error why an answer did not come.
    if (session.errors.empty()) throw;
    throw ProtocolError(std::string(error.what()) + "; the program's standard error:\n" +
                        session.errors);
  } catch (...) {
    child.kill();
    throw;
  }
  output_reader.join();
  error_reader.join();
  return session;
}

void check_session(const Session& session, bool nocommit, bool watch) {
  if (session.status != 0) {
    throw ProtocolError("the fixture exited with status " + std::to_string(session.status));
  }
  if (!session.errors.empty() && !watch)
    throw ProtocolError("the fixture wrote to stderr: " + session.errors);
  const Editor& e = session.editor;
  // nocommit: saved once, before typing; quits with the typed line unsaved and nothing committed.
  const auto expected = nocommit ? std::tuple("XLATE_OK\n", "", true, false, 50L)
                                 : std::tuple("XLATE_OK\n", "XLATE_OK\n", true, true, 100L);
  const std::string saved = e.saved.value_or("(never)");
  const auto got = std::tuple(std::string_view(e.buffer), std::string_view(saved), e.has_quit,
                              e.committed, e.slept_ms);
  if (got != expected) {
    throw ProtocolError("final state differs: buffer '" + e.buffer + "', saved '" +
                        e.saved.value_or("(never)") + "', quit " + std::to_string(e.has_quit) +
                        ", committed " + std::to_string(e.committed) + ", slept " +
                        std::to_string(e.slept_ms) + " ms");
  }
}

}  // namespace

// The command line, as the Python host takes it: the fixture's path, then `--mode MODE` or
// `--mode=MODE` and `--watch` in any place. False when it is not that.
bool parse_arguments(const std::vector<std::string>& args, std::string& fixture,
                     std::optional<std::string>& mode, bool& watch) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--watch") {
      watch = true;
    } else if (arg == "--mode" && i + 1 < args.size() && !mode) {
      mode = args[++i];
    } else if (arg.starts_with("--mode=") && !mode) {
      mode = std::string(arg.substr(7));
    } else if (!arg.starts_with("--") && fixture.empty()) {
      fixture = arg;
    } else {
      return false;
    }
  }
  return !fixture.empty();
}

int main(int argc, char** argv) {
  std::vector<std::string> args;
  try {
    args = command_line_arguments(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "host: %s\n", error.what());
    return 2;
  }
  std::string fixture;
  std::optional<std::string> mode;
  bool watch = false;
  if (!parse_arguments(args, fixture, mode, watch)) {
    std::fprintf(stderr, "usage: %s PATH/TO/xlate_fixture [--mode MODE] [--watch]\n",
                 args.empty() ? "host" : args[0].c_str());
    return 2;
  }
  const bool nocommit = mode == "nocommit";
  try {
    const Session session = run_session(fixture, mode);
    check_session(session, nocommit, watch);
    std::printf("host: mode %s: buffer, saved state and commit as expected\n",
                mode ? mode->c_str() : "(unset)");
    // The drop-in's report: here, of the line it ignored and of the end of input.
    if (watch) std::fprintf(stderr, "%s", session.errors.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "host: %s\n", error.what());
    return 1;
  }
}
