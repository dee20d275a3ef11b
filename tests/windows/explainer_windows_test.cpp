// What only the Windows builds of the explainer and the drop-in can get wrong: file names in any
// language, opened and printed as UTF-8 (the narrow command line holds them in the code page),
// both streams ending lines in LF alone, and non-ASCII text on a console, which shows what it is
// handed in its own code page unless it is handed wide characters. The cases run only against
// the .exe under Wine (the Windows leg); elsewhere they skip themselves.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "protocol.h"

namespace {

// What the explainer says of an answered line: the count of the answer's command lines.
const std::string kAnswered =
    "note: answered with " + std::to_string(std::size(xft::kFullAnswer)) + " command lines\n";

#define SKIP_UNLESS_WINDOWS_PROGRAM() \
  if (!xft::runs_windows_program())   \
  GTEST_SKIP() << "Windows-only behaviour: runs in the Windows leg (a .exe under Wine)"

// The explainer beside the program under test; Wine hands the program its arguments from this
// system's UTF-8.
class ExplainerProgram : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* program = std::getenv("XLATE_FIXTURE_PROGRAM");
    ASSERT_NE(program, nullptr) << "XLATE_FIXTURE_PROGRAM is not set: run the tests through ctest";
    const std::filesystem::path path = program;
    const bool exe = path.extension() == ".exe";
    const auto explainer =
        path.parent_path() / (exe ? "xlate_fixture_explain.exe" : "xlate_fixture_explain");
    setenv("XLATE_FIXTURE_PROGRAM", explainer.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ExplainerProgram);

// A directory of the test's own, removed at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/xlate_explainer_names_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ExplainerOnWindows, FileNamesInAnyLanguage) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  const TempDir dir;
  const std::string japanese =
      dir.file("\xE6\x97\xA5\xE6\x9C\xAC.txt", "{\"type\":\"event\"}\n{\"type\":\"Event\"}\n");
  const std::string german = dir.file("fehler-\xC3\xA9.txt", "{\"type\":\"event\"}\n");
  const std::string missing = dir.path() + "/fehlt-\xC3\xBC.txt";
  const xft::RunResult r = xft::run_fixture({.args = {"--no-excerpts", japanese, german, missing}});
  EXPECT_EQ(r.out, japanese + ":1: " + kAnswered + japanese +
                       ":2:9: warning: the top-level \"type\" is \"Event\", not \"event\"\n" +
                       japanese +
                       ":2:9: note: only letter case differs: the fixture compares with "
                       "\"event\" exactly\n" +
                       japanese + ": 2 lines: 1 answered, 1 ignored\n" + german +
                       ":1: " + kAnswered + german + ": 1 line: 1 answered, 0 ignored\n");
  EXPECT_EQ(r.err,
            "xlate_fixture_explain: cannot read " + missing + ": No such file or directory\n");
  EXPECT_EQ(r.exit_code, 2);
}

// Both streams are written as bytes: no line of either gains a CR, and the CR of the input's CR LF
// is no part of its line.
TEST(ExplainerOnWindows, StreamsEndLinesInLf) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  const xft::RunResult r = xft::run_fixture(
      {.input = "{\"type\":\"x\"}\r\n{\"type\":\"event\"}\r\n", .args = {"-", "--bogus"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "xlate_fixture_explain: unknown option '--bogus'\n"
            "Try 'xlate_fixture_explain --help' for more information.\n");
  const xft::RunResult ok =
      xft::run_fixture({.input = "{\"type\":\"x\"}\r\n{\"type\":\"event\"}\r\n", .args = {"-"}});
  EXPECT_EQ(ok.out,
            "<stdin>:1:9: warning: the top-level \"type\" is \"x\", not \"event\"\n"
            "    1 | {\"type\":\"x\"}\n"
            "      |         ^\n"
            "<stdin>:2: " +
                kAnswered + "<stdin>: 2 lines: 1 answered, 1 ignored\n");
  EXPECT_EQ(ok.exit_code, 1);
}

// What a console shows of a program's streams: the screen text, and the program's status.
struct Screen {
  std::string text;
  int status = -1;
};

// Runs `program` with `args` through console_capture (XLATE_FIXTURE_WINDOWS_CONSOLE) on a new
// terminal, which Wine makes a console: the program's standard output and error (or only its
// error, with `stdout_null`) on a screen buffer of that console, `input` on its standard input.
std::optional<Screen> on_a_console(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& input, bool stdout_null) {
  const char* capture = std::getenv("XLATE_FIXTURE_WINDOWS_CONSOLE");
  if (capture == nullptr) return std::nullopt;
  const TempDir dir;
  const std::string screen_file = dir.path() + "/screen.txt";
  std::vector<std::string> all = {"--in=" + dir.file("input.txt", input), "--out=" + screen_file};
  if (stdout_null) all.push_back("--stdout=null");
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  const std::string own = std::getenv("XLATE_FIXTURE_PROGRAM");
  setenv("XLATE_FIXTURE_PROGRAM", capture, 1);
  xft::FdPair terminal = xft::make_terminal();
  const int tty = terminal.second.get();
  const pid_t pid = xft::spawn_fixture({tty, tty, tty}, {"LC_ALL=C.UTF-8"}, all);
  setenv("XLATE_FIXTURE_PROGRAM", own.c_str(), 1);
  terminal.second.reset();
  // What Wine's console writes to the terminal is read and dropped, so that it never blocks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd pfd{terminal.first.get(), POLLIN, 0};
    if (::poll(&pfd, 1, 50) > 0 && ::read(terminal.first.get(), buffer, sizeof buffer) <= 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const xft::ChildExit exit = xft::wait_child(pid, std::chrono::seconds(10));
  std::ifstream file(screen_file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return Screen{text, exit.exit_code};
}

#define SKIP_WITHOUT_CONSOLE_CAPTURE()                         \
  if (std::getenv("XLATE_FIXTURE_WINDOWS_CONSOLE") == nullptr) \
  GTEST_SKIP() << "XLATE_FIXTURE_WINDOWS_CONSOLE is not set: the Windows leg sets it"

const std::string kLatin1Line = "{\"type\":\"event\",\"name\":\"caf\xE9\"}\n";
const std::string kJapaneseLine =
    "{\"type\":\"\xE3\x83\xAD\xE3\x82\xB0\",\"name\":\"\xE3\x82\xA4\xE3\x83\x99\"}\n";

// The explainer's report on a console reads as it does through a pipe: a file name, an excerpt
// and a note in other scripts than Latin, not garbled by the console's code page.
TEST(ExplainerOnWindows, NonAsciiTextShowsOnAConsole) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  SKIP_WITHOUT_CONSOLE_CAPTURE();
  const TempDir dir;
  // イベント記録.jsonl
  const std::string file =
      dir.file("\xE3\x82\xA4\xE3\x83\x99\xE3\x83\xB3\xE3\x83\x88\xE8\xA8\x98\xE9\x8C\xB2.jsonl",
               kJapaneseLine + kLatin1Line);
  const xft::RunResult piped = xft::run_fixture({.args = {file}});
  ASSERT_NE(piped.out.find("where 0xE9 is '\xC3\xA9'"), std::string::npos) << piped.out;
  const auto screen = on_a_console(std::getenv("XLATE_FIXTURE_PROGRAM"), {file}, "", false);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->text, piped.out);
  EXPECT_EQ(screen->status, 1);
}

// The drop-in's log on a console, its answers elsewhere: as the log reads through a pipe.
TEST(WatchOnWindows, NonAsciiTextShowsOnAConsole) {
  SKIP_UNLESS_WINDOWS_PROGRAM();
  SKIP_WITHOUT_CONSOLE_CAPTURE();
  const std::filesystem::path watch =
      std::filesystem::path(std::getenv("XLATE_FIXTURE_PROGRAM")).parent_path() /
      "xlate_fixture_watch.exe";
  const std::string input = kJapaneseLine + kLatin1Line;
  setenv("XLATE_FIXTURE_PROGRAM", watch.c_str(), 1);
  const xft::RunResult piped = xft::run_fixture({.input = input, .args = {"--all"}});
  setenv("XLATE_FIXTURE_PROGRAM", (watch.parent_path() / "xlate_fixture_explain.exe").c_str(), 1);
  ASSERT_NE(piped.err.find("\"\xE3\x83\xAD\xE3\x82\xB0\", not \"event\""), std::string::npos)
      << piped.err;
  const auto screen = on_a_console(watch.string(), {"--all"}, input, true);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->text, piped.err);
  EXPECT_EQ(screen->status, 0);
}

}  // namespace
