// The explainer program as a child: on a file holding the whole case table, on standard input,
// and on bad arguments and files. It is xlate_fixture_explain beside the program under test
// (XLATE_FIXTURE_PROGRAM), so that a leg that reruns the black-box tests checks its own build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "child_process.h"
#include "protocol.h"

namespace {

using xft::LineCase;
using xft::lines_of;
using xft::RunOptions;
using xft::RunResult;
using xft::Verdict;

// What the explainer says of an event line at `where` (such as "<stdin>:1:"): its answer has the
// length of protocol.h's in the mode.
constexpr size_t kFullLines = std::size(xft::kFullAnswer);
constexpr size_t kShortLines = std::size(xft::kShortAnswer);
std::string answered(const std::string& where, size_t lines) {
  return where + " answered with " + std::to_string(lines) + " command lines\n";
}

// Every run below starts the explainer: the harness starts XLATE_FIXTURE_PROGRAM, so it is
// pointed at the explainer once, for the whole binary.
class ExplainerProgram : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* program = std::getenv("XLATE_FIXTURE_PROGRAM");
    ASSERT_NE(program, nullptr) << "XLATE_FIXTURE_PROGRAM is not set: run the tests through ctest";
    std::string path = program;
    const bool exe = path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
    const size_t slash = path.find_last_of('/');
    path = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "xlate_fixture_explain" +
           (exe ? ".exe" : "");
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << "no explainer beside the program: " << path;
    setenv("XLATE_FIXTURE_PROGRAM", path.c_str(), 1);
    // Where it counts an answer of another length, every test below would say so at every event
    // line: said once here instead, and none of them runs.
    for (const auto& [mode, lines] : {std::pair<const char*, size_t>{"", kFullLines},
                                      std::pair<const char*, size_t>{"nocommit", kShortLines}}) {
      const RunResult r = xft::run_fixture(RunOptions{.input = xft::kEvent + "\n", .mode = mode});
      ASSERT_EQ(r.out, answered("<stdin>:1:", lines))
          << "the explainer does not count the answer of tests/support/protocol.h (mode \"" << mode
          << "\"), so no test of this binary runs";
    }
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ExplainerProgram);

// A file of the test's own, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/xlate_explainer_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_TRUE(xft::write_all(fd, bytes));
    close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole case table as one file: one line of output per case, answered exactly where the
// fixture answers, in the compiler-diagnostic form.
TEST(ExplainerProgram, CaseTableFromAFile) {
  std::string input;
  std::vector<const LineCase*> cases;
  for (const LineCase& c : xft::line_cases()) {
    if (c.verdict == Verdict::invalid_utf8) continue;  // it would end the input
    input += c.line + "\n";
    cases.push_back(&c);
  }
  const TempFile file(input);
  const RunResult r = xft::run_fixture(RunOptions{.args = {file.path()}});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]->name + " | output: " + out[i]);
    const std::string where = file.path() + ":" + std::to_string(i + 1) + ":";
    ASSERT_EQ(out[i].compare(0, where.size(), where), 0);
    if (cases[i]->verdict == Verdict::event) {
      EXPECT_EQ(out[i] + "\n", answered(where, kFullLines));
    } else {
      EXPECT_NE(out[i].find(": ignored: "), std::string::npos);
    }
  }
}

const std::string kStream = xft::kEvent + "\n" + "\xEF\xBB\xBF" + xft::kEvent + "\r\n" +
                            R"({"type": "Event"})" + "\n" + xft::kEvent;

TEST(ExplainerProgram, StandardInput) {
  const RunResult r = xft::run_fixture(RunOptions{.input = kStream, .mode = "nocommit"});
  EXPECT_EQ(r.out,
            answered("<stdin>:1:", kShortLines) +
                "<stdin>:2:1: ignored: a character before or after the object that is not "
                "White_Space: U+FEFF, a byte-order mark\n"
                "<stdin>:3:17: ignored: the top-level \"type\" is not the string \"event\"\n" +
                answered("<stdin>:4:", kShortLines));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
}

TEST(ExplainerProgram, ModeAndOnlyUnanswered) {
  const RunResult full = xft::run_fixture(
      RunOptions{.input = xft::kEvent + "\n", .mode = "nocommit", .args = {"--mode", "full"}});
  EXPECT_EQ(full.out, answered("<stdin>:1:", kFullLines));
  EXPECT_EQ(full.exit_code, 0);
  const RunResult only =
      xft::run_fixture(RunOptions{.input = kStream, .args = {"--only-unanswered"}});
  EXPECT_EQ(lines_of(only.out).size(), 2u) << only.out;
  EXPECT_EQ(only.exit_code, 1);
}

// Bad UTF-8 ends the input: the lines after it are never read by the fixture.
TEST(ExplainerProgram, LinesAfterTheEndOfInput) {
  const RunResult r = xft::run_fixture(
      RunOptions{.input = xft::kEvent + "\n{\"a\":\"\xC0\x80\"}\n" + xft::kEvent + "\n\nlast"});
  EXPECT_EQ(r.out, answered("<stdin>:1:", kFullLines) +
                       "<stdin>:2:7: input ends here: an overlong UTF-8 form\n"
                       "<stdin>:3: not read\n<stdin>:4: not read\n<stdin>:5: not read\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST(ExplainerProgram, ArgumentsAndUnreadableFiles) {
  const RunResult bad = xft::run_fixture(RunOptions{.args = {"--bogus"}});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("--bogus"), std::string::npos);
  EXPECT_EQ(xft::run_fixture(RunOptions{.args = {"--mode", "fast"}}).exit_code, 2);
  const RunResult missing = xft::run_fixture(RunOptions{.args = {"/nonexistent/lines.jsonl"}});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("/nonexistent/lines.jsonl"), std::string::npos);
  const RunResult help = xft::run_fixture(RunOptions{.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: xlate_fixture_explain", 0), 0u) << help.out;
  const RunResult version = xft::run_fixture(RunOptions{.args = {"--version"}});
  EXPECT_EQ(version.out, "xlate_fixture_explain " XLATE_FIXTURE_VERSION "\n");
  EXPECT_EQ(version.exit_code, 0);
  // All answered: status 0; no lines at all is no unanswered line either.
  EXPECT_EQ(xft::run_fixture(RunOptions{.input = xft::kEvent}).exit_code, 0);
  EXPECT_EQ(xft::run_fixture(RunOptions{.input = ""}).out, "");
}

}  // namespace
