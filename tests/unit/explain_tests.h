// In-process checks of the explainer: the reason and the column of every rule, found the same
// whole and in pieces and by every level of fast paths; and its verdicts against the scanner's
// on the case table and the public JSON corpus. Included at the end of scanner_test.cpp, whose
// scanner helpers it uses: a translation unit of their own would compile the program once more.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cases.h"
#include "program.h"

namespace explain_tests {

using xft::LineCase;
using xft::Verdict;
using xlate_fixture::BasicLineExplainer;
using xlate_fixture::LineReport;
using xlate_fixture::Outcome;
using xlate_fixture::Reason;
using xlate_fixture::Wide;
using xlate_fixture_tests::Paths;

std::string shown(const LineReport& r) {
  if (r.outcome == Outcome::answered) return "answered";
  return std::string(r.outcome == Outcome::ignored ? "ignored" : "input ends") + " at " +
         std::to_string(r.column) + ": " + xlate_fixture::reason_text(r.reason);
}

std::string shown(const std::vector<LineReport>& reports) {
  std::string text;
  for (const LineReport& r : reports)
    text += shown(r) + "; ";
  return text;
}

// The reports of every line of `bytes`, fed in pieces of `piece` bytes (0: whole), each piece in
// a buffer of its own exact size, then the end of input.
template <Paths kPaths>
std::vector<LineReport> explain(std::string_view bytes, size_t piece = 0,
                                Wide wide = Wide::avx2_pext) {
  auto explainer = xlate_fixture_tests::explainer_at<kPaths>(wide);
  std::vector<LineReport> reports;
  const auto report = [&reports](const LineReport& r) { reports.push_back(r); };
  if (piece == 0) piece = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    const std::vector<unsigned char> buffer(part.begin(), part.end());
    if (explainer.feed(buffer.data(), buffer.data() + buffer.size(), report) !=
        buffer.data() + buffer.size())
      return reports;  // the input ended
  }
  explainer.finish(report);
  return reports;
}

// A line of the table below: the fault's first byte is where "@@" stands.
struct ReasonCase {
  std::string name;
  std::string line;
  Reason reason;
  uint64_t column;
};

ReasonCase row(std::string name, std::string marked, Reason reason) {
  const size_t at = marked.find("@@");
  EXPECT_NE(at, std::string::npos) << name;
  marked.erase(at, 2);
  return {std::move(name), std::move(marked), reason, at + 1};
}

// One row for each reason, and the faults that hosts meet most.
const std::vector<ReasonCase>& reason_cases() {
  using R = Reason;
  static const std::vector<ReasonCase> cases = [] {
    const std::string ev = R"({"type":"event",)";
    std::vector<ReasonCase> t = {
        row("an array", R"(@@[{"type":"event"}])", R::not_object),
        row("an empty line", "@@", R::not_object),
        row("blank", " \t@@", R::not_object),
        row("a name expected", ev + R"(@@1:2})", R::name_expected),
        row("a name expected after '{'", R"({@@'type':"event"})", R::name_expected),
        row("':' expected", R"({"type" @@"event"})", R::colon_expected),
        row("a value expected", R"({"type":@@})", R::value_expected),
        row("a value expected after '['", ev + R"("a":[@@}})", R::value_expected),
        row("a trailing comma (host)", ev + "@@}", R::trailing_comma),
        row("a trailing comma in an array", ev + R"("a":[1,@@]})", R::trailing_comma),
        row("',' expected", R"({"type":"event" @@"a":1})", R::comma_or_close_expected),
        row("a bracket of the other kind", ev + R"("a":[1@@}})", R::comma_or_close_expected),
        row("a raw tab in a string (host)", ev + "\"s\":\"a@@\tb\"}", R::control_in_string),
        row("an invalid escape", ev + R"("s":"\@@x"})", R::bad_escape),
        row("an invalid \\u escape", ev + R"("s":"\u12@@G4"})", R::bad_unicode_escape),
        row("a lone low surrogate", ev + R"("s":"@@\uDC00"})", R::unpaired_surrogate),
        row("a lone high surrogate", ev + R"("s":"@@\uD800"})", R::unpaired_surrogate),
        row("a high surrogate, then another escape", ev + R"("s":"@@\uD800\n"})",
            R::unpaired_surrogate),
        row("a high surrogate, then no low one", ev + R"("s":"@@\uD800\u0041"})",
            R::unpaired_surrogate),
        row("a leading zero", ev + R"("n":-@@01})", R::leading_zero),
        row("a malformed number", ev + R"("n":1.@@})", R::bad_number),
        row("a number with a plus sign", ev + R"("n":@@+1})", R::bad_number),
        row("1e400 (host)", ev + R"("n":@@1e400})", R::number_out_of_range),
        row("a long number beyond range", ev + R"("n":[0,@@-)" + std::string(400, '9') + "]}",
            R::number_out_of_range),
        row("a misspelt literal", ev + R"("b":tru@@})", R::bad_literal),
        row("nesting deeper than the limit",
            ev + R"("a":)" + std::string(xft::kMaxDepth - 1, '[') + "@@[" +
                std::string(xft::kMaxDepth, ']') + "}",
            R::too_deep),
        row("text after the object", R"({"type":"event"} @@x)", R::text_after_object),
        row("a second object on the line (host)", R"({"type":"event"}@@{"type":"event"})",
            R::text_after_object),
        row("a byte-order mark before the first line (host)", "@@\xEF\xBB\xBF{\"type\":\"event\"}",
            R::not_white_space),
        row("a character after the object", "{\"type\":\"event\"} @@\xC2\xA9", R::not_white_space),
        row("type one level too deep (host)", R"({"data":{"type":"event"}@@})", R::no_type),
        row("no type at all", R"({@@})", R::no_type),
        row("\"Event\" (host)", R"({"type": "Event"@@})", R::type_not_event),
        row("a later type that is not an event", R"({"type":"event","type":1@@})",
            R::type_not_event),
        row("the line ends inside a string", R"({"type":"eve@@)", R::unfinished),
        row("the line ends inside the object", R"({"type":"event"@@)", R::unfinished),
        row("the line ends after a comma", R"({"type":"event",@@)", R::unfinished),
        row("the line ends after a high surrogate", ev + R"("s":"\uD800@@)", R::unfinished),
        row("an overlong form", "{\"type\":\"@@\xC0\x80\"}", R::overlong),
        row("an overlong three-byte form", "{\"type\":\"@@\xE0\x80\x80\"}", R::overlong),
        row("a surrogate in UTF-8", "{\"type\":\"@@\xED\xA0\x80\"}", R::encoded_surrogate),
        row("beyond U+10FFFF", "{\"type\":\"@@\xF4\x90\x80\x80\"}", R::beyond_unicode),
        row("a byte beyond UTF-8", "{\"type\":\"@@\xF5\"}", R::beyond_unicode),
        row("a stray continuation byte", "{\"type\":\"@@\x80\"}", R::stray_continuation),
        row("a sequence cut short", "{\"type\":\"@@\xE2\x82\"}", R::cut_short),
        row("a sequence cut short before the object", " @@\xE2\x82{}", R::cut_short),
    };
    return t;
  }();
  return cases;
}

Outcome outcome_of(Reason reason) {
  return xlate_fixture::ends_input(reason) ? Outcome::input_ends : Outcome::ignored;
}

TEST(Explainer, EveryReasonHasARowWithItsColumn) {
  std::vector<bool> seen(static_cast<size_t>(Reason::kCount));
  for (const ReasonCase& c : reason_cases())
    seen[static_cast<size_t>(c.reason)] = true;
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_TRUE(seen[i]) << "no row for: " << xlate_fixture::reason_text(static_cast<Reason>(i));
}

// Each row whole, with LF or CR LF or neither, and in pieces of 1 to 7 bytes: one report, with
// the row's reason and column, from the program's scanner and from the core alone.
TEST(Explainer, ReasonAndColumnOfEachRule) {
  for (const ReasonCase& c : reason_cases()) {
    SCOPED_TRACE(c.name + " | line: " + ::testing::PrintToString(c.line));
    const std::string want = shown(LineReport{outcome_of(c.reason), c.reason, c.column, 0});
    for (const char* end : {"\n", "\r\n", ""}) {
      SCOPED_TRACE(std::string("ended by ") + ::testing::PrintToString(std::string(end)));
      const std::string input = c.line + end;
      if (input.empty()) continue;  // no line at all
      for (size_t piece = 0; piece <= 7; ++piece) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        EXPECT_EQ(shown(explain<Paths::vector>(input, piece)), want + "; ");
        EXPECT_EQ(shown(explain<Paths::core>(input, piece)), want + "; ");
      }
    }
  }
}

TEST(Explainer, CharacterThatIsNotWhiteSpace) {
  const auto reports = explain<Paths::vector>("\xEF\xBB\xBF{\"type\":\"event\"}\n");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].character, 0xFEFFu);
  EXPECT_EQ(explain<Paths::core>("{\"type\":\"event\"}\xF0\x9F\x98\x80")[0].character, 0x1F600u);
}

// Lines after bad UTF-8 are not read; the lines before it are.
TEST(Explainer, InputEndsAtBadUtf8) {
  const std::string input = xft::kEvent + "\n{\"a\":\"\xC0\x80\"}\n" + xft::kEvent + "\n";
  for (size_t piece = 0; piece <= 3; ++piece) {
    EXPECT_EQ(shown(explain<Paths::vector>(input, piece)),
              "answered; input ends at 7: an overlong UTF-8 form; ");
  }
}

// The verdicts of a stream, one per line, by the program's scanner fed as the fixture feeds it,
// in pieces of `piece` bytes (0: whole).
std::vector<Verdict> scanner_verdicts(std::string_view bytes, size_t piece) {
  const bool last_line = !bytes.empty() && bytes.back() != '\n';
  return scanner_tests::scan_with_cuts(
      bytes, piece == 0 ? std::vector<size_t>{} : scanner_tests::even_cuts(bytes.size(), piece),
      last_line);
}

std::vector<Verdict> explainer_verdicts(const std::vector<LineReport>& reports) {
  std::vector<Verdict> verdicts;
  for (const LineReport& r : reports) {
    verdicts.push_back(r.outcome == Outcome::answered  ? Verdict::event
                       : r.outcome == Outcome::ignored ? Verdict::other
                                                       : Verdict::invalid_utf8);
  }
  return verdicts;
}

// The explainer on a stream: it agrees with the scanner on every line, and the core alone finds
// every fault at the same byte as the program's scanner, whatever the pieces.
void expect_explainer_agrees(std::string_view input) {
  const auto program = explain<Paths::vector>(input);
  EXPECT_EQ(explainer_verdicts(program), scanner_verdicts(input, 0));
  for (size_t piece : {1, 5, 64}) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    EXPECT_EQ(explainer_verdicts(explain<Paths::vector>(input, piece)),
              scanner_verdicts(input, piece));
    EXPECT_EQ(shown(explain<Paths::core>(input, piece)), shown(program));
  }
  for (const Wide wide : {Wide::none, Wide::avx2})
    EXPECT_EQ(shown(explain<Paths::vector>(input, 0, wide)), shown(program));
}

TEST(Explainer, AgreesWithTheScannerOnTheCaseTable) {
  std::string stream;
  for (const LineCase& c : xft::line_cases()) {
    SCOPED_TRACE(c.name);
    expect_explainer_agrees(c.line + "\n");
    if (c.verdict != Verdict::invalid_utf8) stream += c.line + "\n";
  }
  for (const LineCase& c : xft::alignment_cases())
    stream += c.line + "\n";
  expect_explainer_agrees(stream);
}

TEST(Explainer, AgreesWithTheScannerOnTheJsonCorpus) {
  namespace fs = std::filesystem;
  const fs::path dir = XLATE_FIXTURE_JSON_SUITE_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    SCOPED_TRACE(entry.path().filename().string());
    // As a file is: maybe several lines, maybe no LF at the end; and as one line of a host.
    expect_explainer_agrees(text);
    ++files;
  }
  EXPECT_GT(files, 300u);
}

}  // namespace explain_tests
