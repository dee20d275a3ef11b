// The program over real pipes: line framing, modes, arguments, long lines, interactive use and
// input that arrives in pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using xft::kEvent;

void expect_clean_exit(const xft::RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

struct FramingCase {
  const char* name;
  std::string input;
  size_t runs;
};

TEST(Framing, LineEndsAndEmptyLines) {
  const std::vector<FramingCase> cases = {
      {"empty input", "", 0},
      {"LF only", "\n", 0},
      {"LF", kEvent + "\n", 1},
      {"CR LF", kEvent + "\r\n", 1},
      {"two CRs before LF", kEvent + "\r\r\n", 1},
      {"CR alone ends no line", kEvent + "\r" + kEvent + "\n", 0},
      {"CR alone at the end of input", kEvent + "\r", 1},
      {"last line without LF", kEvent, 1},
      {"last line without LF after others", kEvent + "\n" + kEvent, 2},
      {"empty lines around", "\n\n\r\n" + kEvent + "\n\n\n", 1},
      {"several lines in one write", kEvent + "\n" + kEvent + "\r\n{}\n\n" + kEvent, 3},
      {"event split over two lines", "{\"type\":\n\"event\"}\n", 0},
      {"LF inside a string splits it", "{\"type\":\"event\",\"x\":\"a\nb\"}\n", 0},
      {"NUL line then event", std::string("\0\0\n", 3) + kEvent + "\n", 1},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    xft::RunResult r = xft::run_fixture({.input = c.input});
    EXPECT_EQ(r.out, xft::repeat(xft::kFullRun, c.runs));
    expect_clean_exit(r);
  }
}

TEST(Framing, LongLinesOfSeveralMiB) {
  const size_t kLong = 5u << 20;
  const std::string multibyte = "\xE6\x97\xA5\xF0\x9F\x98\x80\xC3\xA9";
  std::string wide_string;
  while (wide_string.size() < kLong)
    wide_string += multibyte;
  struct LongCase {
    const char* name;
    std::string input;
    size_t runs;
  };
  const std::vector<LongCase> cases = {
      {"event with a long ASCII member",
       xft::event_with("\"" + std::string(kLong, 'a') + "\"") + "\n" + kEvent + "\n", 2},
      {"event with a long multibyte member", xft::event_with("\"" + wide_string + "\"") + "\n", 1},
      {"long white space before the event", std::string(kLong, ' ') + kEvent + "\n", 1},
      {"long rejected line, then an event", "[" + std::string(kLong, '1') + "\n" + kEvent + "\n",
       1},
      {"long last line without LF", kEvent + std::string(kLong, '\t'), 1},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    xft::RunResult r = xft::run_fixture({.input = c.input, .timeout = 60s});
    EXPECT_EQ(r.out, xft::repeat(xft::kFullRun, c.runs));
    EXPECT_EQ(r.input_written, c.input.size());
    expect_clean_exit(r);
  }
}

TEST(Modes, OnlyExactNocommitShortensTheAnswer) {
  struct ModeCase {
    const char* name;
    std::optional<std::string> mode;
    const std::string& run;
  };
  const std::vector<ModeCase> cases = {
      {"unset", std::nullopt, xft::kFullRun},
      {"empty", "", xft::kFullRun},
      {"nocommit", "nocommit", xft::kShortRun},
      {"choreo", "choreo", xft::kFullRun},
      {"upper case", "NOCOMMIT", xft::kFullRun},
      {"leading space", " nocommit", xft::kFullRun},
      {"trailing space", "nocommit ", xft::kFullRun},
      {"prefix", "nocommi", xft::kFullRun},
      {"longer", "nocommitx", xft::kFullRun},
      {"300 characters starting with nocommit", "nocommit" + std::string(292, 'x'), xft::kFullRun},
      {"300 characters", std::string(300, 'n'), xft::kFullRun},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    xft::RunResult r = xft::run_fixture({.input = kEvent + "\n{}\n" + kEvent, .mode = c.mode});
    EXPECT_EQ(r.out, c.run + c.run);
    expect_clean_exit(r);
  }
}

TEST(Arguments, ChangeNothing) {
  const std::vector<std::vector<std::string>> arg_sets = {
      {"--help"}, {"-h", "--version"}, {"nocommit"}, {"--mode=nocommit", "x", ""}};
  const std::string input = kEvent + "\n[]\n" + kEvent + "\n";
  for (const auto& args : arg_sets) {
    SCOPED_TRACE(::testing::PrintToString(args));
    for (const std::optional<std::string>& mode : {std::optional<std::string>(), {"nocommit"}}) {
      xft::RunResult r = xft::run_fixture({.input = input, .mode = mode, .args = args});
      EXPECT_EQ(r.out, xft::repeat(mode ? xft::kShortRun : xft::kFullRun, 2));
      expect_clean_exit(r);
    }
  }
}

// The host waits for each answer before it writes the next line: the program must answer every
// line as soon as its LF arrives, not when more input or the end of input comes, and must answer
// every line of a write that holds several without waiting for another read.
TEST(Interactive, HundredEventsAnsweredOneByOne) {
  struct Step {
    std::vector<std::string> writes;
    size_t runs;
  };
  const std::vector<Step> steps = {
      {{kEvent + "\n"}, 1},
      {{kEvent + "\r\n"}, 1},
      {{kEvent, "\n"}, 1},
      {{kEvent + "\r", "\n"}, 1},
      {{kEvent + "\n" + kEvent + "\n"}, 2},
      {{"{}\n" + kEvent + "\n\n"}, 1},
  };
  for (const std::optional<std::string>& mode : {std::optional<std::string>(), {"nocommit"}}) {
    SCOPED_TRACE(mode.value_or("(unset)"));
    const std::string& run = mode ? xft::kShortRun : xft::kFullRun;
    xft::FixtureSession session(mode);
    for (int i = 0; i < 100; ++i) {
      SCOPED_TRACE("round " + std::to_string(i));
      const Step& step = steps[i % steps.size()];
      for (const std::string& bytes : step.writes)
        ASSERT_TRUE(session.write(bytes));
      std::optional<std::string> answer = session.read_exactly(run.size() * step.runs, 10s);
      ASSERT_TRUE(answer.has_value()) << "no whole answer within 10 s";
      ASSERT_EQ(*answer, xft::repeat(run, step.runs));
    }
    xft::RunResult r = session.wait(10s);
    EXPECT_EQ(r.out, "");
    expect_clean_exit(r);
  }
}

TEST(Interactive, LineWithoutLfWaitsForTheEndOfInput) {
  xft::FixtureSession session;
  ASSERT_TRUE(session.write(kEvent));
  EXPECT_EQ(session.read_available(300ms), "");
  session.close_stdin();
  ASSERT_EQ(session.read_exactly(xft::kFullRun.size(), 10s), xft::kFullRun);
  xft::RunResult r = session.wait(10s);
  EXPECT_EQ(r.out, "");
  expect_clean_exit(r);
}

// A line that is not UTF-8 ends the input there: the program exits without waiting for the end
// of its stdin, which the host keeps open.
TEST(Interactive, InvalidLineEndsTheRunWhileStdinStaysOpen) {
  xft::FixtureSession session;
  ASSERT_TRUE(session.write(kEvent + "\n"));
  ASSERT_EQ(session.read_exactly(xft::kFullRun.size(), 10s), xft::kFullRun);
  session.write(xft::event_with("\"\xED\xA0\x80\"") + "\n" + kEvent + "\n", 2s);
  xft::RunResult r = session.wait(10s, /*close_stdin_first=*/false);
  EXPECT_EQ(r.out, "");
  expect_clean_exit(r);
}

// Every line of the case tables that does not end the input, as one stream: lines of many
// lengths, so they also straddle the program's own read buffer at many offsets. Lines longer than
// `max_line` are left out.
std::string mixed_stream(size_t* events, size_t max_line = SIZE_MAX) {
  std::string stream;
  *events = 0;
  for (const auto* table : {&xft::line_cases(), &xft::alignment_cases()}) {
    for (const xft::LineCase& c : *table) {
      if (c.verdict == xft::Verdict::invalid_utf8 || c.line.size() > max_line) continue;
      stream += c.line + (c.line.size() % 2 ? "\r\n" : "\n");
      *events += c.verdict == xft::Verdict::event;
    }
  }
  return stream;
}

xft::RunResult run_in_chunks(const std::string& input, size_t chunk,
                             std::chrono::microseconds pause) {
  xft::FixtureSession session;
  for (size_t at = 0; at < input.size(); at += chunk) {
    if (!session.write(std::string_view(input).substr(at, chunk))) break;
    if (pause.count()) std::this_thread::sleep_for(pause);
  }
  return session.wait(60s);
}

// Chunks of a few bytes split every line at every point, a write each; the tables' twenty lines
// of 64 KiB and more (long numbers) would make nine tenths of those writes, all inside runs of
// digits, so they go in the larger chunks only, where they straddle the program's reads.
TEST(SplitInput, ChunkedWritesGiveTheOutputOfOneWrite) {
  for (const size_t max_line : {size_t{16384}, SIZE_MAX}) {
    size_t events = 0;
    const std::string stream = mixed_stream(&events, max_line);
    const xft::RunResult whole = xft::run_fixture({.input = stream});
    ASSERT_EQ(whole.out, xft::repeat(xft::kFullRun, events));
    expect_clean_exit(whole);
    const auto chunks =
        max_line == SIZE_MAX ? std::vector<size_t>{64, 4096} : std::vector<size_t>{1, 2, 3, 7};
    for (size_t chunk : chunks) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      xft::RunResult r = run_in_chunks(stream, chunk, 0us);
      EXPECT_EQ(r.out, whole.out);
      expect_clean_exit(r);
    }
  }
}

// Pauses make each byte arrive in a read of its own, so every multi-byte unit straddles reads.
TEST(SplitInput, ByteByByteWithPauses) {
  const std::string stream =
      "\xE3\x80\x80" + kEvent + "\xC2\xA0\r\n" +
      R"({"a":[1,-2.5e-3,{"b":null}],"\u0074ype":"\u0065vent","c":"\uD834\uDD1E\u00e9"})" + "\n" +
      R"({"type":"event","x":"日本語 😀","n":1E400})" + "\n" +
      "\t{\"type\" : \"event\" ,\"d\":" + xft::nested_mixed(20) + "}\xE2\x80\xAF\n" +
      R"({"type":"event","s":"\"\\\/\b\f\n\r\t","e":0e99999999,"t":[true,false,null]})" + "\n" +
      R"({"type":"Event"})" + "\n" + kEvent;
  const size_t events = 5;
  const xft::RunResult whole = xft::run_fixture({.input = stream});
  ASSERT_EQ(whole.out, xft::repeat(xft::kFullRun, events));
  xft::RunResult r = run_in_chunks(stream, 1, 1ms);
  EXPECT_EQ(r.out, whole.out);
  expect_clean_exit(r);
}

}  // namespace
