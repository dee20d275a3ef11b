// What only the Windows build can get wrong: bytes through raw handles (CR, Ctrl-Z, code pages),
// a console's typed text and its lines, standard handles that are NULL or invalid, and a mode
// value that is not valid UTF-16. The black-box cases run only against the .exe under Wine (the
// Windows leg); the in-process check of the UTF-16 validation is plain code and runs everywhere.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"

#define XLATE_FIXTURE_NO_MAIN
#include "../fixtures/xlate_fixture.cpp"

namespace {

const std::string kEventLine = "{\"type\":\"event\"}\n";

void expect_clean_exit(const xft::RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

#define SKIP_UNLESS_WINDOWS_PROGRAM() \
  if (!xft::runs_windows_program())   \
  GTEST_SKIP() << "Windows-only behaviour: runs in the Windows leg (a .exe under Wine)"

struct BytesCase {
  const char* name;
  std::string input;
  size_t runs;  // full answers expected
};

void expect_answers(const std::vector<BytesCase>& cases) {
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const xft::RunResult r = xft::run_fixture({.input = c.input});
    // The expected answers hold LF only: a CR added on the way out would show here.
    EXPECT_EQ(r.out, xft::repeat(xft::kFullRun, c.runs));
    expect_clean_exit(r);
  }
}

TEST(WindowsBytes, CarriageReturnsPassUntranslated) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  expect_answers({
      {"CRLF lines", "{\"type\":\"event\"}\r\n{\"type\":\"event\"}\r\n", 2},
      {"CRLF empty lines around", "\r\n\r\n{\"type\":\"event\"}\r\n\r\n", 1},
      {"CR at the end of input", "{\"type\":\"event\"}\r", 1},
      // Were CRLF read as LF, the CR would vanish and this would still be one line, not two.
      {"CRLF splits a line", "{\"type\":\r\n\"event\"}\r\n", 0},
      {"CR alone is no line end", "{\"type\":\"event\"}\r{\"type\":\"event\"}\n", 0},
  });
}

TEST(WindowsBytes, CtrlZIsAByteNotTheEndOfInput) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  // 0x1A is a control character: raw in a string or beside the value it is not JSON, so its line
  // goes unanswered; the lines after it are still read.
  expect_answers({
      {"Ctrl-Z line first", "\x1a\n" + kEventLine, 1},
      {"Ctrl-Z before the value", kEventLine + "\x1a{\"type\":\"event\"}\n" + kEventLine, 2},
      {"Ctrl-Z in a string", "{\"type\":\"event\",\"x\":\"a\x1a\"}\n" + kEventLine, 1},
      {"escaped Ctrl-Z", "{\"type\":\"event\",\"x\":\"\\u001a\"}\n" + kEventLine, 2},
      {"Ctrl-Z as the last byte", kEventLine + "\x1a", 1},
  });
}

TEST(WindowsBytes, NoCodePageConversion) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  expect_answers({
      {"UTF-8 text", "{\"type\":\"event\",\"x\":\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}\n", 1},
      {"UTF-8 white space trimmed", "\xe3\x80\x80{\"type\":\"event\"}\xc2\xa0\n", 1},
      // A byte of a legacy code page is not UTF-8: the input ends at that line.
      {"Latin-1 byte ends the input", "{\"x\":\"\xe9\"}\n" + kEventLine, 0},
  });
}

struct TerminalRun {
  bool finished = false;  // false when the program did not end within the timeout (it is killed)
  std::string shown;      // all the terminal received
  std::string out;        // the program's standard output, when that is a file
  int exit_code = -1;     // -1 when the program did not exit normally
  size_t typed = 0;       // bytes of the keys typed
};

// True once the program has ended (it is left to be reaped).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// True when the reader of the terminal has taken every byte typed so far. `terminal` is the
// terminal's own side: polling it first makes the system hand over what is still on its way
// from the master side, so the count that follows misses nothing.
bool all_typed_was_taken(int terminal) {
  pollfd pfd{terminal, POLLIN, 0};
  int queued = 0;
  return ::poll(&pfd, 1, 0) == 0 && ::ioctl(terminal, FIONREAD, &queued) == 0 && queued == 0;
}

// Runs the program on a new terminal, which Wine turns into a console, with one side of it on
// the terminal and the other on a file:
// - with `file_input`, standard input is a file holding it and standard output the terminal;
// - without it, standard input is the terminal, where `typed` is typed as a person would (Enter
//   sends CR), and standard output a file, so that the answers can be compared byte for byte.
// Standard error is the terminal.
TerminalRun run_on_terminal(const std::optional<std::string>& file_input, std::string typed = "",
                            std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const bool typing = !file_input;
  TerminalRun run;
  const xft::Fd file = xft::make_memory_file();
  if (!typing &&
      (!xft::write_all(file.get(), *file_input) || ::lseek(file.get(), 0, SEEK_SET) != 0))
    return run;
  xft::FdPair terminal = xft::make_terminal();
  const int tty = terminal.second.get();
  // Wine reads what is typed in the character set of the locale.
  const pid_t pid = xft::spawn_fixture({typing ? tty : file.get(), typing ? file.get() : tty, tty},
                                       {"LC_ALL=C.UTF-8"});
  // Only the child's processes and, while typing, `typing_end` hold the terminal open from now
  // on, so that reading its master side fails once they all have closed it.
  xft::Fd typing_end(typing ? ::fcntl(tty, F_DUPFD_CLOEXEC, 3) : -1);
  terminal.second.reset();
  const int master = terminal.first.get();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto give_up = [&] {
    xft::wait_child(pid, std::chrono::milliseconds(0));  // kills it
    return run;
  };
  if (typing) {
    // Typing waits for the console: Wine takes the terminal out of line mode when it sets it up.
    // It leaves the terminal's signal keys on, so a typed Ctrl+Z would be taken as a signal key,
    // which a Windows console knows nothing of: they are turned off, and Ctrl+Z reaches the
    // console as a key, as on Windows.
    termios mode{};
    while (::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return give_up();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    ::tcsetattr(master, TCSANOW, &mode);
  }
  // Wine turns each read of the terminal into text on its own, so a character cut between two
  // reads would arrive as U+FFFD. So the keys go a piece at a time, each ending at a character
  // boundary, and each only once Wine has taken all before it: a read then holds whole pieces.
  constexpr size_t kPiece = 256;
  size_t& typed_so_far = run.typed;
  char buffer[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return give_up();
    const bool ended = typing && has_ended(pid);
    // With the answers in a file, the run is over with the program: Wine's console may hold the
    // terminal open for a while longer.
    if (ended) break;
    if (typing_end.get() >= 0 && typed_so_far == typed.size()) typing_end.reset();
    const bool may_type = typing_end.get() >= 0 && all_typed_was_taken(typing_end.get());
    pollfd pfd{master, static_cast<short>(POLLIN | (may_type ? POLLOUT : 0)), 0};
    if (::poll(&pfd, 1, typing_end.get() >= 0 ? 5 : 100) <= 0) continue;
    if (may_type && (pfd.revents & POLLOUT) != 0) {
      size_t piece = std::min(kPiece, typed.size() - typed_so_far);
      while (typed_so_far + piece < typed.size() &&
             (static_cast<unsigned char>(typed[typed_so_far + piece]) & 0xC0) == 0x80)
        --piece;
      if (!xft::write_all(master, std::string_view(typed).substr(typed_so_far, piece)))
        return give_up();
      typed_so_far += piece;
    }
    if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: every process has closed the terminal
    run.shown.append(buffer, static_cast<size_t>(n));
  }
  const xft::ChildExit exit = xft::wait_child(pid, timeout);
  run.finished = !exit.timed_out;
  run.exit_code = exit.exit_code;
  if (typing) run.out = xft::file_contents(file.get());
  return run;
}

// What a console shows, without its cursor and title control sequences and with line ends as LF
// (ESC [ digits ; ? letter, ESC ] ... BEL, CR). By hand: <regex> would cost this file seconds to
// compile.
std::string console_text(const std::string& shown) {
  auto is_parameter = [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; };
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string text;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\r') continue;
    if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == '[') {
      size_t end = i + 2;
      while (end < shown.size() && is_parameter(shown[end]))
        ++end;
      if (end < shown.size() && is_letter(shown[end])) {
        i = end;
        continue;
      }
    } else if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == ']') {
      const size_t end = shown.find('\x07', i + 2);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    text += shown[i];
  }
  return text;
}

TEST(WindowsConsole, LinesReachAConsoleAsText) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  const TerminalRun run = run_on_terminal(kEventLine + "{}\n" + kEventLine);
  ASSERT_TRUE(run.finished) << "the program did not end within the timeout; the terminal got "
                            << ::testing::PrintToString(run.shown);
  EXPECT_EQ(console_text(run.shown), xft::repeat(xft::kFullRun, 2))
      << ::testing::PrintToString(run.shown);
  EXPECT_EQ(run.exit_code, 0);
}

// The bytes a pipe must bring for the program to read what the console gives it of `typed`:
// each Enter as CR LF, and nothing from a Ctrl+Z that starts a line on.
std::string as_piped(std::string_view typed) {
  std::string bytes;
  bool line_start = true;
  for (const char c : typed) {
    if (c == '\x1a' && line_start) break;
    bytes += c;
    if (c == '\r') bytes += '\n';
    line_start = c == '\r';
  }
  return bytes;
}

// Sets an environment variable of the test, and so of the programs it starts, while it lives.
// The harness starts XLATE_FIXTURE_PROGRAM: setting that points it at another program.
class VariableInUse {
 public:
  VariableInUse(const char* name, const std::string& value) : name_(name) {
    if (const char* own = std::getenv(name)) own_ = own;
    ::setenv(name, value.c_str(), 1);
  }
  VariableInUse(const VariableInUse&) = delete;
  VariableInUse& operator=(const VariableInUse&) = delete;
  ~VariableInUse() {
    if (own_)
      ::setenv(name_, own_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> own_;
};

// Types `typed` into a console and sends the same lines through a pipe: the program must write
// the same bytes and end the same way both times. Returns what it wrote for the pipe.
std::string expect_typed_as_piped(const std::string& typed) {
  const TerminalRun run = run_on_terminal(std::nullopt, typed);
  const xft::RunResult piped = xft::run_fixture({.input = as_piped(typed)});
  const std::string console = console_text(run.shown);
  const std::string console_end =
      console.substr(console.size() - std::min<size_t>(console.size(), 600));
  if (!run.finished) {
    ADD_FAILURE() << "the program did not end within the timeout, with " << run.typed << " of "
                  << typed.size() << " bytes typed; the console showed, at its end: "
                  << ::testing::PrintToString(console_end);
    return piped.out;
  }
  EXPECT_EQ(run.out, piped.out) << "the console showed, at its end: "
                                << ::testing::PrintToString(console_end);
  EXPECT_EQ(run.exit_code, piped.exit_code);
  return piped.out;
}

struct TypedCase {
  const char* name;
  std::string typed;
  size_t runs;  // answers expected
};

// Types each case into the fixture's console, where it must answer as for a pipe, with `runs`
// full answers, and then into the explainer's, which reads its input the same way and says at
// which character and byte a line goes wrong: a character that the console did not bring as
// typed shows there even where the fixture's answer stays the same. Every case ends in a Ctrl+Z
// that starts a line: a program that does not take it as the end of input runs into the timeout.
void expect_typed_answers(const std::vector<TypedCase>& cases) {
  const std::string program = std::getenv("XLATE_FIXTURE_PROGRAM");
  const std::string explainer =
      program.substr(0, program.find_last_of('/') + 1) + "xlate_fixture_explain.exe";
  ASSERT_EQ(::access(explainer.c_str(), X_OK), 0) << "no explainer beside the program";
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_typed_as_piped(c.typed), xft::repeat(xft::kFullRun, c.runs));
    const VariableInUse use("XLATE_FIXTURE_PROGRAM", explainer);
    expect_typed_as_piped(c.typed);
  }
}

const std::string kTypedEvent = "{\"type\":\"event\"}\r", kTypedEnd = "\x1a\r";

// Typed lines reach the program as the characters typed, whatever the console's code page, and
// Ctrl+Z as the first key of a line ends the input.
TEST(WindowsConsole, TypedLinesAreAnsweredAndCtrlZEndsTheInput) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  expect_typed_answers({
      {"a line with e-acute, then an event", "{\"x\":\"\xc3\xa9\"}\r" + kTypedEvent + kTypedEnd, 1},
      {"an emoji (a surrogate pair)",
       "{\"type\":\"event\",\"x\":\"\xf0\x9f\x98\x80\"}\r" + kTypedEnd, 1},
      // Trimmed only when it arrives as U+3000, not as the bytes of some code page.
      {"ideographic spaces around an event",
       "\xe3\x80\x80{\"type\":\"event\"}\xe3\x80\x80\r" + kTypedEnd, 1},
      {"Ctrl+Z later in a line is a character",
       "a\x1a\r{\"type\":\"event\",\x1a}\r" + kTypedEvent + kTypedEnd, 1},
      {"nothing after Ctrl+Z is read", kTypedEvent + kTypedEnd + kTypedEvent + kTypedEvent, 1},
      {"Ctrl+Z first", kTypedEnd + kTypedEvent, 0},
  });
}

// Lines longer than one read of the console. The program reads at most 1024 UTF-16 units at a
// time, and a read of typed lines ends at the end of a line, so a line's first read ends after
// its unit 1023; a high surrogate that ends a read is kept for the next one, which then brings
// 1023 units. Where each read ends is written beside each case.
TEST(WindowsConsole, TypedLinesLongerThanOneReadOfTheConsole) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  const std::string ideographic_space = "\xe3\x80\x80", no_break_space = "\xc2\xa0",
                    line_separator = "\xe2\x80\xa8", ogham_space = "\xe1\x9a\x80",
                    emoji = "\xf0\x9f\x98\x80";
  // {"type":"event","x":"  is 21 units long.
  const std::string event_with_text = "{\"type\":\"event\",\"x\":\"";
  expect_typed_answers({
      // 4,218 units: every read ends inside white space of two or three UTF-8 bytes a character,
      // which is trimmed only when it arrives as those characters.
      {"non-ASCII white space around an event, over five reads",
       xft::repeat(ideographic_space + no_break_space + line_separator, 700) +
           "{\"type\":\"event\"}" +
           xft::repeat(ideographic_space + ogham_space + no_break_space, 700) + "\r" + kTypedEnd,
       1},
      // Reads end after units 1023, 2046, 3069 and 4092, each between the halves of an emoji;
      // the event line after it is answered only if the input did not end there.
      {"a surrogate pair cut at the end of every read",
       event_with_text + std::string(1002, 'a') + xft::repeat(emoji + std::string(1021, 'b'), 4) +
           "\"}\r" + kTypedEvent + kTypedEnd,
       2},
      // The first read ends with the no-break space and the second starts with the line
      // separator; the second ends with the emoji's high half. The line is not answered: the
      // explainer names the emoji and its byte, which any other character at either crossing
      // would change.
      {"white space at both ends of a read, then an emoji cut by the next",
       "{\"type\":\"event\"}" + xft::repeat(ideographic_space, 1007) + no_break_space +
           line_separator + xft::repeat(ideographic_space, 1022) + emoji + "\r" + kTypedEvent +
           kTypedEnd,
       1},
      // The second read starts with the Ctrl+Z, in the middle of the line.
      {"Ctrl+Z that starts a read inside a line is a character",
       "{\"type\":\"event\"}" + xft::repeat(ideographic_space, 1008) + "\x1a\r" + kTypedEvent +
           kTypedEnd,
       1},
      // The first read ends with the line's CR, the second is its LF alone.
      {"Ctrl+Z after a line cut between its CR and LF",
       "{\"type\":\"event\"}" + xft::repeat(ideographic_space, 1007) + "\r" + kTypedEnd +
           kTypedEvent,
       1},
      {"Ctrl+Z after a line that fills a read to its LF",
       "{\"type\":\"event\"}" + xft::repeat(ideographic_space, 1006) + "\r" + kTypedEnd +
           kTypedEvent,
       1},
  });
}

// The program path as Windows sees it under Wine, where drive Z: is the Unix root.
std::string windows_path(std::string path) {
  if (!path.starts_with('/')) return path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

// Runs the fixture under std_handle_launcher.exe (env XLATE_FIXTURE_WINDOWS_LAUNCHER, built by
// the Windows leg), which gives it the standard handles or the mode that `options` ask for.
class LauncherRun {
 public:
  LauncherRun() {
    const char* launcher = std::getenv("XLATE_FIXTURE_WINDOWS_LAUNCHER");
    const char* program = std::getenv("XLATE_FIXTURE_PROGRAM");
    if (launcher && *launcher && program) {
      launcher_ = launcher;
      program_ = program;
    }
  }
  bool available() const { return !launcher_.empty(); }

  xft::RunResult run(std::vector<std::string> options, std::string input) const {
    options.push_back(windows_path(program_));
    const VariableInUse use("XLATE_FIXTURE_PROGRAM", launcher_);
    return xft::run_fixture({.input = std::move(input), .args = std::move(options)});
  }

 private:
  std::string launcher_, program_;
};

#define SKIP_UNLESS_LAUNCHER(launcher) \
  SKIP_UNLESS_WINDOWS_PROGRAM();       \
  if (!(launcher).available())         \
  GTEST_SKIP() << "XLATE_FIXTURE_WINDOWS_LAUNCHER is not set: the Windows leg sets it"

TEST(WindowsHandles, AbsentStdinReadsAsEmptyInput) {
  const LauncherRun launcher;
  SKIP_UNLESS_LAUNCHER(launcher);
  for (const char* option : {"--stdin=null", "--stdin=invalid"}) {
    SCOPED_TRACE(option);
    const xft::RunResult r = launcher.run({option}, "");
    EXPECT_EQ(r.out, "");
    expect_clean_exit(r);
  }
}

TEST(WindowsHandles, AbsentStdoutDiscardsAndReadsToTheEnd) {
  const LauncherRun launcher;
  SKIP_UNLESS_LAUNCHER(launcher);
  // Far more than a pipe holds: all of it is taken only if the program keeps reading.
  const std::string input = xft::repeat(kEventLine, 20000);
  for (const char* option : {"--stdout=null", "--stdout=invalid"}) {
    SCOPED_TRACE(option);
    const xft::RunResult r = launcher.run({option}, input);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.input_written, input.size());
    expect_clean_exit(r);
  }
}

TEST(WindowsMode, OnlyWellFormedNocommitGivesTheShortRun) {
  const LauncherRun launcher;
  SKIP_UNLESS_LAUNCHER(launcher);
  struct ModeCase {
    const char* units;  // UTF-16 code units of XLATE_FIXTURE_MODE, in hex
    bool short_run;
  };
  const ModeCase cases[] = {
      {"6e,6f,63,6f,6d,6d,69,74", true},  // "nocommit", set through the wide API
      {"6e,6f,63,6f,6d,6d,69,74,d800", false},
      {"d800,6e,6f,63,6f,6d,6d,69,74", false},
      {"dc00", false},
      {"d83d,de00", false},  // a valid pair: fine text, just not "nocommit"
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.units);
    const xft::RunResult r = launcher.run({std::string("--mode=") + c.units}, kEventLine);
    EXPECT_EQ(r.out, c.short_run ? xft::kShortRun : xft::kFullRun);
    expect_clean_exit(r);
  }
}

// The example host (examples/host.cpp) as a Windows program. The Windows leg builds it with each
// of MinGW-w64's thread models into a folder whose name the ANSI code page of a Western system
// cannot spell, beside a copy of the program, and lists them in XLATE_FIXTURE_WINDOWS_HOSTS
// (joined by '|'). The host must take its command line and start the program through the
// wide-character API: through the ANSI one the folder's letters turn into '?'.
TEST(WindowsHosts, ExampleHostRunsTheProgramFromAFolderWithANonAsciiName) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  const char* list = std::getenv("XLATE_FIXTURE_WINDOWS_HOSTS");
  if (list == nullptr || *list == '\0')
    GTEST_SKIP() << "XLATE_FIXTURE_WINDOWS_HOSTS is not set: the Windows leg sets it";
  // Wine reads the paths it is given in the character set of the locale.
  const VariableInUse utf8("LC_ALL", "C.UTF-8");
  std::string_view hosts = list;
  while (!hosts.empty()) {
    const std::string host(hosts.substr(0, hosts.find('|')));
    hosts.remove_prefix(std::min(hosts.size(), host.size() + 1));
    SCOPED_TRACE(host);
    const std::string program =
        windows_path(host.substr(0, host.find_last_of('/') + 1) + "xlate_fixture.exe");
    const VariableInUse use("XLATE_FIXTURE_PROGRAM", host);
    struct HostCase {
      std::vector<std::string> args;
      std::optional<std::string> own_mode;  // XLATE_FIXTURE_MODE of the host itself
      const char* said;                     // as text, with Windows line ends
    };
    const HostCase cases[] = {
        // Without --mode the host takes the variable away from the program.
        {{program},
         "nocommit",
         "host: mode (unset): buffer, saved state and commit as expected\r\n"},
        {{program, "--mode", "nocommit"},
         std::nullopt,
         "host: mode nocommit: buffer, saved state and commit as expected\r\n"},
    };
    for (const HostCase& c : cases) {
      const xft::RunResult r = xft::run_fixture({.mode = c.own_mode, .args = c.args});
      EXPECT_EQ(r.out, c.said);
      expect_clean_exit(r);
    }
  }
}

// The validation the mode check runs first, over UTF-16 code units as Windows stores them.
TEST(WindowsMode, Utf16Validation) {
  struct Case {
    std::u16string units;
    bool well_formed;
  };
  const Case cases[] = {
      {u"", true},
      {u"nocommit", true},
      {{0xD83D, 0xDE00}, true},
      {{u'a', 0xD83D, 0xDE00, u'b'}, true},
      {{0xD800}, false},                  // high half at the end
      {{0xD800, u'a'}, false},            // high half before a plain unit
      {{0xD800, 0xD800, 0xDC00}, false},  // two high halves
      {{0xDC00}, false},                  // low half alone
      {{0xDC00, 0xD800}, false},          // pair in the wrong order
      {{0xD83D, 0xDE00, 0xDBFF}, false},  // valid pair, then a high half at the end
      {{u'a', 0xDFFF}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.units));
    EXPECT_EQ(xlate_fixture::utf16_is_well_formed(c.units.data(), c.units.size()), c.well_formed);
  }
  // The same check over wchar_t, the unit type of the Windows API.
  const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800)};
  EXPECT_FALSE(xlate_fixture::utf16_is_well_formed(lone, 2));
  EXPECT_TRUE(xlate_fixture::mode_value_is_nocommit(L"nocommit", 8));
  EXPECT_FALSE(xlate_fixture::mode_value_is_nocommit(L"nocommi", 7));
  EXPECT_FALSE(xlate_fixture::mode_value_is_nocommit(u"NOCOMMIT", 8));
}

}  // namespace
