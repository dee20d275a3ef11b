// What only the explainer's Windows build can get wrong: file names in any language, opened and
// printed as UTF-8 (the narrow command line holds them in the code page), and both of its
// streams ending lines in LF alone. The cases run only against the .exe under Wine (the Windows
// leg); elsewhere they skip themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"

namespace {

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
  EXPECT_EQ(r.out, japanese + ":1: note: answered with 8 command lines\n" + japanese +
                       ":2:9: warning: the top-level \"type\" is \"Event\", not \"event\"\n" +
                       japanese +
                       ":2:9: note: only letter case differs: the fixture compares with "
                       "\"event\" exactly\n" +
                       japanese + ": 2 lines: 1 answered, 1 ignored\n" + german +
                       ":1: note: answered with 8 command lines\n" + german +
                       ": 1 line: 1 answered, 0 ignored\n");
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
            "<stdin>:2: note: answered with 8 command lines\n"
            "<stdin>: 2 lines: 1 answered, 1 ignored\n");
  EXPECT_EQ(ok.exit_code, 1);
}

}  // namespace
