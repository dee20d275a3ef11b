// The drop-in, xlate_fixture_watch, as a child: on standard output the fixture's bytes and exit
// status for the same input, however it is written; in its log the explainer's report of the
// bytes the fixture reads; the report of a line that gets no answer there before a host's
// timeout; a log nobody reads holding no answer up; its options. The drop-in and the explainer
// are those beside the program under test (XLATE_FIXTURE_PROGRAM), so that a leg that reruns
// the black-box tests checks its own build.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../resources/memory_checks.h"
#include "cases.h"
#include "child_process.h"
#include "protocol.h"
#ifdef XLATE_FIXTURE_WATCH_RANDOM
#include "generator.h"
#include "reference.h"
#endif

namespace {

using namespace std::chrono_literals;
using xft::RunOptions;
using xft::RunResult;

struct Programs {
  std::string fixture, watch, explainer;
};
Programs programs;

// The programs beside the one under test.
class WatchPrograms : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* program = std::getenv("XLATE_FIXTURE_PROGRAM");
    ASSERT_NE(program, nullptr) << "XLATE_FIXTURE_PROGRAM is not set: run the tests through ctest";
    const std::string path = program;
    const bool exe = path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
    const size_t slash = path.find_last_of('/');
    const std::string dir = path.substr(0, slash == std::string::npos ? 0 : slash + 1);
    const std::string suffix = exe ? ".exe" : "";
    programs = {path, dir + "xlate_fixture_watch" + suffix, dir + "xlate_fixture_explain" + suffix};
    for (const std::string* p : {&programs.watch, &programs.explainer})
      ASSERT_EQ(access(p->c_str(), X_OK), 0) << "no " << *p << " beside the program";
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WatchPrograms);

// The harness starts XLATE_FIXTURE_PROGRAM: pointed at each program in turn.
void use(const std::string& program) {
  setenv("XLATE_FIXTURE_PROGRAM", program.c_str(), 1);
}
RunResult run(const std::string& program, RunOptions options) {
  use(program);
  return xft::run_fixture(options);
}

// An environment variable for the children started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// The bytes of `input` that the fixture reads: all of it, or up to and including the byte at
// which it stops being UTF-8 (where the fixture's input ends). A character cut off by the end of
// input is read whole.
std::string read_by_fixture(std::string_view input) {
  size_t i = 0;
  while (i < input.size()) {
    const auto b = static_cast<unsigned char>(input[i]);
    unsigned more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      low = b == 0xE0 ? 0xA0 : 0x80;
      high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      low = b == 0xF0 ? 0x90 : 0x80;
      high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
      return std::string(input.substr(0, i + 1));
    }
    for (unsigned k = 1; k <= more; ++k) {
      if (i + k >= input.size()) return std::string(input);
      const auto c = static_cast<unsigned char>(input[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
        return std::string(input.substr(0, i + k + 1));
    }
    i += more + 1;
  }
  return std::string(input);
}

// The explainer's arguments for the report the drop-in writes with `watch_args`: by default
// only the lines without an answer.
std::vector<std::string> explainer_args(const std::vector<std::string>& watch_args) {
  std::vector<std::string> args;
  bool all = false;
  for (const std::string& a : watch_args) {
    if (a == "--all")
      all = true;
    else
      args.push_back(a);
  }
  if (!all) args.push_back("--only-unanswered");
  return args;
}

// What the drop-in's log must hold: the explainer's report of the bytes the fixture reads, but
// for the summary of an input that ended at bad UTF-8, which counts no lines after it (the
// drop-in stops reading there, as the fixture does).
std::string expected_log(const std::string& input, const std::optional<std::string>& mode,
                         const std::vector<std::string>& watch_args) {
  const RunResult r =
      run(programs.explainer,
          {.input = read_by_fixture(input), .mode = mode, .args = explainer_args(watch_args)});
  EXPECT_FALSE(r.timed_out);
  std::string log = r.out;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{" (bad UTF-8), 0 not read\n",
                                            " (bad UTF-8): nothing after it is read\n"},
        {",\"not_read\":0}}\n", ",\"not_read\":null}}\n"}}) {
    const size_t at = log.rfind(from);
    if (at != std::string::npos && at + from.size() == log.size() &&
        (from[0] == ' ' || log.find("\"input_ended_at\":null") == std::string::npos))
      log.replace(at, from.size(), to);
  }
  return log;
}

enum class Feed { whole, pieces, bytes };
const char* name_of(Feed feed) {
  return feed == Feed::whole ? "whole" : feed == Feed::pieces ? "in pieces" : "byte by byte";
}

// The drop-in on `input` written as `feed` says, with `args`.
RunResult run_watch(const std::string& input, const std::optional<std::string>& mode,
                    const std::vector<std::string>& args, Feed feed, std::mt19937_64& rng) {
  use(programs.watch);
  if (feed == Feed::whole) return xft::run_fixture({.input = input, .mode = mode, .args = args});
  xft::FixtureSession session(mode, args);
  std::uniform_int_distribution<size_t> piece(1, 9);
  for (size_t at = 0; at < input.size();) {
    const size_t n = std::min(feed == Feed::bytes ? 1 : piece(rng), input.size() - at);
    // It stops reading at a line of bad UTF-8, as the fixture does: then the rest finds no reader.
    if (!session.write(std::string_view(input).substr(at, n), 10s)) break;
    at += n;
  }
  return session.wait(20s);
}

// The drop-in against the fixture and the explainer on one input: the same output and status as
// the fixture's, the log the explainer's report.
void expect_as_fixture_and_explainer(const std::string& input,
                                     const std::optional<std::string>& mode,
                                     const std::vector<std::string>& args, Feed feed,
                                     const std::string& what, std::mt19937_64& rng) {
  SCOPED_TRACE(what + ", written " + name_of(feed) + ", mode " + mode.value_or("unset") +
               ", arguments:" + [&] {
                 std::string list;
                 for (const auto& a : args)
                   list += " " + a;
                 return list;
               }());
  const RunResult fixture = run(programs.fixture, {.input = input, .mode = mode});
  const RunResult watch = run_watch(input, mode, args, feed, rng);
  ASSERT_FALSE(watch.timed_out);
  EXPECT_EQ(watch.exit_code, fixture.exit_code);
  EXPECT_EQ(watch.out, fixture.out) << "input: " << xft::escaped(input.substr(0, 300));
  EXPECT_EQ(watch.err, expected_log(input, mode, args))
      << "input: " << xft::escaped(input.substr(0, 300));
}

// The report options, as a host's developer would pick them.
const std::vector<std::vector<std::string>> kOptionSets = {
    {}, {"--all"}, {"--format", "json", "--all"}, {"--format=json", "--no-excerpts"}};

// Every line of the case table: those that end the input each in a stream of its own.
TEST(Watch, CaseTableAsTheFixtureAndTheExplainer) {
  std::mt19937_64 rng(7);
  std::string lines;
  std::vector<const xft::LineCase*> enders;
  for (const xft::LineCase& c : xft::line_cases()) {
    if (c.verdict == xft::Verdict::invalid_utf8)
      enders.push_back(&c);
    else
      lines += c.line + (lines.size() % 3 == 0 ? "\r\n" : "\n");
  }
  for (size_t i = 0; i < kOptionSets.size(); ++i) {
    const std::optional<std::string> mode =
        i % 2 == 0 ? std::nullopt : std::optional<std::string>("nocommit");
    expect_as_fixture_and_explainer(lines, mode, kOptionSets[i], Feed::whole, "the case table",
                                    rng);
  }
  expect_as_fixture_and_explainer(lines, std::nullopt, {}, Feed::pieces, "the case table", rng);
  // Under an emulator each start is slow: a sample of the lines that end the input.
  const size_t step = xft::under_emulator() ? 6 : 1;
  for (size_t i = 0; i < enders.size(); i += step) {
    const std::string input = xft::kEvent + "\n" + enders[i]->line + "\n" + xft::kEvent + "\n";
    expect_as_fixture_and_explainer(input, std::nullopt, kOptionSets[i % kOptionSets.size()],
                                    i % 5 == 0 ? Feed::bytes : Feed::whole, enders[i]->name, rng);
  }
}

#ifdef XLATE_FIXTURE_WATCH_RANDOM
// Random streams, some ending at a line of bad UTF-8, in both modes, written whole, in pieces
// and byte by byte.
TEST(Watch, RandomStreamsAsTheFixtureAndTheExplainer) {
  const std::uint64_t seed = xft_ref::seed_from_env(2024);
  xft_ref::LineGenerator gen(seed);
  std::mt19937_64 rng(seed);
  const size_t streams = xft::under_emulator() ? 6 : 36;
  for (size_t i = 0; i < streams; ++i) {
    const std::string input = gen.stream(80, i % 4 == 0);
    const std::optional<std::string> mode =
        i % 2 == 0 ? std::nullopt : std::optional<std::string>("nocommit");
    const Feed feed = static_cast<Feed>(i / 2 % 3);
    expect_as_fixture_and_explainer(input, mode, kOptionSets[i % kOptionSets.size()], feed,
                                    "stream " + std::to_string(i) + " of seed " +
                                        std::to_string(seed) + " (XLATE_FIXTURE_SEED replays it)",
                                    rng);
    if (HasFailure()) return;
  }
}
#endif

// A host written as the README says (it waits for each answer with a timeout) finds the reason
// for an answer that does not come in the log while it still waits; a line of bad UTF-8 ends the
// session, and the log says why before the output ends.
TEST(Watch, AHostThatWaitsInVainReadsWhyBeforeItsTimeout) {
  const auto host_timeout = xft::under_emulator() ? 20s : 5s;
  use(programs.watch);
  xft::FixtureSession host;
  ASSERT_TRUE(host.write(xft::kEvent + "\n"));
  EXPECT_EQ(host.read_exactly(xft::kFullRun.size(), host_timeout), xft::kFullRun);

  ASSERT_TRUE(host.write("{\"type\":\"Event\",\"seq\":2}\n"));
  const auto asked = std::chrono::steady_clock::now();
  const auto why =
      host.read_until("only letter case differs: the fixture compares with \"event\" exactly\n",
                      host_timeout, true);
  ASSERT_TRUE(why) << "no reason in the log within the host's timeout";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, host_timeout);
  EXPECT_EQ(*why,
            "<stdin>:2:9: warning: the top-level \"type\" is \"Event\", not \"event\"\n"
            "    2 | {\"type\":\"Event\",\"seq\":2}\n"
            "      |         ^\n"
            "<stdin>:2:9: note: only letter case differs: the fixture compares with \"event\" "
            "exactly\n");
  EXPECT_EQ(host.read_available(100ms), "");

  // Windows tooling wrote Latin-1: the fixture's input ends there, with its reader still open.
  ASSERT_TRUE(host.write("{\"type\":\"event\",\"name\":\"caf\xE9\"}\n"));
  const auto ended = host.read_until("the fixture reads UTF-8 only\n", host_timeout, true);
  ASSERT_TRUE(ended) << "no reason in the log within the host's timeout";
  EXPECT_EQ(*ended,
            "<stdin>:3:28: error: a UTF-8 sequence cut short: 0xE9 begins a character of 3 "
            "bytes, but 0x22 follows\n"
            "    3 | {\"type\":\"event\",\"name\":\"caf\\xE9\"\n"
            "      |                            ^\n"
            "<stdin>:3:28: note: the input looks like Latin-1 or Windows-1252, where 0xE9 is "
            "'\xC3\xA9'; the fixture reads UTF-8 only\n");
  const RunResult end = host.wait(host_timeout, false);
  EXPECT_FALSE(end.timed_out) << "it did not end at the line of bad UTF-8";
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err,
            "<stdin>: 3 lines: 1 answered, 1 ignored, the input ends at line 3 (bad UTF-8): "
            "nothing after it is read\n");
}

// A host that takes the drop-in's standard error on a pipe it never reads: the report fills the
// pipe, and every answer still comes at once; at the end of input it ends soon after the fixture
// would.
TEST(Watch, ALogNobodyReadsHoldsNoAnswerUp) {
  xft::FdPair in = xft::make_pipe(), out = xft::make_pipe(), err = xft::make_pipe();
  use(programs.watch);
  const pid_t pid = xft::spawn_fixture({in.first.get(), out.second.get(), err.second.get()});
  in.first.reset();
  out.second.reset();
  std::string ignored;
  for (int i = 0; i < 200; ++i)
    ignored += "{\"type\":\"status\",\"seq\":" + std::to_string(i) + "}\n";
  const auto timeout = xft::under_emulator() ? 30s : 10s;
  // Some 7,000 reports: several times what the pipe and the drop-in's queue hold.
  for (int round = 0; round < 35; ++round)
    ASSERT_TRUE(xft::write_all(in.second.get(), ignored));
  ASSERT_TRUE(xft::write_all(in.second.get(), xft::kEvent + "\n"));
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (answer.size() < xft::kFullRun.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{out.first.get(), POLLIN, 100};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out.first.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(answer, xft::kFullRun) << "the answer did not come while the log was full";
  in.second.reset();
  const xft::ChildExit exit = xft::wait_child(pid, timeout);
  EXPECT_FALSE(exit.timed_out) << "it did not end at the end of input while the log was full";
  EXPECT_EQ(exit.exit_code, 0);
  char head[64] = {};
  EXPECT_GT(::read(err.first.get(), head, sizeof head - 1), 0);
  EXPECT_EQ(std::string(head).rfind("<stdin>:1:9: warning: the top-level \"type\" is", 0), 0u)
      << head;
}

// A line of any length in the same memory, as for the fixture and the explainer: a 64 MiB event
// line is answered, and the report of one without an answer is the explainer's.
TEST(Watch, LongLinesRunInConstantMemory) {
  const std::string reason = xft::preload_unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << reason << "; the resident size would not be the program's";
  use(programs.watch);
  const std::string block(1 << 20, 'a'), tail = "\"}\n";
  const std::string event = "{\"type\":\"event\",\"pad\":\"", other = "{\"type\":\"x\",\"pad\":\"";
  const auto small = xft::memory::run_streamed(event, block, block.size(), tail, true);
  const auto huge = xft::memory::run_streamed(event, block, size_t{64} << 20, tail, true);
  const auto ignored = xft::memory::run_streamed(other, block, size_t{64} << 20, tail, true);
  EXPECT_EQ(huge.out, xft::kFullRun);
  EXPECT_EQ(huge.err, "<stdin>: 1 line: 1 answered, 0 ignored\n");
  EXPECT_EQ(huge.exit.exit_code, 0);
  EXPECT_EQ(ignored.out, "");
  EXPECT_EQ(ignored.err, "<stdin>:1:" + std::to_string(other.size() + (size_t{64} << 20) + 2) +
                             ": warning: the top-level \"type\" is not the string \"event\"\n"
                             "<stdin>: 1 line: 0 answered, 1 ignored\n");
  ASSERT_GT(small.peak_kib, 0) << "no resident size from /proc";
  EXPECT_LT(huge.peak_kib - small.peak_kib, xft::memory::kAllowedGrowthKiB);
  EXPECT_LT(ignored.peak_kib - small.peak_kib, xft::memory::kAllowedGrowthKiB);
}

// A file of the test's own, removed at the end.
class TempPath {
 public:
  TempPath() {
    char name[] = "/tmp/xlate_watch_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::remove(name);
    path_ = name;
  }
  ~TempPath() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string contents() const {
    std::string text;
    if (std::FILE* f = std::fopen(path_.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

 private:
  std::string path_;
};

// Its options, from the command line and the environment: whatever they say, the answers are the
// fixture's and the status 0; what it cannot use is said in the log, and the default taken.
TEST(Watch, OptionsFromTheCommandLineAndTheEnvironment) {
  const std::string input = "{\"type\":1}\n" + xft::kEvent + "\n";
  const std::string warning =
      "<stdin>:1:9: warning: the top-level \"type\" is the number 1, not the string \"event\"\n";
  const std::string excerpt = "    1 | {\"type\":1}\n      |         ^\n";
  const std::string answered = "<stdin>:2: note: answered with 8 command lines\n";
  const std::string summary = "<stdin>: 2 lines: 1 answered, 1 ignored\n";
  const std::string json =
      "{\"file\":\"<stdin>\",\"line\":1,\"column\":9,\"verdict\":\"ignored\",\"reason\":\"type_"
      "not_event\",\"message\":\"the top-level \\\"type\\\" is the number 1, not the string "
      "\\\"event\\\"\",\"notes\":[]}\n"
      "{\"file\":\"<stdin>\",\"summary\":{\"lines\":2,\"answered\":1,\"ignored\":1,\"input_ended_"
      "at\":null,\"not_read\":0}}\n";
  const TempPath missing_dir;
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, std::string>> env;
    std::string log;
  };
  const std::vector<Row> rows = {
      {"no arguments", {}, {}, warning + excerpt + summary},
      {"answered lines too", {"--all"}, {}, warning + excerpt + answered + summary},
      {"JSON", {"--format=json"}, {}, json},
      {"no excerpts", {"--no-excerpts"}, {}, warning + summary},
      {"arguments the fixture would ignore",
       {"-v", "--peer-id", "7", "--", "--all"},
       {},
       "xlate_fixture_watch: note: ignored, as the fixture ignores its arguments: '-v', "
       "'--peer-id', '7', '--all'\n" +
           warning + excerpt + summary},
      {"a bad format",
       {"--format", "xml"},
       {},
       "xlate_fixture_watch: warning: --format: 'xml' is not text or json; the report is text\n" +
           warning + excerpt + summary},
      {"a value missing",
       {"--log"},
       {},
       "xlate_fixture_watch: warning: --log needs a value (a file name); it is left out\n" +
           warning + excerpt + summary},
      {"the environment", {}, {{"XLATE_FIXTURE_WATCH_FORMAT", "json"}}, json},
      {"the environment, all and no excerpts",
       {},
       {{"XLATE_FIXTURE_WATCH_ALL", "1"}, {"XLATE_FIXTURE_WATCH_EXCERPTS", "0"}},
       warning + answered + summary},
      {"the command line over the environment",
       {"--format", "text"},
       {{"XLATE_FIXTURE_WATCH_FORMAT", "json"}},
       warning + excerpt + summary},
      {"a bad format in the environment",
       {},
       {{"XLATE_FIXTURE_WATCH_FORMAT", "JSON"}},
       "xlate_fixture_watch: warning: XLATE_FIXTURE_WATCH_FORMAT: 'JSON' is not text or json; the "
       "report is text\n" +
           warning + excerpt + summary},
      {"a log that cannot be opened",
       {"--log", missing_dir.path() + "/log.txt"},
       {},
       "xlate_fixture_watch: warning: cannot open the log " + missing_dir.path() +
           "/log.txt: No such file or directory; the report goes to standard error\n" + warning +
           excerpt + summary},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<ScopedEnv> env;
    env.reserve(row.env.size());
    for (const auto& [name, value] : row.env)
      env.emplace_back(name, value);
    const RunResult r = run(programs.watch, {.input = input, .args = row.args});
    EXPECT_EQ(r.out, xft::kFullRun);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, row.log);
  }

  // A log file is appended to, by run after run; standard error stays empty.
  const TempPath log;
  {
    const RunResult r = run(programs.watch, {.input = input, .args = {"--log", log.path()}});
    EXPECT_EQ(r.out, xft::kFullRun);
    EXPECT_EQ(r.err, "");
  }
  {
    const ScopedEnv env("XLATE_FIXTURE_WATCH_LOG", log.path());
    const RunResult r =
        run(programs.watch, {.input = input, .mode = "nocommit", .args = {"--no-excerpts"}});
    EXPECT_EQ(r.out, xft::kShortRun);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(log.contents(), warning + excerpt + summary + warning + summary);

  const RunResult help = run(programs.watch, {.input = input, .args = {"--help"}});
  EXPECT_EQ(help.out.rfind("usage: xlate_fixture_watch [OPTION]...\n", 0), 0u) << help.out;
  EXPECT_EQ(help.exit_code, 0);
  const RunResult version = run(programs.watch, {.args = {"--version"}});
  EXPECT_EQ(version.out, "xlate_fixture_watch " XLATE_FIXTURE_VERSION "\n");
}

}  // namespace
