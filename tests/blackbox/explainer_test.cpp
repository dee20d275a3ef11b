// The explainer program as a child: its exact report of the mistakes hosts make, its command line,
// its exit status over several files, a failed write, and its output read by the problem
// matchers of editors and CI. It is xlate_fixture_explain beside the program under test
// (XLATE_FIXTURE_PROGRAM), so that a leg that reruns the black-box tests checks its own build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../resources/memory_checks.h"
#include "cases.h"
#include "child_process.h"
#include "protocol.h"

namespace {

using xft::LineCase;
using xft::lines_of;
using xft::RunOptions;
using xft::RunResult;
using xft::Verdict;

// The length of the answer in each mode, from the tests' own copy of it.
const std::string kFull = std::to_string(std::size(xft::kFullAnswer));
// Both counts are spliced into expected report text such as "answered with N command lines", so a
// change to the tests' copy of either answer changes every expected report below, and SetUp checks
// that first.
const std::string kShort = std::to_string(std::size(xft::kShortAnswer));

// Every run below starts the explainer: the harness starts XLATE_FIXTURE_PROGRAM, so it is
// pointed at the explainer once, for the whole binary.
class ExplainerProgram : public ::testing::Environment {
 public:
  // Runs once, before any test of the binary, and rewrites XLATE_FIXTURE_PROGRAM in place, so
  // every later xft::run_fixture or FixtureSession starts the explainer instead of the program
  // under test.
  void SetUp() override {
    const char* program = std::getenv("XLATE_FIXTURE_PROGRAM");
    ASSERT_NE(program, nullptr) << "XLATE_FIXTURE_PROGRAM is not set: run the tests through ctest";
    std::string path = program;
    // A Windows build is recognised by the ".exe" suffix alone, and the explainer gets the same
    // suffix: "/build/prog.exe" becomes "/build/xlate_fixture_explain.exe". The length test keeps
    // a bare ".exe" from counting.
    const bool exe = path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
    // Only '/' is looked for as a separator; a value with none gives an empty prefix, so the bare
    // name is checked against the current directory.
    const size_t slash = path.find_last_of('/');
    path = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "xlate_fixture_explain" +
           (exe ? ".exe" : "");
    // An ASSERT failing in a global environment's SetUp makes every test of the binary fail,
    // rather than each one failing on its own with a missing program.
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << "no explainer beside the program: " << path;
    // The variable is overwritten (third argument 1), which must happen before the check runs
    // below, since run_fixture starts whatever it names.
    setenv("XLATE_FIXTURE_PROGRAM", path.c_str(), 1);
    // Where it counts an answer of another length, every test below would say so at every event
    // line: said once here instead, and none of them runs.
    for (const auto& [mode, lines] : {std::pair<const char*, std::string>{"", kFull},
                                      std::pair<const char*, std::string>{"nocommit", kShort}}) {
      // One event line, in the default mode "" and in "nocommit"; the whole standard output must
      // match, with the count taken from kFull or kShort.
      const RunResult r = xft::run_fixture(RunOptions{.input = xft::kEvent + "\n", .mode = mode});
      ASSERT_EQ(r.out, "<stdin>:1: note: answered with " + lines +
                           " command lines\n<stdin>: 1 line: 1 answered, 0 ignored\n")
          << "the explainer does not count the answer of tests/support/protocol.h (mode \"" << mode
          << "\"), so no test of this binary runs";
    }
  }
};
// Registering from a namespace-scope initializer makes it happen during static initialization,
// before the tests run; gtest owns the object from then on.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ExplainerProgram);

// A file of the test's own, removed at the end.
class TempFile {
 public:
  // mkstemp replaces the six X's of the array in place and creates the file, so the name is copied
  // into path_ only after the call. EXPECT rather than ASSERT records a failure without leaving
  // the constructor early.
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/xlate_explainer_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_TRUE(xft::write_all(fd, bytes));
    // The descriptor is closed at once; the file itself stays until the destructor, so the child
    // can open it by path.
    close(fd);
  }
  // The file lives exactly as long as this object, so a test keeps its TempFile in scope across
  // every run that reads it.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An input and the whole report, as a user reads it. The reports are written out here by hand.
struct ReportCase {
  std::string name;
  std::string input;
  std::vector<std::string> args;
  std::string out;
  // The expected exit status: in this table 0 only for the input where every line is answered and
  // for the empty input, 1 for every other case, bad UTF-8 included.
  int status;
};

// Column 17 is the byte of the opening quote of "Event": '{' is 1, "seq" takes 2 to 6, ':' 7, '2'
// 8, ',' 9, "type" 10 to 15, ':' 16.
const std::string kCaseNote =
    "<stdin>:1:17: note: only letter case differs: the fixture compares with \"event\" exactly\n";

// Columns count bytes from 1; an excerpt is "    N | " with the line, then a caret line with the
// same indent. Bytes outside printable ASCII are shown as \xHH, and a UTF-16 line is cut after its
// first NUL, with "...".
const std::vector<ReportCase>& report_cases() {
  // Built on the first call and kept for the whole binary. In the long-line case the trailing ','
  // sits at column 226: 24 bytes up to the opening quote, 200 x's, the closing quote, then ','.
  // The excerpt keeps "..." and 47 x's, so the caret is 3 + 47 + 1 = 51 columns in.
  static const std::vector<ReportCase> cases = {
      {"a type of the wrong case",
       "{\"seq\":2,\"type\":\"Event\",\"name\":\"save\"}\n",
       {},
       "<stdin>:1:17: warning: the top-level \"type\" is \"Event\", not \"event\"\n"
       "    1 | {\"seq\":2,\"type\":\"Event\",\"name\":\"save\"}\n"
       "      |                 ^\n" +
           kCaseNote + "<stdin>: 1 line: 0 answered, 1 ignored\n",
       1},
      {"no excerpts",
       "{\"seq\":2,\"type\":\"Event\",\"name\":\"save\"}\n",
       {"--no-excerpts"},
       "<stdin>:1:17: warning: the top-level \"type\" is \"Event\", not \"event\"\n" + kCaseNote +
           "<stdin>: 1 line: 0 answered, 1 ignored\n",
       1},
      {"an object closed too early",
       "{\"seq\":1},\"type\":\"event\"}\n",
       {},
       "<stdin>:1:10: warning: text after the object, found ','\n"
       "    1 | {\"seq\":1},\"type\":\"event\"}\n"
       "      |          ^\n"
       "<stdin>: 1 line: 0 answered, 1 ignored\n",
       1},
      {"a line cut off at the end of input",
       "{\"seq\":45,\"type\":\"event\"",
       {},
       "<stdin>:1:25: warning: the line ends before the object opened at column 1 is closed\n"
       "    1 | {\"seq\":45,\"type\":\"event\"\n"
       "      |                         ^\n"
       "<stdin>: 1 line: 0 answered, 1 ignored\n",
       1},
      {"a byte never in UTF-8",
       "{\"s\":\"\xFF\"}\n{\"type\":\"event\"}\n",
       {},
       "<stdin>:1:7: error: byte 0xFF never occurs in UTF-8\n"
       "    1 | {\"s\":\"\\xFF\"}\n"
       "      |       ^\n"
       "<stdin>:1:7: note: the input looks like Latin-1 or Windows-1252, where 0xFF is "
       "'\xC3\xBF'; the fixture reads UTF-8 only\n"
       "<stdin>:2: not read: line 2 (1 line)\n"
       "<stdin>: 2 lines: 0 answered, 0 ignored, the input ends at line 1 (bad UTF-8), 1 not "
       "read\n",
       1},
      {"one line without LF after the line of bad UTF-8",
       "{\"s\":\"\xC0\x80\"}\nx",
       {},
       "<stdin>:1:7: error: byte 0xC0 never occurs in UTF-8\n"
       "    1 | {\"s\":\"\\xC0\\x80\"}\n"
       "      |       ^\n"
       "<stdin>:2: not read: line 2 (1 line)\n"
       "<stdin>: 2 lines: 0 answered, 0 ignored, the input ends at line 1 (bad UTF-8), 1 not "
       "read\n",
       1},
      {"a Latin-1 file",
       "{\"type\":\"event\",\"name\":\"caf\xE9\"}\n",
       {},
       "<stdin>:1:28: error: a UTF-8 sequence cut short: 0xE9 begins a character of 3 bytes, but "
       "0x22 follows\n"
       "    1 | {\"type\":\"event\",\"name\":\"caf\\xE9\"}\n"
       "      |                            ^\n"
       "<stdin>:1:28: note: the input looks like Latin-1 or Windows-1252, where 0xE9 is "
       "'\xC3\xA9'; the fixture reads UTF-8 only\n"
       "<stdin>: 1 line: 0 answered, 0 ignored, the input ends at line 1 (bad UTF-8), 0 not "
       "read\n",
       1},
      {"a UTF-16 file with its byte-order mark",
       std::string("\xFF\xFE{\0}\0\n\0{\0}\0\n\0", 14),
       {},
       "<stdin>:1:1: error: byte 0xFF never occurs in UTF-8\n"
       "    1 | \\xFF\\xFE{\\x00...\n"
       "      | ^\n"
       "<stdin>:1:1: note: the input looks like UTF-16 (NUL bytes between ASCII ones, or its "
       "byte-order mark); the fixture reads UTF-8 only\n"
       "<stdin>:2: not read: lines 2 to 3 (2 lines)\n"
       "<stdin>: 3 lines: 0 answered, 0 ignored, the input ends at line 1 (bad UTF-8), 2 not "
       "read\n",
       1},
      {"a UTF-16 file without one",
       std::string("{\0\"\0a\0\"\0:\0\x31\0}\0\n\0", 16),
       {"--no-excerpts"},
       "<stdin>:1:2: warning: a member name expected, found U+0000 (NUL, a control character)\n"
       "<stdin>:1:2: note: the input looks like UTF-16 (NUL bytes between ASCII ones, or its "
       "byte-order mark); the fixture reads UTF-8 only\n"
       "<stdin>:2:1: warning: U+0000 (NUL, a control character) where the object should start\n"
       "<stdin>: 2 lines: 0 answered, 2 ignored\n",
       1},
      {"pretty-printed JSON",
       "{\n  \"type\": \"event\",\n  \"name\": \"save\"\n}\n",
       {},
       "<stdin>:1:2: warning: the line ends before the object opened at column 1 is closed\n"
       "    1 | {\n"
       "      |  ^\n"
       "<stdin>:2:3: warning: not a JSON object: the line starts with '\"'\n"
       "    2 |   \"type\": \"event\",\n"
       "      |   ^\n"
       "<stdin>:2:3: note: this line and those from line 1 look like pieces of one JSON text "
       "written over several lines (pretty-printed); the fixture reads one whole JSON text per "
       "line\n"
       "<stdin>:3:3: warning: not a JSON object: the line starts with '\"'\n"
       "    3 |   \"name\": \"save\"\n"
       "      |   ^\n"
       "<stdin>:4:1: warning: not a JSON object: the line starts with '}'\n"
       "    4 | }\n"
       "      | ^\n"
       "<stdin>: 4 lines: 0 answered, 4 ignored\n",
       1},
      {"invisible characters before the object",
       std::string("\0{\"type\":\"event\"}\n\x7F{\"type\":\"event\"}\n", 36),
       {},
       "<stdin>:1:1: warning: U+0000 (NUL, a control character) where the object should start\n"
       "    1 | \\x00{\"type\":\"event\"}\n"
       "      | ^\n"
       "<stdin>:2:1: warning: U+007F (DEL, a control character) where the object should start\n"
       "    2 | \\x7F{\"type\":\"event\"}\n"
       "      | ^\n"
       "<stdin>: 2 lines: 0 answered, 2 ignored\n",
       1},
      {"a trailing comma and a misspelt literal",
       "{\"type\":\"event\",\"a\":1,}\n{\"type\":\"event\",\"b\":nul}\n",
       {},
       "<stdin>:1:22: warning: a trailing comma: JSON allows no ',' before the closing bracket\n"
       "    1 | {\"type\":\"event\",\"a\":1,}\n"
       "      |                      ^\n"
       "<stdin>:2:21: warning: a misspelt literal 'nul': true, false or null expected\n"
       "    2 | {\"type\":\"event\",\"b\":nul}\n"
       "      |                     ^\n"
       "<stdin>: 2 lines: 0 answered, 2 ignored\n",
       1},
      {"a host's log: CR LF, a status, an empty line, a last line without LF",
       "{\"type\":\"event\",\"seq\":1}\r\n{\"type\":\"status\",\"ready\":true}\n\n"
       "{\"type\":\"event\",\"seq\":2}",
       {},
       "<stdin>:1: note: answered with " + kFull +
           " command lines\n"
           "<stdin>:2:9: warning: the top-level \"type\" is \"status\", not \"event\"\n"
           "    2 | {\"type\":\"status\",\"ready\":true}\n"
           "      |         ^\n"
           "<stdin>:3:1: warning: an empty line, not a JSON object\n"
           "    3 | \n"
           "      | ^\n"
           "<stdin>:4: note: answered with " +
           kFull +
           " command lines\n"
           "<stdin>: 4 lines: 2 answered, 2 ignored\n",
       1},
      {"a long line, shown around the column",
       "{\"type\":\"event\",\"data\":\"" + std::string(200, 'x') + "\",}\n",
       {},
       "<stdin>:1:226: warning: a trailing comma: JSON allows no ',' before the closing "
       "bracket\n"
       "    1 | ..." +
           std::string(47, 'x') + "\",}\n      | " + std::string(51, ' ') + "^\n" +
           "<stdin>: 1 line: 0 answered, 1 ignored\n",
       1},
      {"a nested type and a raw tab, in the short mode",
       "{\"data\":{\"type\":\"event\"}}\n{\"type\":\"event\",\"s\":\"a\tb\"}\n{\"type\":\"event\"}"
       "\n",
       {"--mode", "nocommit", "--no-excerpts"},
       "<stdin>:1:25: warning: no top-level \"type\" member in the object\n"
       "<stdin>:1:10: note: a \"type\" member inside another container: only a top-level one "
       "counts\n"
       "<stdin>:2:23: warning: a raw control character U+0009 (TAB, a control character) in a "
       "string: write it as \\t\n"
       "<stdin>:3: note: answered with " +
           kShort +
           " command lines\n"
           "<stdin>: 3 lines: 1 answered, 2 ignored\n",
       1},
      {"a last line of bad UTF-8 without LF",
       "{\"type\":\"event\"}\n{\"a\":\"\xE2\x82",
       {"--only-unanswered"},
       "<stdin>:2:7: error: a UTF-8 sequence cut short: 0xE2 0x82 begin a character of 3 bytes, "
       "but the input ends\n"
       "    2 | {\"a\":\"\\xE2\\x82\n"
       "      |       ^\n"
       "<stdin>: 2 lines: 1 answered, 0 ignored, the input ends at line 2 (bad UTF-8), 0 not "
       "read\n",
       1},
      {"every line answered",
       xft::kEvent + "\n" + xft::kEvent,
       {"--only-unanswered"},
       "<stdin>: 2 lines: 2 answered, 0 ignored\n",
       0},
      {"no lines at all", "", {}, "<stdin>: no lines\n", 0},
      {"as JSON",
       "{\"type\":\"event\"}\n{\"type\":\"Event\"}\n{\"s\":\"\xC0\"}\nx\ny\n",
       {"--format", "json"},
       "{\"file\":\"<stdin>\",\"line\":1,\"column\":null,\"verdict\":\"answered\",\"reason\":"
       "\"event\",\"message\":\"answered with " +
           kFull +
           " command lines\",\"notes\":[]}\n"
           "{\"file\":\"<stdin>\",\"line\":2,\"column\":9,\"verdict\":\"ignored\",\"reason\":"
           "\"type_not_event\",\"message\":\"the top-level \\\"type\\\" is \\\"Event\\\", not "
           "\\\"event\\\"\",\"notes\":[{\"column\":9,\"message\":\"only letter case differs: the "
           "fixture compares with \\\"event\\\" exactly\"}]}\n"
           "{\"file\":\"<stdin>\",\"line\":3,\"column\":7,\"verdict\":\"input_ends\",\"reason\":"
           "\"invalid_byte\",\"message\":\"byte 0xC0 never occurs in "
           "UTF-8\",\"notes\":[{\"column\":"
           "7,\"message\":\"the input looks like Latin-1 or Windows-1252, where 0xC0 is "
           "'\xC3\x80'; the fixture reads UTF-8 only\"}]}\n"
           "{\"file\":\"<stdin>\",\"line\":4,\"end_line\":5,\"column\":null,\"verdict\":\"not_"
           "read\","
           "\"reason\":\"not_read\",\"message\":\"not read: lines 4 to 5 (2 "
           "lines)\",\"notes\":[]}\n"
           "{\"file\":\"<stdin>\",\"summary\":{\"lines\":5,\"answered\":1,\"ignored\":1,"
           "\"input_ended_at\":3,\"not_read\":2}}\n",
       1},
  };
  // A reference to the static table, so no copy is made per call.
  return cases;
}

// Each case runs the explainer once with its own input and arguments. Standard output must match
// byte for byte, standard error must stay empty, and the exit status must be the table's.
TEST(ExplainerProgram, ReportsOfTheMistakesHostsMake) {
  for (const ReportCase& c : report_cases()) {
    SCOPED_TRACE(c.name);
    const RunResult r = xft::run_fixture(RunOptions{.input = c.input, .args = c.args});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, c.status);
  }
}

// Fed through a pipe, as a person or a host feeds it line by line: each line's report comes
// before the next line is written, the line of bad UTF-8 too; only the count of the lines after
// it waits for the end of input.
TEST(ExplainerProgram, ReportsEachLineOfAPipeAtOnce) {
  // Runs under an emulator get a longer wait per report, since there the child starts and runs
  // much slower.
  const auto timeout = xft::under_emulator() ? std::chrono::seconds(20) : std::chrono::seconds(5);
  // The child keeps running between writes, with --no-excerpts, so each report here is only the
  // diagnostic lines.
  xft::FixtureSession session(std::nullopt, {"--no-excerpts"});
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"{\"type\":\"status\"}\n",
       "<stdin>:1:9: warning: the top-level \"type\" is \"status\", not \"event\"\n"},
      {xft::kEvent + "\n", "<stdin>:2: note: answered with " + kFull + " command lines\n"},
      {"{\"a\":\"\xE9t\xE9\"}\n",
       "<stdin>:3:7: error: a UTF-8 sequence cut short: 0xE9 begins a character of 3 bytes, but "
       "0x74 follows\n"
       "<stdin>:3:7: note: the input looks like Latin-1 or Windows-1252, where 0xE9 is "
       "'\xC3\xA9'; the fixture reads UTF-8 only\n"},
  };
  // Each line is written only after the report of the one before has arrived within the timeout.
  // That holds for the third line too, the one of bad UTF-8.
  for (const auto& [line, report] : lines) {
    ASSERT_TRUE(session.write(line));
    EXPECT_EQ(session.read_until(report, timeout), report) << "no report before the next line";
  }
  // After bad UTF-8 this line is counted but not reported: nothing may appear within 100 ms,
  // because the "not read" line waits for the end of input.
  ASSERT_TRUE(session.write(xft::kEvent + "\n"));
  EXPECT_EQ(session.read_available(std::chrono::milliseconds(100)), "");
  const RunResult end = session.wait(timeout);
  EXPECT_EQ(end.out,
            "<stdin>:4: not read: line 4 (1 line)\n"
            "<stdin>: 4 lines: 1 answered, 1 ignored, the input ends at line 3 (bad UTF-8), 1 not "
            "read\n");
  // Status 1 because lines went unanswered and the input ended on bad UTF-8; only usage and read
  // errors give 2 in these tests.
  EXPECT_EQ(end.exit_code, 1);
}

// One bad byte at the start of a long input: one line says that the rest is not read.
TEST(ExplainerProgram, LinesAfterTheEndOfInputAreOneLine) {
  std::string input = "\x80\n";
  for (int i = 0; i < 100000; ++i)
    input += xft::kEvent + "\n";
  const RunResult r = xft::run_fixture(RunOptions{.input = input, .args = {"--no-excerpts"}});
  EXPECT_EQ(r.out,
            "<stdin>:1:1: error: byte 0x80 is a UTF-8 continuation byte with no lead byte before "
            "it\n"
            "<stdin>:1:1: note: the input looks like Latin-1 or Windows-1252, where 0x80 is "
            "'\xE2\x82\xAC'; the fixture reads UTF-8 only\n"
            "<stdin>:2: not read: lines 2 to 100001 (100000 lines)\n"
            "<stdin>: 100001 lines: 0 answered, 0 ignored, the input ends at line 1 (bad UTF-8), "
            "100000 not read\n");
  EXPECT_EQ(r.exit_code, 1);
}

// A line of any length in the same memory: the explainer keeps its first 64 KiB, and a longer line
// gets the first look's report.
TEST(ExplainerProgram, LongLinesRunInConstantMemory) {
  // A non-empty reason means the memory probe cannot be preloaded into the child, so its peak
  // resident size could not be measured and the test is skipped.
  const std::string reason = xft::preload_unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << reason << "; the resident size would not be the program's";
  // head is 19 bytes; block is 1 MiB of 'a', streamed as the string's body; tail closes the string
  // and the object and ends the line.
  const std::string head = "{\"type\":\"x\",\"pad\":\"", block(1 << 20, 'a'), tail = "\"}\n";
  // The column is head.size() + total + 2, the byte of the closing '}': with 19 bytes of head and
  // a 1 MiB body it is 19 + 1048576 + 2 = 1048597. The same report is expected at 1 MiB and at 256
  // MiB.
  const auto report = [&](size_t total) {
    return "<stdin>:1:" + std::to_string(head.size() + total + 2) +
           ": warning: the top-level \"type\" is not the string \"event\"\n"
           "<stdin>: 1 line: 0 answered, 1 ignored\n";
  };
  // The same line is streamed with a body of 1 MiB and of 256 MiB; only the body's length differs
  // between the two runs.
  const auto small = xft::memory::run_streamed(head, block, block.size(), tail, true);
  const auto huge = xft::memory::run_streamed(head, block, size_t{256} << 20, tail, true);
  EXPECT_EQ(small.out, report(block.size()));
  EXPECT_EQ(huge.out, report(size_t{256} << 20));
  EXPECT_EQ(huge.exit.exit_code, 1);
  // Without a measured peak, the difference below would compare zeros and prove nothing.
  ASSERT_GT(small.peak_kib, 0) << "no resident size from /proc";
  // The 256 MiB line may raise the peak only by the allowed growth over the 1 MiB line, which is
  // how memory that does not grow with the line's length is told apart from memory that does.
  EXPECT_LT(huge.peak_kib - small.peak_kib, xft::memory::kAllowedGrowthKiB);
}

// The whole case table as one file, as JSON: one object per line, answered exactly where the
// fixture answers, then the summary.
TEST(ExplainerProgram, CaseTableFromAFile) {
  // The input is every case line but the ones of bad UTF-8, one per line; cases keeps pointers
  // into the table in the same order, so output line i is the report of cases[i].
  std::string input;
  std::vector<const LineCase*> cases;
  for (const LineCase& c : xft::line_cases()) {
    if (c.verdict == Verdict::invalid_utf8) continue;  // it would end the input
    input += c.line + "\n";
    cases.push_back(&c);
  }
  const TempFile file(input);
  // A file named on the command line and JSON output; nothing is given on standard input.
  const RunResult r = xft::run_fixture(RunOptions{.args = {"--format=json", file.path()}});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  const auto out = lines_of(r.out);
  // One record per line and then the summary; with no bad UTF-8 there is no input_ends or not_read
  // record to shift the count.
  ASSERT_EQ(out.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]->name + " | output: " + out[i]);
    const std::string where =
        "{\"file\":\"" + file.path() + "\",\"line\":" + std::to_string(i + 1) + ",";
    // compare at offset 0 returning 0 means the record starts with this file's name and this
    // line's number, in that order.
    ASSERT_EQ(out[i].compare(0, where.size(), where), 0);
    const bool answered = out[i].find(",\"verdict\":\"answered\",") != std::string::npos;
    const bool ignored = out[i].find(",\"verdict\":\"ignored\",") != std::string::npos;
    // An event case must be answered and every other case ignored, by a plain search for the
    // verdict field in the record text.
    EXPECT_TRUE(cases[i]->verdict == Verdict::event ? answered : ignored);
  }
  // rfind from offset 0 is a starts-with test: the last record is the summary of this file, and
  // its line count equals the number of cases kept.
  EXPECT_EQ(out.back().rfind("{\"file\":\"" + file.path() +
                                 "\",\"summary\":{\"lines\":" + std::to_string(cases.size()) + ",",
                             0),
            0u);
}

// The rules of the command line: options anywhere, --, - for standard input, errors that name
// their cause, and the exit status.
TEST(ExplainerProgram, CommandLine) {
  const TempFile event(xft::kEvent + "\n");
  const TempFile other("{\"type\":1}\n");
  const std::string e = event.path(), o = other.path();
  const std::string try_help = "Try 'xlate_fixture_explain --help' for more information.\n";
  const std::string event_report = e + ":1: note: answered with " + kFull + " command lines\n" + e +
                                   ": 1 line: 1 answered, 0 ignored\n";
  const std::string short_report = e + ":1: note: answered with " + kShort + " command lines\n" +
                                   e + ": 1 line: 1 answered, 0 ignored\n";
  // Column 9 is the number 1 in {"type":1}: '{' is 1, "type" takes 2 to 7, ':' is 8.
  const std::string other_report = o +
                                   ":1:9: warning: the top-level \"type\" is the number 1, "
                                   "not the string \"event\"\n" +
                                   o + ": 1 line: 0 answered, 1 ignored\n";
  const std::string stdin_report = "<stdin>:1: note: answered with " + kFull +
                                   " command lines\n<stdin>: 1 line: 1 answered, 0 ignored\n";
  const std::string missing = "/nonexistent/lines.jsonl";
  const std::string cannot_read =
      "xlate_fixture_explain: cannot read " + missing + ": No such file or directory\n";
  // Each case runs with one event line on standard input; it shows in the output only in the '-'
  // case, so named files replace standard input. A usage error or an unreadable file gives status
  // 2 whatever the order, and the reports of readable files are still written.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {"an option after a file", {e, "--mode", "nocommit"}, short_report, "", 0},
      {"an option's value after '='", {"--mode=nocommit", e}, short_report, "", 0},
      {"'-' is standard input", {"--no-excerpts", "-", o}, stdin_report + other_report, "", 1},
      {"'--' ends the options",
       {e, "--", "--mode"},
       event_report,
       "xlate_fixture_explain: cannot read --mode: No such file or directory\n",
       2},
      {"an unknown option",
       {e, "--bogus"},
       "",
       "xlate_fixture_explain: unknown option '--bogus'\n" + try_help,
       2},
      {"a bad mode",
       {"--mode", "fast", e},
       "",
       "xlate_fixture_explain: --mode: 'fast' is not nocommit or full\n" + try_help,
       2},
      {"a mode without its value",
       {e, "--mode"},
       "",
       "xlate_fixture_explain: --mode needs a value (nocommit or full)\n" + try_help,
       2},
      {"a bad format",
       {"--format=xml"},
       "",
       "xlate_fixture_explain: --format: 'xml' is not text or json\n" + try_help,
       2},
      {"a file that is not there", {missing}, "", cannot_read, 2},
      // The system's own reason: Windows does not open a directory as a file.
      {"a directory",
       {"/"},
       "",
       std::string("xlate_fixture_explain: cannot read /: ") +
           (xft::runs_windows_program() ? "Permission denied\n" : "Is a directory\n"),
       2},
      // The status of several files does not depend on their order.
      {"all answered", {e, e}, event_report + event_report, "", 0},
      {"answered, then not", {"--no-excerpts", e, o}, event_report + other_report, "", 1},
      {"not, then answered", {"--no-excerpts", o, e}, other_report + event_report, "", 1},
      {"unreadable, then answered", {missing, e}, event_report, cannot_read, 2},
      {"answered, then unreadable", {e, missing}, event_report, cannot_read, 2},
      {"not answered, then unreadable",
       {"--no-excerpts", o, missing},
       other_report,
       cannot_read,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No mode is given in RunOptions, so only the arguments of each case choose it.
    const RunResult r = xft::run_fixture(RunOptions{.input = xft::kEvent + "\n", .args = c.args});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.status);
  }
}

TEST(ExplainerProgram, HelpAndVersion) {
  const RunResult help = xft::run_fixture(RunOptions{.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  // rfind from offset 0 tests that the help text begins with the usage line; the other phrases may
  // be anywhere in it.
  EXPECT_EQ(help.out.rfind("usage: xlate_fixture_explain [OPTION]... [FILE]...\n", 0), 0u);
  for (const char* what : {"--mode nocommit|full", "--only-unanswered", "--no-excerpts",
                           "--format text|json", "COLUMN counts bytes from 1", "Exit status: 0"})
    EXPECT_NE(help.out.find(what), std::string::npos) << what;
  const RunResult version = xft::run_fixture(RunOptions{.args = {"--version"}});
  // The version string is the compile-time macro pasted into the literal, so it must match the
  // build's definition.
  EXPECT_EQ(version.out, "xlate_fixture_explain " XLATE_FIXTURE_VERSION "\n");
  EXPECT_EQ(version.exit_code, 0);
}

// Output that cannot be written is an error, named, with status 2.
TEST(ExplainerProgram, FailedWrite) {
  // Standard output goes to a device whose writes fail with ENOSPC; the message carries the
  // system's text for that error.
  const RunResult r = xft::run_fixture(
      RunOptions{.input = xft::kEvent + "\n", .stdout_kind = xft::Stream::dev_full});
  EXPECT_EQ(r.err,
            "xlate_fixture_explain: cannot write to standard output: No space left on "
            "device\n");
  // A failed write gives status 2, as a read error does.
  EXPECT_EQ(r.exit_code, 2);
}

// The output as editors and CI read it. Their patterns, written down here:
//  - VS Code's $gcc problem matcher:
//      ^(.*?):(\d+):(\d*):?\s+(?:fatal\s+)?(warning|error):\s+(.*)$
//  - Emacs' compilation mode, the `gnu` entry of compilation-error-regexp-alist-alist (Emacs 29),
//    in ECMAScript form: a program name or -fanalyzer's indentation may come first; then the
//    file (1), line (2), columns or ranges (5 is the first column), and a type: warning (8),
//    info (9), anything else an error.
const std::regex kVsCodeGcc(R"(^(.*?):(\d+):(\d*):?\s+(?:fatal\s+)?(warning|error):\s+(.*)$)");
// Only its groups 1, 2, 5, 8 and 9 are read below; a match is searched for, not required over the
// whole line.
const std::regex kEmacsGnu(
    R"(^(?:[A-Za-z][-.A-Za-z0-9]+: ?|\s+\|)?([0-9]*[^0-9\n](?:[^\n :]| [^-/\n]|:[^ \n])*?): ?)"
    R"(([0-9]+)(?:-([0-9]+)(?:\.([0-9]+))?|[.:]([0-9]+)(?:-(?:([0-9]+)\.)?([0-9]+))?)?:)"
    R"((?: *(FutureWarning|RuntimeWarning|Warning|warning|W:)|)"
    R"( *([Ii]nfo(?:\b|rmationa?l?)|I:|\[ skipping .+ \]|instantiated from|required from|[Nn]ote)|)"
    R"( *[Ee]rror|[0-9]?(?:[^0-9\n]|$)|[0-9][0-9][0-9]))");

// The same log is read as both matchers would: for each report line the test says whether it is a
// diagnostic, of which kind, and at which place.
TEST(ExplainerProgram, ProblemMatchersReadTheDiagnostics) {
  const TempFile log(xft::kEvent + "\n{\"seq\":2,\"type\":\"Event\"}\n{\"a\":1,}\n" + xft::kEvent +
                     "\n{\"s\":\"caf\xE9\"}\n" + xft::kEvent + "\n");
  const std::string f = log.path();
  // A file rather than standard input, so every diagnostic starts with the file's path, which both
  // matchers must take as the file.
  const RunResult r = xft::run_fixture(RunOptions{.args = {f}});
  // Each line of the report and what the two should make of it: warning, error, note (Emacs
  // only: VS Code's matcher takes warnings and errors), or nothing (excerpts, the summary).
  const std::vector<std::pair<std::string, std::string>> want = {
      {f + ":1: note: answered with " + kFull + " command lines", "note 1"},
      {f + ":2:17: warning: the top-level \"type\" is \"Event\", not \"event\"", "warning 2:17"},
      {"    2 | {\"seq\":2,\"type\":\"Event\"}", ""},
      {"      |                 ^", ""},
      {f + ":2:17: note: only letter case differs: the fixture compares with \"event\" exactly",
       "note 2:17"},
      {f + ":3:7: warning: a trailing comma: JSON allows no ',' before the closing bracket",
       "warning 3:7"},
      {"    3 | {\"a\":1,}", ""},
      {"      |       ^", ""},
      {f + ":4: note: answered with " + kFull + " command lines", "note 4"},
      {f + ":5:10: error: a UTF-8 sequence cut short: 0xE9 begins a character of 3 bytes, but "
           "0x22 follows",
       "error 5:10"},
      {"    5 | {\"s\":\"caf\\xE9\"}", ""},
      {"      |          ^", ""},
      {f + ":5:10: note: the input looks like Latin-1 or Windows-1252, where 0xE9 is "
           "'\xC3\xA9'; the fixture reads UTF-8 only",
       "note 5:10"},
      {f + ":6: not read: line 6 (1 line)", "error 6"},
      {f + ": 6 lines: 2 answered, 2 ignored, the input ends at line 5 (bad UTF-8), 1 not read",
       ""},
  };
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), want.size()) << r.out;
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string& line = lines[i];
    const auto& [text, kind] = want[i];
    SCOPED_TRACE(line);
    // Exact text first: a matcher's verdict is checked only on the line this test expects.
    ASSERT_EQ(line, text);
    std::smatch vs, emacs;
    // regex_match must cover the whole line for VS Code, while Emacs' pattern only has to match at
    // the start, hence regex_search.
    const bool vs_match = std::regex_match(line, vs, kVsCodeGcc);
    const bool emacs_match = std::regex_search(line, emacs, kEmacsGnu);
    // "warning 2:17" splits into severity "warning", line "2" and column "17"; "note 1" has no
    // column; an empty kind leaves all three empty, as substr with npos from an empty string gives
    // "".
    const std::string severity = kind.substr(0, kind.find(' '));
    const std::string place = kind.empty() ? "" : kind.substr(kind.find(' ') + 1);
    const std::string line_number = place.substr(0, place.find(':'));
    const std::string column =
        place.find(':') == std::string::npos ? "" : place.substr(place.find(':') + 1);
    // VS Code: warnings and errors with their place; nothing else.
    const bool vs_wanted = (severity == "warning" || severity == "error") && !column.empty();
    ASSERT_EQ(vs_match, vs_wanted);
    if (vs_match) {
      EXPECT_EQ(vs[1], f);
      EXPECT_EQ(vs[2], line_number);
      EXPECT_EQ(vs[3], column);
      EXPECT_EQ(vs[4], severity);
    }
    // Emacs: every diagnostic, of its kind; excerpts and the summary not at all.
    ASSERT_EQ(emacs_match, !kind.empty());
    if (emacs_match) {
      EXPECT_EQ(emacs[1], f);
      EXPECT_EQ(emacs[2], line_number);
      EXPECT_EQ(emacs[5], column);
      // Group 8 is the warning alternative and group 9 the info or note one; neither matched means
      // Emacs treats the line as an error.
      EXPECT_EQ(emacs[8].matched ? "warning" : emacs[9].matched ? "note" : "error", severity);
    }
  }
}

}  // namespace
