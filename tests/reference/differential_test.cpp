// In-process differential test: the fixture's scanner against the reference on many generated
// lines and streams, fed whole and in small pieces. A disagreement is shrunk to a small line
// before it is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../unit/program.h"
#include "cases.h"
#include "child_process.h"
#include "generator.h"
#include "protocol.h"
#include "reference.h"

namespace {

using xft::escaped;
using xft_ref::Verdict;

std::size_t count_from_env(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Verdict from_scan(const xlate_fixture::ScanResult& r) {
  if (r.stop == xlate_fixture::ScanStop::invalid_utf8) return Verdict::invalid_utf8;
  return r.event() ? Verdict::event : Verdict::other;
}

Verdict from_finish(xlate_fixture::LineVerdict v) {
  switch (v) {
    case xlate_fixture::LineVerdict::event:
      return Verdict::event;
    case xlate_fixture::LineVerdict::invalid_utf8:
      return Verdict::invalid_utf8;
    case xlate_fixture::LineVerdict::other:
      break;
  }
  return Verdict::other;
}

// Feeds `line` + LF to a fresh scanner in pieces whose sizes come from `piece` (0 = all at once).
// Returns nothing useful (other) when the scanner stops early or not at the LF, which the
// caller reports as a disagreement with a distinct text.
std::string scan_terminated(std::string_view line, const std::function<std::size_t()>& piece,
                            xlate_fixture::Wide wide = xlate_fixture::Wide::avx2_pext) {
  const std::string data = std::string(line) + "\n";
  xlate_fixture::LineScanner scanner{xlate_fixture::ProgramFastPaths(wide)};
  const unsigned char* p = bytes(data);
  const unsigned char* const end = p + data.size();
  while (p < end) {
    const std::size_t n = std::min<std::size_t>(piece ? piece() : data.size(), end - p);
    const auto r = scanner.scan(p, p + n);
    if (r.stop == xlate_fixture::ScanStop::need_more) {
      if (r.next != p + n) return "need_more did not consume its piece";
      p += n;
      continue;
    }
    if (r.stop == xlate_fixture::ScanStop::line_end && r.next != end) return "line_end not at LF";
    return xft_ref::to_string(from_scan(r));
  }
  return "no verdict at LF";
}

// The same line as the unterminated last line of the input.
std::string scan_unterminated(std::string_view line) {
  xlate_fixture::LineScanner scanner;
  const auto r = scanner.scan(bytes(line), bytes(line) + line.size());
  if (r.stop == xlate_fixture::ScanStop::invalid_utf8) return "invalid_utf8";
  if (r.stop == xlate_fixture::ScanStop::line_end) return "line_end without LF";
  return xft_ref::to_string(from_finish(scanner.finish()));
}

// Every way of asking the fixture about one line; empty when all of them agree with `expected`.
std::string disagreement(std::string_view line, Verdict expected, std::mt19937_64& rng) {
  const std::string want = xft_ref::to_string(expected);
  std::string found;
  const auto check = [&](const char* how, const std::string& got) {
    if (got != want && found.empty()) found = std::string(how) + " says " + got;
  };
  check("whole scan", scan_terminated(line, nullptr));
  check("whole scan, AVX2 blocks at most",
        scan_terminated(line, nullptr, xlate_fixture::Wide::avx2));
  check("whole scan without wide blocks",
        scan_terminated(line, nullptr, xlate_fixture::Wide::none));
  std::uniform_int_distribution<std::size_t> small(1, 7);
  check("scan in 1-7 byte pieces", scan_terminated(line, [&] { return small(rng); }));
  check("scan at end of input", scan_unterminated(line));
  if (expected != Verdict::invalid_utf8) {
    check("is_event_line", xlate_fixture::is_event_line(line) ? "event" : "other");
  }
  return found;
}

bool disagrees(std::string_view line) {
  const Verdict expected = xft_ref::classify_line(line);
  std::mt19937_64 rng(1);
  return !disagreement(line, expected, rng).empty();
}

// Drops bytes while the disagreement stays, so the report shows a small input.
std::string shrink(std::string line) {
  for (std::size_t width = line.size() / 2; width >= 1; width /= 2) {
    for (std::size_t at = 0; at + width <= line.size();) {
      std::string shorter = line;
      shorter.erase(at, width);
      if (disagrees(shorter)) {
        line = shorter;
      } else {
        at += width;
      }
    }
  }
  return line;
}

TEST(Differential, LinesAgreeWithTheReference) {
  const std::uint64_t seed = xft_ref::seed_from_env(20261214);
  const std::size_t lines = count_from_env("XLATE_FIXTURE_REF_LINES", 120000);
  xft_ref::LineGenerator gen(seed);
  std::mt19937_64 rng(seed);
  std::size_t reported = 0;
  for (std::size_t i = 0; i < lines && reported < 5; ++i) {
    const std::string line = gen.line();
    const Verdict expected = xft_ref::classify_line(line);
    const std::string found = disagreement(line, expected, rng);
    if (found.empty()) continue;
    ++reported;
    const std::string small = shrink(line);
    ADD_FAILURE() << "line " << i << " (seed " << seed << "): reference says "
                  << xft_ref::to_string(expected) << ", " << found << "\n  line:   \""
                  << escaped(line) << "\"\n  shrunk: \"" << escaped(small)
                  << "\" (reference: " << xft_ref::to_string(xft_ref::classify_line(small)) << ")";
  }
}

// Lines that the scanner checks many bytes at a time (long lists of numbers, runs of containers
// deep in a line), with every one-byte change at every place: the blocks must find each fault
// that the table finds, and take every line that it takes.
TEST(Differential, EveryOneByteChangeOfBlockLines) {
  std::string deep_arrays = "[[[1,-2.5e+3,[true,{\"a\":[false,null,{},[]],\"b\":\"x,y:[z]{\"},0],";
  deep_arrays += std::string(30, '[') + "1e308,\"\\u00e9\",-0" + std::string(30, ']') + "]]]";
  // One more bracket anywhere in its depths is one too deep.
  std::string near_limit = std::string(xft::kMaxDepth - 5, '[') + "{\"n\":[{\"m\":[0,1,2]}]}" +
                           std::string(xft::kMaxDepth - 5, ']');
  // Objects and arrays in turn across the 64 levels of a word of the stack.
  std::string mixed_deep;
  for (int i = 0; i < 40; ++i)
    mixed_deep += i % 3 == 0 ? "{\"k\":[" : "[0,{\"k\":";
  mixed_deep += "1";
  for (int i = 39; i >= 0; --i)
    mixed_deep += i % 3 == 0 ? "]}" : "}]";
  const std::vector<std::string> values = {
      R"({"n":893212007,"c":[true,null,{"n":-285698449,"s":"x","c":[{"n":635,"s":"x","c":[{"n":-79322.904048,"s":"x","c":[true,null,{"n":7.874E+55,"c":[{"n":-8.525E-49,"c":0}]}]}]}]}]})",
      deep_arrays,
      R"({"a":{"b":{"c":{"dd":"x y","e":[{"f":"","g":[[]],"h":{}}],"i":12.5e-3,"j":[0.5,1E2,-0]},"k":"quite a long string with a few words"}}})",
      "[1,-2.5,3e10,0,0.25,-7E-3,10,11,12,1.5e300,2e-300,99,100,101,-0.0,123456789,5,6,7,8]",
      near_limit,
      mixed_deep,
  };
  static const std::string kBytes = std::string("{}[]:,\" \t09-+.eEtfnlx\\") + '\x01' + "\xC3";
  std::size_t compared = 0, reported = 0;
  for (const std::string& value : values) {
    const std::string base = R"({"type":"event","d":)" + value + "}";
    ASSERT_EQ(xft_ref::classify_line(base), Verdict::event) << base;
    for (std::size_t at = 0; at <= base.size() && reported < 5; ++at) {
      std::vector<std::string> changed;
      if (at < base.size()) changed.push_back(std::string(base).erase(at, 1));
      for (const char b : kBytes) {
        changed.push_back(std::string(base).insert(at, 1, b));
        if (at < base.size() && base[at] != b)
          changed.push_back(std::string(base).replace(at, 1, 1, b));
      }
      for (const std::string& line : changed) {
        const Verdict expected = xft_ref::classify_line(line);
        ++compared;
        // With every level of blocks that the build and the processor have.
        for (const auto wide : xlate_fixture::kWideLevels) {
          const std::string found = scan_terminated(line, nullptr, wide);
          if (found == xft_ref::to_string(expected)) continue;
          ++reported;
          ADD_FAILURE() << "reference says " << xft_ref::to_string(expected) << ", whole scan"
                        << " with blocks up to " << xlate_fixture::wide_name(wide) << " says "
                        << found << "\n  line:   \"" << escaped(line) << "\"\n  shrunk: \""
                        << escaped(shrink(line)) << "\"";
        }
      }
    }
  }
  EXPECT_GT(compared, 10000u);
}

// Every number of the case table at every place of the blocks that lists of numbers are checked
// in, with and without a minus sign, in an array of the object and deep in a line: the
// reference decides each line on its own, and the scanner must agree with every kind of block.
TEST(Differential, NumbersAtEveryPlaceOfABlock) {
  std::size_t reported = 0;
  for (const xft::NumberCase& number : xft::number_cases()) {
    if (number.text.size() > 48) continue;  // no block holds it whole
    for (const char* sign : {"", "-"}) {
      if (*sign != '\0' && number.text[0] == '-') continue;
      for (std::size_t at = 0; at <= 66 && reported < 5; at += at == 0 ? 2 : 1) {
        for (const std::size_t depth : {1, 9}) {
          const std::string line = xft::in_number_list(sign + number.text, at, depth);
          const std::string want = xft_ref::to_string(xft_ref::classify_line(line));
          for (const auto wide : xlate_fixture::kWideLevels) {
            const std::string found = scan_terminated(line, nullptr, wide);
            if (found == want) continue;
            ++reported;
            ADD_FAILURE() << "reference says " << want << ", whole scan with blocks up to "
                          << xlate_fixture::wide_name(wide) << " says " << found << "\n  line: \""
                          << escaped(line) << "\"";
          }
        }
      }
    }
  }
}

// The fixture's read loop in miniature: a stream cut into pieces, several lines per piece.
std::string program_output(std::string_view input, bool nocommit, std::mt19937_64& rng) {
  std::string out;
  xlate_fixture::LineScanner scanner;
  std::uniform_int_distribution<std::size_t> piece(1, 64);
  const unsigned char* p = bytes(input);
  const unsigned char* const end = p + input.size();
  while (p < end) {
    const unsigned char* const stop = p + std::min<std::size_t>(piece(rng), end - p);
    while (p < stop) {
      const auto r = scanner.scan(p, stop);
      if (r.stop == xlate_fixture::ScanStop::invalid_utf8) return out;
      if (r.stop == xlate_fixture::ScanStop::line_end && r.event()) {
        out += xft_ref::choreography(nocommit);
      }
      p = r.stop == xlate_fixture::ScanStop::need_more ? stop : r.next;
    }
  }
  if (scanner.finish() == xlate_fixture::LineVerdict::event) out += xft_ref::choreography(nocommit);
  return out;
}

// What the explainer says of a line: its verdict, and where and why it gets no answer as the
// user reads it.
struct Explained {
  xlate_fixture::Outcome outcome;
  std::string said;
};

// The explainer's reports of a stream fed in random pieces: one per line, and (when the input
// ends at bad UTF-8) one for the lines after that line.
template <class FastPaths>
std::vector<Explained> explained(std::string_view input, std::mt19937_64& rng) {
  xlate_fixture::BasicLineExplainer<FastPaths> explainer;
  std::vector<Explained> reports;
  const auto report = [&reports](const xlate_fixture::LineReport& r) {
    std::string said;
    if (r.outcome == xlate_fixture::Outcome::ignored ||
        r.outcome == xlate_fixture::Outcome::input_ends) {
      const xlate_fixture::Diagnosis d = xlate_fixture::diagnose(r);
      said = std::to_string(d.main.column) + ": " + std::string(d.main.message.view());
    }
    reports.push_back({r.outcome, said});
  };
  std::uniform_int_distribution<std::size_t> piece(1, 64);
  const unsigned char* p = bytes(input);
  const unsigned char* const end = p + input.size();
  while (p < end) {
    const unsigned char* const stop = p + std::min<std::size_t>(piece(rng), end - p);
    explainer.feed(p, stop, report);
    p = stop;
  }
  explainer.finish(report);
  return reports;
}

// The explainer on the reference's random streams: what it says of each line is the reference's
// verdict, and the core alone says the same of every line, at the same column, in the same words.
TEST(Differential, ExplainerAgreesOnRandomStreams) {
  const std::uint64_t seed = xft_ref::seed_from_env(2020);
  const std::size_t streams = count_from_env("XLATE_FIXTURE_REF_STREAMS", 2000) / 2;
  xft_ref::LineGenerator gen(seed);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < streams; ++i) {
    const std::string input = gen.stream(40, i % 8 == 0);
    const auto program = explained<xlate_fixture::ProgramFastPaths>(input, rng);
    const auto core = explained<xlate_fixture::NoFastPaths>(input, rng);
    std::string answers;
    for (const auto& r : program)
      if (r.outcome == xlate_fixture::Outcome::answered) answers += xft_ref::choreography(false);
    bool same = answers == xft_ref::expected_output(input, false) && core.size() == program.size();
    for (std::size_t j = 0; same && j < program.size(); ++j) {
      same = core[j].outcome == program[j].outcome && core[j].said == program[j].said;
    }
    if (!same) {
      ADD_FAILURE() << "stream " << i << " (seed " << seed << "): \"" << escaped(input) << "\"";
      break;
    }
  }
}

TEST(Differential, StreamsInPiecesAgreeWithTheReference) {
  const std::uint64_t seed = xft_ref::seed_from_env(77);
  const std::size_t streams = count_from_env("XLATE_FIXTURE_REF_STREAMS", 2000);
  xft_ref::LineGenerator gen(seed);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < streams; ++i) {
    const bool nocommit = i % 2 == 1;
    const std::string input = gen.stream(40, i % 8 == 0);
    const std::string want = xft_ref::expected_output(input, nocommit);
    if (program_output(input, nocommit, rng) != want) {
      ADD_FAILURE() << "stream " << i << " (seed " << seed << ") differs: \"" << escaped(input)
                    << "\"";
      break;
    }
  }
}

}  // namespace
