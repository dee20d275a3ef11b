// The fast paths against the core. Built with XLATE_FIXTURE_CHECK_FAST_PATHS: every fast path
// taken anywhere in these tests is also checked step by step against the core, and a mismatch
// ends the test binary with a message naming the path. On top of that, these tests compare the
// verdicts of the core-only scanner with those of every level of fast paths (the plain ones, the
// 16-byte vectors of the build, SSE2 or NEON, then AVX2 and AVX2 with PEXT, and on x86-64 NEON
// too, through SIMDe) on inputs made to reach each path, show that each path takes bytes where it
// should, and hold every form of the masks to the rules they come from. The levels run are those
// the operating system says the processor has, not those the program detects (processor.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cases.h"
#include "processor.h"
#include "program.h"

#ifndef XLATE_FIXTURE_CHECK_FAST_PATHS
#error "these tests need the fast-path checks: build with XLATE_FIXTURE_CHECK_FAST_PATHS"
#endif

namespace fast_paths_tests {

using namespace xlate_fixture;
using namespace xlate_fixture::fast;
using namespace xlate_fixture_tests;

const bool kBuildHasNeon = std::string_view(V16::kName) == "neon";
const bool kBuildHasVectors = V16::kLanes > 1;

// One way of scanning: a kind of scanner and, for the vector one, its cap on wide blocks.
struct Level {
  const char* name;
  Paths paths;
  Wide wide;
};
constexpr Level kCore{"core", Paths::core, Wide::none};
// The portable paths; the vector ones at every level of wide blocks the build has (kWideLevels),
// the first of them the 16-byte vectors alone ("sse2", "neon", or "plain" without vectors); and
// NEON beside SSE2, where the build has it.
constexpr auto kFastLevels = [] {
  std::array<Level, kWideLevels.size() + 2> levels{};
  size_t n = 0;
  levels[n++] = {"portable", Paths::portable, Wide::none};
  for (const Wide wide : kWideLevels)
    levels[n++] = {has_wide_blocks(wide) ? wide_name(wide) : V16::kName, Paths::vector, wide};
  levels[n++] = {"neon", Paths::neon, Wide::none};
  return levels;
}();

// A level above what the processor has would only repeat the one below it. What it has, the
// operating system says where it can: a level that the program's detection missed still runs
// (and fails, as it takes the paths of the level below).
bool runs_here(const Level& level) {
  switch (level.paths) {
    case Paths::vector:
      return is_within(level.wide, wide_the_processor_has());
    case Paths::neon:
      return kHasNeonBeside;
    default:
      return true;
  }
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// What a scanner made of a stream: a verdict per line ('E' event, 'o' other), and 'X' where the
// input ended at a line that is not UTF-8.
struct Outcome {
  std::string verdicts;
  PathCounts counts;
};

// Feeds `stream` to one scanner in pieces ending at `cuts`, each piece in a buffer of its own
// and of its exact size; with `finish`, the unfinished last line's verdict is added.
template <Paths kPaths>
Outcome scan_stream(std::string_view stream, const std::vector<size_t>& cuts, Wide wide,
                    bool finish) {
  auto scanner = scanner_at<kPaths>(wide);
  Outcome out;
  size_t start = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t stop = i < cuts.size() ? cuts[i] : stream.size();
    const std::vector<unsigned char> piece(stream.begin() + static_cast<ptrdiff_t>(start),
                                           stream.begin() + static_cast<ptrdiff_t>(stop));
    start = stop;
    const unsigned char* p = piece.data();
    const unsigned char* const end = p + piece.size();
    while (p != end) {
      const ScanResult r = scanner.scan(p, end);
      if (r.stop == ScanStop::invalid_utf8) {
        out.verdicts += 'X';
        out.counts = path_counts(scanner);
        return out;
      }
      if (r.stop == ScanStop::need_more) break;
      out.verdicts += r.event() ? 'E' : 'o';
      p = r.next;
    }
  }
  if (finish) {
    const LineVerdict v = scanner.finish();
    out.verdicts += v == LineVerdict::event ? 'E' : v == LineVerdict::other ? 'o' : 'X';
  }
  out.counts = path_counts(scanner);
  return out;
}

Outcome scan_at(const Level& level, std::string_view stream, const std::vector<size_t>& cuts = {},
                bool finish = false) {
  switch (level.paths) {
    case Paths::core:
      return scan_stream<Paths::core>(stream, cuts, level.wide, finish);
    case Paths::portable:
      return scan_stream<Paths::portable>(stream, cuts, level.wide, finish);
    case Paths::neon:
      return scan_stream<Paths::neon>(stream, cuts, level.wide, finish);
    case Paths::vector:
      break;
  }
  return scan_stream<Paths::vector>(stream, cuts, level.wide, finish);
}

std::vector<size_t> even_cuts(size_t size, size_t piece) {
  std::vector<size_t> cuts;
  for (size_t at = piece; at < size; at += piece)
    cuts.push_back(at);
  return cuts;
}

std::vector<size_t> random_cuts(size_t size, std::mt19937_64& rng) {
  std::vector<size_t> cuts;
  for (size_t at = 1 + rng() % 9; at < size; at += 1 + rng() % 40)
    cuts.push_back(at);
  return cuts;
}

std::string shown(std::string_view line) {
  const std::string text(line.substr(0, 120));
  return ::testing::PrintToString(line.size() > 120 ? text + "..." : text);
}

char expected_letter(xft::Verdict v) {
  return v == xft::Verdict::event ? 'E' : v == xft::Verdict::other ? 'o' : 'X';
}

// Every line of the shared table, and every alignment case: the core gives the expected
// verdict, and every level of fast paths gives the core's, whole and in pieces, ended by an LF
// and by the end of input.
TEST(CoreAgainstFast, EveryTableLine) {
  std::vector<xft::LineCase> cases = xft::line_cases();
  const auto& more = xft::alignment_cases();
  cases.insert(cases.end(), more.begin(), more.end());
  std::mt19937_64 rng(13);
  for (const xft::LineCase& c : cases) {
    SCOPED_TRACE(c.name + " | " + shown(c.line));
    const std::string with_lf = c.line + "\n";
    const std::string want(1, expected_letter(c.verdict));
    ASSERT_EQ(scan_at(kCore, with_lf).verdicts, want);
    ASSERT_EQ(scan_at(kCore, c.line, {}, true).verdicts, want);
    const std::vector<size_t> cuts = random_cuts(with_lf.size(), rng);
    for (const Level& level : kFastLevels) {
      if (!runs_here(level)) continue;
      SCOPED_TRACE(level.name);
      EXPECT_EQ(scan_at(level, with_lf).verdicts, want);
      EXPECT_EQ(scan_at(level, c.line, {}, true).verdicts, want);
      EXPECT_EQ(scan_at(level, with_lf, cuts).verdicts, want);
      EXPECT_EQ(scan_at(level, with_lf, even_cuts(with_lf.size(), 7)).verdicts, want);
    }
  }
}

// The whole table as one stream through one scanner of each level, in pieces that hold many
// lines and cut others anywhere: what a line leaves behind must not reach the next.
TEST(CoreAgainstFast, TableAsOneStream) {
  std::string stream;
  for (const xft::LineCase& c : xft::line_cases())
    if (c.verdict != xft::Verdict::invalid_utf8) stream += c.line + "\n";
  const std::string core = scan_at(kCore, stream).verdicts;
  for (const Level& level : kFastLevels) {
    if (!runs_here(level)) continue;
    SCOPED_TRACE(level.name);
    for (size_t piece : {size_t{61}, size_t{4096}, stream.size()})
      EXPECT_EQ(scan_at(level, stream, even_cuts(stream.size(), piece)).verdicts, core);
  }
}

// Mantissas around the border: the largest double's digits, and the digits of the midpoint
// between it and 2^1024 cut after a digit of every region, the last one lowered, kept and
// raised, up to the whole midpoint and one digit past it.
std::vector<std::string> mantissas_around_the_border() {
  std::vector<std::string> mantissas;
  for (const char* last : {"156", "157", "1570", "15700000000000000001", "158", "159", "16"})
    mantissas.push_back("1797693134862315" + std::string(last));
  const std::string midpoint = xft::double_border_midpoint();
  for (const size_t kept : {17, 18, 19, 43, 100, 308, 309}) {
    const std::string cut = midpoint.substr(0, kept);
    for (const int change : {-1, 0, 1}) {
      std::string m = cut;
      if (m.back() + change < '0' || m.back() + change > '9') continue;
      m.back() = static_cast<char>(m.back() + change);
      mantissas.push_back(m);
    }
  }
  mantissas.push_back(midpoint + "1");
  return mantissas;
}

// Numbers around the border written every way the rule must see through (long mantissas,
// leading zeros, long exponents with leading zeros, fractions), at offsets of a 64-byte block:
// every level against the core, and the core against strtod, which rounds correctly (glibc's,
// under the default rounding), so a number is in range exactly where strtod stays finite.
TEST(CoreAgainstFast, NumbersAroundTheBorder) {
  std::vector<std::string> numbers;
  for (const std::string& mantissa : mantissas_around_the_border()) {
    const int64_t size = static_cast<int64_t>(mantissa.size());
    for (int64_t point = 1; point <= 3; ++point) {
      const std::string m = mantissa.substr(0, point) + "." + mantissa.substr(point);
      for (const int64_t position : {306, 307, 308, 309, 310})
        numbers.push_back(m + "e" + std::to_string(position - point));
    }
    for (const int64_t digits : {308, 309, 310}) {
      if (digits >= size) numbers.push_back(mantissa + std::string(digits - size, '0'));
    }
    numbers.push_back("0.000" + mantissa + "e312");
    numbers.push_back("0.000" + mantissa + "E+00000000000000000000312");
    numbers.push_back(mantissa + "e0000" + std::to_string(309 - size));
  }
  for (const char* n : {"1e308", "9e308", "10e307", "0.1e310", "0e999999999999999999999",
                        "0.000e400", "1e-400", "1e400", "1E+308", "1.0e309", "99e307",
                        "100000000000000000000e288", "0.0000000000000000001e327", "-1e309",
                        "-1.7976931348623157e308", "123456789012345678901234567890e280"})
    numbers.push_back(n);
  for (const std::string& number : numbers) {
    for (const char* sign : {"", "-"}) {
      if (*sign != '\0' && number[0] == '-') continue;
      const std::string n = std::string(sign) + number;
      const std::string by_strtod = std::isinf(std::strtod(n.c_str(), nullptr)) ? "o" : "E";
      for (size_t offset = 0; offset < 64; offset += 7) {
        const std::string line = R"({"type":"event","p":")" + std::string(offset, 'p') +
                                 R"(","x":[)" + n + "," + n + "," + n + "," + n + ",1]}\n";
        SCOPED_TRACE(shown(line));
        const std::string want = scan_at(kCore, line).verdicts;
        EXPECT_EQ(want, by_strtod) << "the core against strtod on " << n;
        for (const Level& level : kFastLevels) {
          if (runs_here(level)) {
            EXPECT_EQ(scan_at(level, line).verdicts, want) << level.name;
          }
        }
      }
    }
  }
}

// Every number of the table at every place of the blocks that lists of numbers are checked
// in, with and without a minus sign, in an array of the object and deep in a line (where the
// descent's blocks check them): every level against the core, the core against the table.
TEST(CoreAgainstFast, NumbersAtEveryPlaceOfABlock) {
  for (const xft::NumberCase& number : xft::number_cases()) {
    if (number.text.size() > 48) continue;  // no block holds it whole
    for (const char* sign : {"", "-"}) {
      if (*sign != '\0' && number.text[0] == '-') continue;
      const std::string n = sign + number.text;
      std::string stream;
      for (size_t at = 0; at <= 66; at += at == 0 ? 2 : 1)
        for (const size_t depth : {1, 9})
          stream += xft::in_number_list(n, at, depth) + "\n";
      SCOPED_TRACE(n);
      const std::string want = scan_at(kCore, stream).verdicts;
      EXPECT_EQ(want, std::string(want.size(), expected_letter(number.verdict)));
      for (const Level& level : kFastLevels) {
        if (runs_here(level)) {
          EXPECT_EQ(scan_at(level, stream).verdicts, want) << level.name;
        }
      }
    }
  }
}

// Non-ASCII text with characters of every length straddling every position of a wide block,
// and broken ones among them: the vector UTF-8 check against the core.
TEST(CoreAgainstFast, NonAsciiTextAtEveryOffset) {
  const char* const kRuns[] = {"\xF0\x9F\x98\x80", "\xE4\xB8\xAD", "\xC3\xA9",
                               "\xF0\x9F\x98",     "\xED\xA0\x80", "\xC3\xA9\\n"};
  for (const char* run : kRuns) {
    for (size_t k = 0; k < 40; ++k) {
      std::string text = "\xC3\xA9" + std::string(k, 'a');
      for (int i = 0; i < 12; ++i)
        text += run;
      const std::string line = R"({"type":"event","a":")" + text + "\"}\n";
      SCOPED_TRACE(shown(line));
      const std::string want = scan_at(kCore, line).verdicts;
      for (const Level& level : kFastLevels) {
        if (runs_here(level)) {
          EXPECT_EQ(scan_at(level, line).verdicts, want) << level.name;
        }
      }
    }
  }
}

// A small random JSON value with some faults planted, to reach the descent deep in a line.
class DeepValues {
 public:
  explicit DeepValues(uint64_t seed) : rng_(seed) {}
  std::string line() {
    std::string text = R"({"type":"event","d":[[[)";
    value(text, 3);
    text += "]]]}";
    for (int faults = static_cast<int>(rng_() % 4) - 1; faults > 0; --faults) {
      static const std::string kBytes = "{}[]:,\" 09-+.eEtfnlx\\\t\xC3";
      const size_t at = 20 + rng_() % (text.size() - 20);
      const char b = kBytes[rng_() % kBytes.size()];
      if (rng_() % 2)
        text[at] = b;
      else
        text.insert(text.begin() + static_cast<ptrdiff_t>(at), b);
    }
    return text + "\n";
  }

 private:
  void value(std::string& text, int depth) {
    static const char* const kScalars[] = {
        "1",     "-20",  "3.25", "4e5",          "-0.5E-3", "0",     "true",
        "false", "null", "\"\"", "\"a,b:[c]{\"", "\"x\"",   "1e308", "\"word\""};
    const unsigned pick = depth >= 120 || text.size() > 2000 ? 9 : rng_() % 10;
    if (pick < 4) {
      const bool object = pick < 2;
      text += object ? '{' : '[';
      const int count = static_cast<int>(rng_() % 6);
      for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        if (object) text += "\"k" + std::to_string(rng_() % 3) + "\":";
        value(text, depth + 1);
      }
      text += object ? '}' : ']';
    } else {
      text += kScalars[rng_() % std::size(kScalars)];
    }
  }
  std::mt19937_64 rng_;
};

// Random deep lines, mostly well-formed, some with a fault: the blocks of the descent (64 bytes
// at a time, from masks, where the processor has PEXT) against the core, byte for byte.
TEST(CoreAgainstFast, RandomDescentBlocks) {
  DeepValues gen(2026);
  size_t lines = 0;
  uint64_t descent_bytes[std::size(kFastLevels)] = {};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; ++i) {
    const std::string line = gen.line();
    if (line.size() < 100) continue;
    ++lines;
    SCOPED_TRACE(shown(line));
    const std::string want = scan_at(kCore, line).verdicts;
    for (size_t l = 0; l < std::size(kFastLevels); ++l) {
      const Level& level = kFastLevels[l];
      if (!runs_here(level)) continue;
      const Outcome whole = scan_at(level, line);
      EXPECT_EQ(whole.verdicts, want) << level.name;
      descent_bytes[l] += whole.counts[FastPath::descent_pext];
      EXPECT_EQ(scan_at(level, line, random_cuts(line.size(), rng)).verdicts, want) << level.name;
    }
  }
  EXPECT_GT(lines, 1000u);
  for (size_t l = 0; l < std::size(kFastLevels); ++l) {
    if (runs_here(kFastLevels[l]) && has_descent(kFastLevels[l].wide)) {
      EXPECT_GT(descent_bytes[l], 10000u) << kFastLevels[l].name << ": the descent took little";
    }
  }
}

// Containers of random kinds nested to a random depth, closed by a run of brackets that pairs
// up, or has one of a wrong kind, or closes one too many: the runs checked 16 at a time against
// the stack, against the core.
TEST(CoreAgainstFast, RandomClosingRuns) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 4000; ++i) {
    const unsigned depth =
        4 + static_cast<unsigned>(rng() % (xft::kMaxDepth - 3));  // below the top level
    std::string open, close;
    for (unsigned d = 0; d < depth; ++d) {
      const bool object = rng() % 2;
      open += object ? R"({"k":)" : "[";
      close.insert(close.begin(), object ? '}' : ']');
    }
    const unsigned mode = static_cast<unsigned>(rng() % 3);
    if (mode == 1) {
      const size_t at = rng() % close.size();
      close[at] = close[at] == '}' ? ']' : '}';
    } else if (mode == 2) {
      close.insert(rng() % (close.size() + 1), 1, rng() % 2 ? '}' : ']');
    }
    const std::string line = R"({"type":"event","d":)" + open + "0" + close + "}\n";
    SCOPED_TRACE(shown(line));
    const std::string want = scan_at(kCore, line).verdicts;
    for (const Level& level : kFastLevels) {
      if (runs_here(level)) {
        EXPECT_EQ(scan_at(level, line).verdicts, want) << level.name;
      }
    }
  }
}

// Each fast path takes bytes on an input made for it, at every level that has it, and no level
// takes a path of another: a path that silently stopped taking bytes would pass every test of
// equality above.
TEST(FastPaths, EachPathTakesBytesWhereItShould) {
  const std::string long_ascii(80, 'a');
  std::string long_text;
  for (int i = 0; i < 12; ++i)
    long_text += "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 ";
  std::string numbers = "[";
  for (int i = 0; i < 60; ++i)
    numbers += std::to_string(i * 37) + (i % 3 ? ".5," : ",");
  numbers += "0]";
  // Deep, and long runs of structure without a closing bracket, where a block takes much.
  std::string deep = "[[[[[";
  for (int i = 0; i < 20; ++i)
    deep += R"({"name":"value","n":-3.5e2,"list":[true,null,false,1,)";
  deep += "0";
  for (int i = 0; i < 20; ++i)
    deep += "]}";
  deep += "]]]]]";
  struct Input {
    FastPath path;
    std::string line;
  };
  const std::vector<Input> inputs = {
      {FastPath::values, R"({"type":"event","a":1,"b":"c"})"},
      {FastPath::container, R"({"a":[{"b":[1]}],"type":"event"})"},
      {FastPath::literal, R"({"a":[true,false,null],"type":"event"})"},
      {FastPath::short_string, R"({"type":"event"})"},
      {FastPath::string_body, R"({"a":")" + long_ascii + R"(","type":"event"})"},
      {FastPath::ascii, R"({"a":")" + long_ascii + R"(","type":"event"})"},
      {FastPath::wide_text, R"({"a":")" + long_text + R"(","type":"event"})"},
      {FastPath::chars, "{\"a\":\"\xC3\xA9\"}"},
      {FastPath::escapes, R"({"a":"x\ny\u0041\ud83d\ude00 and a few words more","type":"event"})"},
      {FastPath::numbers, R"({"a":12,"type":"event"})"},
      {FastPath::number_short, R"({"a":-12.5e3,"type":"event"})"},
      {FastPath::number_long, R"({"a":1234567890123456789012345678901234567890,"type":"event"})"},
      {FastPath::number_list, R"({"type":"event","a":)" + numbers + "}"},
      {FastPath::after_value, R"({"a":1,"b":2,"type":"event"})"},
      {FastPath::pop_run16, R"({"type":"event","a":[[[[[{"b":[1]}]]]]],"c":"padding for 16"})"},
      {FastPath::descent_pext, R"({"type":"event","d":)" + deep + "}"},
      {FastPath::settled, "[" + long_ascii + "]"},
  };
  // Which level takes which of the paths that not every level has.
  const auto level_has = [](const Level& level, FastPath path) {
    const bool neon = level.paths == Paths::neon || (level.paths == Paths::vector && kBuildHasNeon);
    const bool vector = level.paths == Paths::vector || neon;
    switch (path) {
      case FastPath::wide_text:  // vectors that look bytes up in tables
        return neon || (vector && has_wide_text(level.wide));
      case FastPath::number_short:  // masks of 16 bytes
      case FastPath::number_list:
      case FastPath::pop_run16:
        return vector && kBuildHasVectors;
      case FastPath::descent_pext:
        return vector && has_descent(level.wide);
      default:
        return true;
    }
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(std::string(fast_path_name(input.path)) + " | " + shown(input.line));
    const std::string line = input.line + "\n";
    const Outcome core = scan_at(kCore, line);
    for (size_t i = 0; i < static_cast<size_t>(FastPath::kCount); ++i)
      EXPECT_EQ(core.counts.bytes[i], 0u) << "the core took a fast path";
    for (const Level& level : kFastLevels) {
      if (!runs_here(level)) continue;
      SCOPED_TRACE(level.name);
      const Outcome fast = scan_at(level, line);
      EXPECT_EQ(fast.verdicts, core.verdicts);
      if (level_has(level, input.path)) {
        EXPECT_GT(fast.counts[input.path], 0u) << "fast path " << fast_path_name(input.path)
                                               << " (level " << level.name << ") took nothing";
      }
      for (size_t i = 0; i < static_cast<size_t>(FastPath::kCount); ++i) {
        const auto other = static_cast<FastPath>(i);
        if (!level_has(level, other)) {
          EXPECT_EQ(fast.counts[other], 0u) << "fast path " << fast_path_name(other)
                                            << " is not this level's (" << level.name << ")";
        }
      }
    }
  }
}

// The program's choice of blocks against what the operating system says the processor has: a
// detection that answered wrongly would leave a level out of the program and of the tests
// alike, and nothing would fail.
TEST(Processor, DetectionAgreesWithTheOperatingSystem) {
#ifdef XLATE_FIXTURE_TESTS_CPUINFO
  ASSERT_TRUE(cpu_facts()) << "/proc/cpuinfo names no vendor, family or flags";
  EXPECT_STREQ(wide_name(processor_wide()), wide_name(wide_from(*cpu_facts())))
      << "the program's detection against /proc/cpuinfo (" << describe(*cpu_facts()) << ")";
#else
  GTEST_SKIP() << "no witness of the processor's features here but the program's own detection";
#endif
}

// A scanner asked for a level the processor has takes that level's form, and on x86-64 the
// NEON form stands beside SSE2: a level left out would pass every comparison with the core.
TEST(Processor, EveryLevelItHasRuns) {
#if defined(XLATE_FIXTURE_SSE2) && (defined(__GNUC__) || defined(__clang__))
  EXPECT_TRUE(kHasNeonBeside) << "no NEON form beside SSE2: the tests are built without "
                                 "XLATE_FIXTURE_SIMDE_NEON (SIMDe, Debian libsimde-dev)";
#endif
  for (const Level& level : kFastLevels) {
    if (!runs_here(level) || level.paths == Paths::portable) continue;
    EXPECT_STREQ(level.paths == Paths::neon ? fast_paths_at<Paths::neon>(level.wide).level_name()
                                            : fast_paths_at<Paths::vector>(level.wide).level_name(),
                 level.name);
  }
}

// Text as the fast paths take it: only whole well-formed characters (and, in strings,
// well-formed escapes), never a byte that stops a run, on random text full of edge cases, at
// every level of vectors.
enum class Stops { string, line };

// The length of a well-formed escape at p, with the low partner of a high surrogate, or 0.
size_t escape_length(const unsigned char* p, const unsigned char* q) {
  if (q - p < 2 || p[0] != '\\') return 0;
  if (std::string_view(R"("\/bfnrt)").find(static_cast<char>(p[1])) != std::string_view::npos)
    return 2;
  const auto unit = [&](const unsigned char* at) -> long {
    if (q - at < 6 || at[0] != '\\' || at[1] != 'u') return -1;
    const std::string hex(at + 2, at + 6);
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
    return std::stol(hex, nullptr, 16);
  };
  const long first = unit(p);
  if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return 0;
  if (first < 0xD800 || first > 0xDBFF) return 6;
  const long second = unit(p + 6);
  return second >= 0xDC00 && second <= 0xDFFF ? 12 : 0;
}

// True when [p, q) is well-formed UTF-8 that ends on a character boundary and holds no byte
// that stops a run of the given kind.
bool is_skippable(const unsigned char* p, const unsigned char* q, Stops stops) {
  uint8_t state = utf8::kAccept;
  for (; p < q; ++p) {
    if (stops == Stops::string && state == utf8::kAccept) {
      if (const size_t length = escape_length(p, q); length > 0) {
        p += length - 1;
        continue;
      }
    }
    if (state == utf8::kAccept) {
      if (stops == Stops::string && (*p < 0x20 || *p == '"' || *p == '\\')) return false;
      if (stops == Stops::line && *p == '\n') return false;
    }
    state = utf8::step(state, *p);
    if (state == utf8::kReject) return false;
  }
  return state == utf8::kAccept;
}

const char* const kCharacters[] = {
    "a", " ", "~", "\x7f", "\xc2\x80", "\xdf\xbf", "\xc3\xa9", "\xe0\xa0\x80", "\xe4\xb8\xad",
    "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80",
    "\xf4\x8f\xbf\xbf",
    // well-formed escapes may be skipped in a string
    "\\n", "\\\\", "\\\"", "\\u0041", "\\uFFFF", "\\ud83d\\ude00", "\\uD800\\uDFFF",
    // and these may not
    "\\ud83d", "\\ude00", "\\ud83d\\u0041", "\\u00g1", "\\x"};
const unsigned char kBreakers[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                   0xC2, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF,
                                   '"',  '\\', '\n', '\r', 0x1F, 0x00};

void random_text(std::mt19937_64& rng, std::vector<unsigned char>& text) {
  text.clear();
  const int characters = static_cast<int>(rng() % 80);
  for (int i = 0; i < characters; ++i) {
    const std::string_view c = kCharacters[rng() % std::size(kCharacters)];
    text.insert(text.end(), c.begin(), c.end());
  }
  for (int faults = static_cast<int>(rng() % 3); faults > 0 && !text.empty(); --faults) {
    const size_t at = rng() % text.size();
    const unsigned char b = kBreakers[rng() % std::size(kBreakers)];
    if (rng() % 2)
      text[at] = b;
    else
      text.insert(text.begin() + static_cast<ptrdiff_t>(at), b);
  }
  if (rng() % 2) text.resize(rng() % (text.size() + 1));  // the end may cut a character
}

template <class V, bool kStringStops>
void check_text_runs(Wide wide, const char* name) {
  std::mt19937_64 rng(20261214);
  std::vector<unsigned char> text;
  PathCounts counts;
  size_t skipped = 0;
  for (int i = 0; i < 100000; ++i) {
    random_text(rng, text);
    const unsigned char* p = text.data();
    const unsigned char* end = p + text.size();
    const unsigned char* q = skip_text<V, kStringStops>(p, end, wide, counts);
    ASSERT_TRUE(q >= p && q <= end) << name;
    ASSERT_TRUE(is_skippable(p, q, kStringStops ? Stops::string : Stops::line))
        << "fast path " << name << ": skipped " << (q - p) << " of "
        << ::testing::PrintToString(std::string(text.begin(), text.end()));
    skipped += static_cast<size_t>(q - p);
  }
  EXPECT_GT(skipped, 100000u) << "fast path " << name
                              << " took nothing: it would pass the check above trivially";
}

TEST(FastPaths, TextRunsTakeOnlyWholeWellFormedCharacters) {
  check_text_runs<Lanes1, true>(Wide::none, "ascii, chars and escapes in a string (plain lanes)");
  check_text_runs<Lanes1, false>(Wide::none, "ascii and chars on a settled line (plain lanes)");
  if (kBuildHasNeon) {
    check_text_runs<V16, true>(Wide::none, "wide_text and ascii in a string (neon lanes)");
    check_text_runs<V16, false>(Wide::none, "wide_text and ascii on a settled line (neon lanes)");
  } else {
    check_text_runs<V16, true>(Wide::none, "ascii, chars and escapes in a string (sse2 lanes)");
    check_text_runs<V16, false>(Wide::none, "ascii and chars on a settled line (sse2 lanes)");
  }
  if constexpr (kHasNeonBeside) {
    check_text_runs<NeonLanes, true>(Wide::none, "wide_text and ascii in a string (neon lanes)");
    check_text_runs<NeonLanes, false>(Wide::none,
                                      "wide_text and ascii on a settled line (neon lanes)");
  }
  // Each form of wide lanes the processor has, once.
  std::string checked;
  for (const Wide wide : kWideLevels) {
    const std::string lanes = wide_lanes_name(wide);
    if (!has_wide_text(wide) || !is_within(wide, wide_the_processor_has()) || lanes == checked)
      continue;
    checked = lanes;
    check_text_runs<V16, true>(wide, ("wide_text in a string (" + lanes + " lanes)").c_str());
    check_text_runs<V16, false>(wide,
                                ("wide_text on a settled line (" + lanes + " lanes)").c_str());
  }
}

// Every form of the masks against the rules they come from, on random bytes: each rule over 16,
// 32 and 64 bytes, the masks of a block whole, the first stop of a string's 16 bytes and the
// runs of digits of long numbers, in the 16-byte vectors of this build (SSE2 or NEON), in NEON
// beside SSE2 and in AVX2 where the processor has it, each against the same rule one byte at a
// time.
constexpr const char* kRuleNames[] = {
    "digit",     "small_digit", "exponent_letter",   "opening",     "closing",
    "non_ascii", "unusual",     "string_stop_ascii", "string_stop", "settled_stop"};

// Inlined, as everything between the AVX2 functions and the operations of V32 must be.
template <class V>
XLATE_FIXTURE_ALWAYS_INLINE V by_rule(size_t rule, const V& b) {
  switch (rule) {
    case 0:
      return bytes::digit(b);
    case 1:
      return bytes::small_digit(b);
    case 2:
      return bytes::exponent_letter(b);
    case 3:
      return bytes::opening(b);
    case 4:
      return bytes::closing(b);
    case 5:
      return bytes::non_ascii(b);
    case 6:
      return bytes::unusual(b);
    case 7:
      return bytes::string_stop_ascii(b);
    case 8:
      return bytes::string_stop(b);
    default:
      return bytes::settled_stop(b);
  }
}

template <class V, size_t kBytes>
XLATE_FIXTURE_ALWAYS_INLINE uint64_t rule_bits(size_t rule, const unsigned char* p) {
  return Bytes<V, kBytes>(p).where([rule](const V& b)
                                       XLATE_FIXTURE_INLINE_LAMBDA { return by_rule(rule, b); });
}

bool same_masks(const BlockMasks& a, const BlockMasks& b) {
  return a.number.digit == b.number.digit && a.number.zero == b.number.zero &&
         a.number.minus == b.number.minus && a.number.plus == b.number.plus &&
         a.number.point == b.number.point && a.number.exp == b.number.exp &&
         a.number.small == b.number.small && a.comma == b.comma && a.quote == b.quote &&
         a.colon == b.colon && a.open == b.open && a.close == b.close && a.lcurly == b.lcurly &&
         a.unusual == b.unusual;
}

std::string shown_block(const unsigned char* p) {
  return ::testing::PrintToString(std::string(p, p + 64));
}

// One form of the masks: a rule's bits over 16, 32 or 64 bytes, the masks of a block, and the
// first stop of a string's 16 bytes (that of the 16-byte vectors the form goes with).
struct MaskForm {
  const char* name;
  uint64_t (*rule_bits)(size_t rule, const unsigned char* p, size_t bytes);
  BlockMasks (*block_masks)(const unsigned char* p);
  unsigned (*first_string_stop)(const unsigned char* p);
};

template <class V>
uint64_t rule_bits_of(size_t rule, const unsigned char* p, size_t bytes) {
  if constexpr (V::kLanes <= 16) {
    if (bytes == 16) return rule_bits<V, 16>(rule, p);
  }
  return bytes == 32 ? rule_bits<V, 32>(rule, p) : rule_bits<V, 64>(rule, p);
}

// The lanes of a level of wide blocks run inside a function built for the level, as in the
// program (see with_lanes).
template <class Level>
uint64_t rule_bits_in(size_t rule, const unsigned char* p, size_t bytes) {
  return Level::with_lanes([&](auto form) XLATE_FIXTURE_INLINE_LAMBDA {
    using V = typename decltype(form)::type;
    if constexpr (V::kLanes <= 32) {
      if (bytes == 32) return rule_bits<V, 32>(rule, p);
    }
    return rule_bits<V, 64>(rule, p);
  });
}
template <class Level>
BlockMasks block_masks_in(const unsigned char* p) {
  return Level::with_lanes([&](auto form) XLATE_FIXTURE_INLINE_LAMBDA {
    return block_masks64<typename decltype(form)::type>(p);
  });
}
template <class Level>
LiteralBits literal_bits_in(const unsigned char* p) {
  return Level::with_lanes([&](auto form) XLATE_FIXTURE_INLINE_LAMBDA {
    return literal_bits64<typename decltype(form)::type>(p);
  });
}

// `each(Level{})` for each level of wide blocks of the build whose lanes `wanted(level)` and the
// processor has, once for each form of lanes.
template <class Wanted, class Each, class... Levels>
void for_each_form_of_lanes(LevelList<Levels...>, Wanted wanted, Each each) {
  std::string done;
  const auto one = [&](auto level) {
    using Level = decltype(level);
    if constexpr (has_wide_blocks(Level::kLevel)) {
      if (!wanted(Level::kLevel) || !is_within(Level::kLevel, wide_the_processor_has()) ||
          done.find(std::string(Level::kLanes) + ";") != std::string::npos)
        return;
      done += std::string(Level::kLanes) + ";";
      each(level);
    }
  };
  (one(Levels{}), ...);
}

void check_masks_against_the_rules(const MaskForm& form, size_t lanes) {
  static const std::string kBytes =
      std::string("{}[]:,\" \t09-+.eEtfnlx\\/`|;\x7f\x80\xff", 29) + std::string(1, '\0');
  std::mt19937_64 rng(11);
  unsigned char block[64];
  for (int i = 0; i < 20000; ++i) {
    for (unsigned char& b : block)
      b = i % 2 ? static_cast<unsigned char>(rng()) : kBytes[rng() % kBytes.size()];
    for (size_t rule = 0; rule < std::size(kRuleNames); ++rule) {
      const uint64_t want = rule_bits<Lanes1, 64>(rule, block);
      for (size_t bytes = 64; bytes >= lanes && bytes >= 16; bytes /= 2) {
        ASSERT_EQ(form.rule_bits(rule, block, bytes), want & (~uint64_t{0} >> (64 - bytes)))
            << "fast path masks (" << form.name << " lanes): rule " << kRuleNames[rule] << " over "
            << bytes << " bytes of " << shown_block(block);
      }
    }
    ASSERT_TRUE(same_masks(form.block_masks(block), block_masks64<Lanes1>(block)))
        << "fast path masks (" << form.name << " lanes): the masks of a block of "
        << shown_block(block);
    ASSERT_EQ(form.first_string_stop(block), first_string_stop16<Lanes1>(block))
        << "fast path short_string (" << form.name << " lanes): the first stop in "
        << shown_block(block);
    const unsigned char* digits_stop = block;
    while (digits_stop < block + 64 && bytes::digit(Lanes1{*digits_stop}).v != 0)
      ++digits_stop;
    ASSERT_EQ(digits_end(block, block + 64), digits_stop)
        << "fast path number_long: the digits of " << shown_block(block);
  }
}

TEST(FastPaths, MasksOfEveryFormFollowTheRules) {
  check_masks_against_the_rules(
      {V16::kName, rule_bits_of<V16>, block_masks64<V16>, first_string_stop16<V16>}, V16::kLanes);
  if constexpr (kHasNeonBeside) {
    check_masks_against_the_rules(
        {"neon", rule_bits_of<NeonLanes>, block_masks64<NeonLanes>, first_string_stop16<NeonLanes>},
        NeonLanes::kLanes);
  }
  // The forms of wide lanes, the first lane of a string's stop found with the 16-byte ones.
  for_each_form_of_lanes(WideLevels{}, has_wide_blocks, [](auto level) {
    using Level = decltype(level);
    check_masks_against_the_rules(
        {Level::kLanes, rule_bits_in<Level>, block_masks_in<Level>, first_string_stop16<V16>},
        Level::Lanes::kLanes);
  });
}

// Where whole literals start, which the blocks of the descent take from a vector version when
// the processor has AVX2: every word that is or is nearly one, at every place, and literals
// that the end of the 64 bytes cuts.
const char* const kLiteralWords[] = {"true", "false", "null", "tru",   "fals",  "nul",
                                     "truE", "falsE", "nulL", "trueX", "t",     "f",
                                     "n",    "rue",   "alse", "ull",   ",",     "[",
                                     "\xff", "e",     "s",    "l",     "truee", "nnull"};

TEST(FastPaths, LiteralBitsAgreeWithThePortableOnes) {
  if (!has_descent(wide_the_processor_has())) GTEST_SKIP() << "the processor runs no descent";
  for_each_form_of_lanes(WideLevels{}, has_descent, [](auto level) {
    using Level = decltype(level);
    std::mt19937_64 rng(17);
    unsigned char block[68];
    for (int i = 0; i < 50000; ++i) {
      std::string bytes;
      while (bytes.size() < sizeof block)
        bytes += kLiteralWords[rng() % std::size(kLiteralWords)];
      if (i % 4 == 0) bytes[rng() % sizeof block] = static_cast<char>(rng());
      std::memcpy(block, bytes.data(), sizeof block);
      LiteralBits portable{};  // one place at a time, by the rule the values path takes them by
      for (unsigned at = 0; at < 64; ++at) {
        const size_t length = whole_literal(block + at, block + 64);
        portable.whole |= uint64_t{length > 0} << at;
        portable.five |= uint64_t{length == 5} << at;
      }
      const LiteralBits vector = literal_bits_in<Level>(block);
      ASSERT_EQ(vector.whole, portable.whole)
          << "fast path descent_pext (" << Level::kLanes << " lanes): literals in "
          << bytes.substr(0, sizeof block);
      ASSERT_EQ(vector.five, portable.five)
          << "fast path descent_pext (" << Level::kLanes << " lanes): literals in "
          << bytes.substr(0, sizeof block);
    }
  });
}

#ifdef XLATE_FIXTURE_AVX2
// Bit i of the result: the parity of the bits of x at i and below.
uint64_t reference_prefix_xor(uint64_t x) {
  for (int shift = 1; shift < 64; shift *= 2)
    x ^= x << shift;
  return x;
}

// The bits of x where `mask` has its bits, packed from bit 0.
uint64_t reference_gather_bits(uint64_t x, uint64_t mask) {
  uint64_t packed = 0;
  for (unsigned count = 0; mask != 0; mask &= mask - 1, ++count)
    packed |= (x >> std::countr_zero(mask) & 1) << count;
  return packed;
}
#endif

// The instructions the blocks of the descent use, which the processor runs fast there, against
// what they stand for.
TEST(FastPaths, BitInstructionsDoWhatTheyStandFor) {
  if (!has_descent(wide_the_processor_has())) {
    GTEST_SKIP() << "the processor has no fast PEXT";
  }
#ifdef XLATE_FIXTURE_AVX2
  std::mt19937_64 rng(5);
  for (int i = 0; i < 100000; ++i) {
    // Sparse, dense and random words.
    const uint64_t x = rng() & rng(), mask = i % 3 == 0 ? rng() | rng() : rng();
    ASSERT_EQ(prefix_xor(x), reference_prefix_xor(x)) << x;
    ASSERT_EQ(gather_bits(x, mask), reference_gather_bits(x, mask)) << x << " " << mask;
  }
  EXPECT_EQ(prefix_xor(~uint64_t{0}), 0x5555555555555555u);
  EXPECT_EQ(gather_bits(~uint64_t{0}, ~uint64_t{0}), ~uint64_t{0});
#endif
}

// A scanner of each kind that has read `prefix`, to be copied for each of many lines that
// start with it.
template <Paths kPaths>
ScannerAt<kPaths> after_prefix(std::string_view prefix, Wide wide) {
  auto scanner = scanner_at<kPaths>(wide);
  const ScanResult r = scanner.scan(bytes_of(prefix), bytes_of(prefix) + prefix.size());
  EXPECT_EQ(r.stop, ScanStop::need_more);
  return scanner;
}

template <class Scanner>
char verdict_after(Scanner scanner, std::string_view rest) {
  const ScanResult r = scanner.scan(bytes_of(rest), bytes_of(rest) + rest.size());
  if (r.stop == ScanStop::invalid_utf8) return 'X';
  if (r.stop == ScanStop::need_more) return '?';
  return r.event() ? 'E' : 'o';
}

// Number syntax and range, bounded-exhaustively: every string of up to 7 bytes over
// "0129-+.eE,x" (some 21 million) after `prefix` and before `suffix`. The core decides; the fast
// paths of every kind must agree, and every fast path that takes a byte is checked step by step.
// Up to 7 bytes; fewer where XLATE_FIXTURE_NUMBER_LENGTH says so (an emulated processor runs
// these tests some twenty times slower).
int number_length() {
  const char* text = std::getenv("XLATE_FIXTURE_NUMBER_LENGTH");
  return text != nullptr && *text != '\0' ? std::clamp(std::atoi(text), 1, 7) : 7;
}

void check_every_short_number(const std::string& prefix, const std::string& suffix) {
  static constexpr char kAlphabet[] = "0129-+.eE,x";
  constexpr int kSymbols = sizeof kAlphabet - 1;
  const int max_length = number_length();
  const Wide best = wide_the_processor_has();
  const auto core = after_prefix<Paths::core>(prefix, Wide::none);
  const auto portable = after_prefix<Paths::portable>(prefix, Wide::none);
  const auto vector = after_prefix<Paths::vector>(prefix, best);
  const auto neon = after_prefix<Paths::neon>(prefix, Wide::none);
  // Some 21 million strings: spread over the processors this test may use.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<size_t> events(workers);
  std::vector<std::vector<std::string>> failures(workers);
  const auto work = [&](unsigned worker) {
    std::string rest;
    for (int length = 0; length <= max_length; ++length) {
      int total = 1;
      for (int i = 0; i < length; ++i)
        total *= kSymbols;
      for (int n = static_cast<int>(worker); n < total; n += static_cast<int>(workers)) {
        rest.clear();
        for (int i = 0, k = n; i < length; ++i, k /= kSymbols)
          rest += kAlphabet[k % kSymbols];
        rest += suffix;
        const char want = verdict_after(core, rest);
        events[worker] += want == 'E';
        const char by_portable = verdict_after(portable, rest);
        const char by_vector = verdict_after(vector, rest);
        const char by_neon = kHasNeonBeside ? verdict_after(neon, rest) : want;
        if ((by_portable != want || by_vector != want || by_neon != want) &&
            failures[worker].size() < 5) {
          failures[worker].push_back(std::string("core ") + want + ", portable " + by_portable +
                                     ", vector " + by_vector + ", neon " + by_neon + " on " +
                                     shown(prefix + rest));
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back(work, w);
  for (std::thread& t : threads)
    t.join();
  size_t all_events = 0;
  for (unsigned w = 0; w < workers; ++w) {
    all_events += events[w];
    for (const std::string& failure : failures[w])
      ADD_FAILURE() << failure;
  }
  EXPECT_GT(all_events, max_length == 7 ? 100000u : 100u)
      << "the enumeration hardly reaches numbers";
}

// A number as an object member's value, taken whole within 16 bytes or from its digit runs.
TEST(NumbersExhaustive, EveryShortNumberAsAMemberValue) {
  check_every_short_number(R"({"type":"event","x":)", "}\n");
}

// The fourth value of an array, where numbers in a row are taken together.
TEST(NumbersExhaustive, EveryShortNumberInARow) {
  check_every_short_number(R"({"type":"event","x":[1,2,3,)", "]}\n");
}

// Ahead of a long list of numbers, which goes 64 bytes at a time.
TEST(NumbersExhaustive, EveryShortNumberAheadOfAList) {
  std::string list;  // enough for a block of 64 bytes from the string on
  for (int i = 10; list.size() < 64; ++i)
    list += ",7" + std::to_string(i);
  check_every_short_number(R"({"type":"event","x":[1,2,3,)", list + "]}\n");
}

}  // namespace fast_paths_tests
