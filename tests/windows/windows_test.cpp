// What only the Windows build can get wrong: bytes through raw handles (CR, Ctrl-Z, code pages),
// a console's typed text and its lines, standard handles that are NULL or invalid, and a mode
// value that is not valid UTF-16. The black-box cases run only against the .exe under Wine (the
// Windows leg); the in-process check of the UTF-16 validation is plain code and runs everywhere.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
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
  std::string shown;  // all the terminal received
  int exit_code;      // -1 when the program did not exit normally
};

// Runs the program with standard output (and error) on a new terminal, which Wine turns into a
// console. Standard input is read from a file holding `file_input`, or, without it, is the
// terminal too, where `typed` is typed as a person would: Enter sends CR. Returns nullopt when the
// program did not end within the timeout (it is killed then).
std::optional<TerminalRun> run_on_terminal(
    const std::optional<std::string>& file_input, std::string typed = "",
    std::chrono::seconds timeout = std::chrono::seconds(30)) {
  xft::Fd in;
  if (file_input) {
    in = xft::make_memory_file();
    if (!xft::write_all(in.get(), *file_input) || ::lseek(in.get(), 0, SEEK_SET) != 0)
      return std::nullopt;
  }
  xft::FdPair terminal = xft::make_terminal();
  const int tty = terminal.second.get();
  // Wine reads what is typed in the character set of the locale.
  const pid_t pid = xft::spawn_fixture({file_input ? in.get() : tty, tty, tty}, {"LC_ALL=C.UTF-8"});
  terminal.second.reset();  // from now on only the child's processes hold the terminal open
  const int master = terminal.first.get();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto give_up = [&] {
    xft::wait_child(pid, std::chrono::milliseconds(0));  // kills it
    return std::nullopt;
  };
  if (!file_input) {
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
  std::string shown;
  size_t typed_so_far = 0;
  char buffer[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return give_up();
    const bool typing = typed_so_far < typed.size();
    pollfd pfd{master, static_cast<short>(POLLIN | (typing ? POLLOUT : 0)), 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    if (typing && (pfd.revents & POLLOUT) != 0) {
      const ssize_t n = ::write(master, typed.data() + typed_so_far, typed.size() - typed_so_far);
      if (n > 0) typed_so_far += static_cast<size_t>(n);
    }
    if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: every process has closed the terminal
    shown.append(buffer, static_cast<size_t>(n));
  }
  const xft::ChildExit exit = xft::wait_child(pid, timeout);
  return TerminalRun{std::move(shown), exit.exit_code};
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

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(WindowsConsole, LinesReachAConsoleAsText) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  const std::optional<TerminalRun> run = run_on_terminal(kEventLine + "{}\n" + kEventLine);
  ASSERT_TRUE(run.has_value()) << "the program did not end within the timeout";
  EXPECT_EQ(console_text(run->shown), xft::repeat(xft::kFullRun, 2))
      << ::testing::PrintToString(run->shown);
  EXPECT_EQ(run->exit_code, 0);
}

// Typed lines reach the program as the characters typed, whatever the console's code page, and
// Ctrl+Z as the first key of a line ends the input. Every case ends in that Ctrl+Z: a program
// that does not take it as the end of input runs into the timeout.
TEST(WindowsConsole, TypedLinesAreAnsweredAndCtrlZEndsTheInput) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  const std::string kEvent = "{\"type\":\"event\"}\r", kEnd = "\x1a\r";
  // Its emoji straddles the end of the first 1024 UTF-16 units the program reads of the line.
  const std::string long_line =
      "{\"type\":\"event\",\"x\":\"" + std::string(1002, 'a') + "\xf0\x9f\x98\x80\"}\r";
  struct TypedCase {
    const char* name;
    std::string typed;
    size_t runs;  // answers expected
  };
  const TypedCase cases[] = {
      {"a line with e-acute, then an event", "{\"x\":\"\xc3\xa9\"}\r" + kEvent + kEnd, 1},
      {"an emoji (a surrogate pair)", "{\"type\":\"event\",\"x\":\"\xf0\x9f\x98\x80\"}\r" + kEnd,
       1},
      {"a surrogate pair cut between two reads", long_line + kEnd, 1},
      // Trimmed only when it arrives as U+3000, not as the bytes of some code page.
      {"ideographic spaces around an event",
       "\xe3\x80\x80{\"type\":\"event\"}\xe3\x80\x80\r" + kEnd, 1},
      {"Ctrl+Z later in a line is a character",
       "a\x1a\r{\"type\":\"event\",\x1a}\r" + kEvent + kEnd, 1},
      {"nothing after Ctrl+Z is read", kEvent + kEnd + kEvent + kEvent, 1},
      {"Ctrl+Z first", kEnd + kEvent, 0},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TerminalRun> run = run_on_terminal(std::nullopt, c.typed);
    ASSERT_TRUE(run.has_value()) << "the program did not end within the timeout";
    // The console also shows what was typed: only the answers are counted.
    EXPECT_EQ(count_of(console_text(run->shown), xft::kFullRun), c.runs)
        << ::testing::PrintToString(run->shown);
    EXPECT_EQ(run->exit_code, 0);
  }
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
    // The harness starts XLATE_FIXTURE_PROGRAM: point it at the launcher for this one run.
    ::setenv("XLATE_FIXTURE_PROGRAM", launcher_.c_str(), 1);
    xft::RunResult r = xft::run_fixture({.input = std::move(input), .args = std::move(options)});
    ::setenv("XLATE_FIXTURE_PROGRAM", program_.c_str(), 1);
    return r;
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
