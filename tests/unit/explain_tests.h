// In-process checks of the explainer: the column and the exact wording of every rule, found the
// same whole and in pieces, with LF, CR LF or neither, by the core alone and by the program's
// fast paths, and its identifier in the JSON form; the report as the program writes it (the
// caret of an excerpt, the lines not read and the summary); its verdicts against the scanner's
// on the case table and the public JSON corpus; and the Windows command line as the C runtime
// splits it. Included at the end of scanner_test.cpp, whose scanner helpers it uses: a
// translation unit of their own would compile the program once more.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>  // fileno

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cases.h"
#include "program.h"
#include "protocol.h"

namespace explain_tests {

using xft::LineCase;
using xft::Verdict;
using xlate_fixture::Format;
using xlate_fixture::LineReport;
using xlate_fixture::Outcome;
using xlate_fixture::Reason;
using xlate_fixture::Wide;
using xlate_fixture_tests::Paths;

// A report as the tests compare it: its verdict, column and message, and its notes.
std::string shown(const LineReport& r) {
  // Answered and not-read reports carry no column or message, so they return before any diagnosis.
  // Every other outcome falls through to the default case.
  switch (r.outcome) {
    case Outcome::answered:
      return "answered";
    case Outcome::not_read:
      // For a not-read report, r.lines is the count of lines after the one where the input ended.
      // For example, three lines left after a bad byte give "not read: 3".
      return "not read: " + std::to_string(r.lines);
    default:
      break;
  }
  // The diagnosis splits the report into a main column and message plus note_count notes. These
  // are the words a user reads.
  const xlate_fixture::Diagnosis d = xlate_fixture::diagnose(r);
  // Only Outcome::ignored is named "ignored"; every other outcome reaching this point is written
  // "input ends", the same split that outcome_of makes for the table rows. For example, the row
  // {"type":"event"@@,} has its marker at byte offset 15, so it shows "ignored at 16: a trailing
  // comma: …".
  std::string text = std::string(r.outcome == Outcome::ignored ? "ignored" : "input ends") +
                     " at " + std::to_string(d.main.column) + ": " +
                     std::string(d.main.message.view());
  // Each note adds " | note", then " at N" only when its column is nonzero. The "type one level
  // too deep" row therefore reads "| note at 10: …", while the single-quotes row's note has no
  // column.
  for (unsigned i = 0; i < d.note_count; ++i) {
    text += " | note";
    if (d.notes[i].column != 0) text += " at " + std::to_string(d.notes[i].column);
    text += ": " + std::string(d.notes[i].message.view());
  }
  return text;
}

// The two vectors are filled together by the report callback, one entry per report in report
// order, so index i of each describes the same line.
struct Explained {
  std::vector<LineReport> reports;  // without their text, which lives only during the report
  std::vector<std::string> shown;
};

// The reports of every line of `bytes`, fed in pieces of `piece` bytes (0: whole), each piece in
// a buffer of its own exact size, then the end of input.
template <Paths kPaths>
Explained explain(std::string_view bytes, size_t piece = 0, Wide wide = Wide::avx2_pext) {
  // This builds a fresh explainer of path kPaths with the given `wide`, so no state carries over
  // from an earlier call.
  auto explainer = xlate_fixture_tests::explainer_at<kPaths>(wide);
  Explained out;
  // The shown text is built first, while the report is still as the explainer handed it. Only then
  // is the copy stored with its text emptied.
  const auto report = [&out](const LineReport& r) {
    out.shown.push_back(shown(r));
    out.reports.push_back(r);
    out.reports.back().text = {};
  };
  // A piece of 0 becomes one byte more than the input, so the loop runs once and substr hands over
  // the whole input. For example, 10 bytes give piece 11 and one part of 10 bytes. An empty input
  // skips the loop, and only finish reports.
  if (piece == 0) piece = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    // Copying into a vector of the part's exact size means the explainer gets no readable bytes of
    // the rest of `bytes` right after the piece in memory.
    const std::vector<unsigned char> buffer(part.begin(), part.end());
    explainer.feed(buffer.data(), buffer.data() + buffer.size(), report);
  }
  // finish ends the input. A last line without an LF gets its report only here, which the rows
  // tested with no line end depend on.
  explainer.finish(report);
  return out;
}

// Every line gets its own LF, so an empty list joins to "" and each expected string in the tests
// ends in an LF.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// The whole report of `input` as the program writes it, by its own code (explain_input and its
// output), for an input named "t" and the full answer; read back from a temporary file.
std::string report_of(std::string_view input, Format format, bool excerpts = true) {
  // A temporary file gives Output a real descriptor through fileno, and the bytes written through
  // it can then be read back with stdio.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "no temporary file: " << std::strerror(errno);
    return {};
  }
  {
    // Output lives only in this inner scope, so it is gone before the file is rewound and read.
    xlate_fixture::Output out(fileno(file));
    xlate_fixture::ExplainOptions options;
    options.format = format;
    options.excerpts = excerpts;
    size_t at = 0;
    // The reader copies at most `size` bytes from where it stopped and returns the count, which is
    // 0 once the input is used up. For example, a 10-byte input read with size 4096 yields 10,
    // then 0.
    const auto read = [&](unsigned char* buffer, size_t size) {
      const size_t n = std::min(size, input.size() - at);
      std::memcpy(buffer, input.data() + at, n);
      at += n;
      return static_cast<long>(n);
    };
    xlate_fixture::explain_input(out, "t", read, options, /*live=*/false);
  }
  // The descriptor's offset is at the end after the writes, so the stream is rewound before
  // reading.
  std::rewind(file);
  std::string text;
  char chunk[4096];
  // The file is read back in 4 KiB chunks until fread returns 0.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    text.append(chunk, n);
  std::fclose(file);
  return text;
}

// A line of the table below: the column of its diagnostic is where "@@" stands.
struct ReasonCase {
  // The name appears in SCOPED_TRACE when a row fails.
  std::string name;
  // The line is stored with the "@@" marker already removed and without its line end.
  std::string line;
  Reason reason;
  std::string id;  // the reason's identifier in the JSON form, as the README lists it
  // The column is 1-based: the byte offset where "@@" stood, plus one.
  uint64_t column;
  std::string message;  // with its notes, as shown() writes them
};

// The marker's offset becomes the column and the marker is cut out. For example, "  @@\"type\""
// has the marker at offset 2, giving column 3 and the line `  "type"`. A row without a marker is
// flagged by the EXPECT.
ReasonCase row(std::string name, std::string marked, Reason reason, std::string id,
               std::string message) {
  const size_t at = marked.find("@@");
  EXPECT_NE(at, std::string::npos) << name;
  marked.erase(at, 2);
  return {std::move(name), std::move(marked), reason, std::move(id), at + 1, std::move(message)};
}

// One row for each reason or more, with the mistakes hosts make most, and the exact words the
// user reads. Every line reads the same whether it ends in LF, CR LF or the end of input.
const std::vector<ReasonCase>& reason_cases() {
  using R = Reason;
  // The table is built once, on the first call, and the three tests that walk it share it.
  static const std::vector<ReasonCase> cases = [] {
    // `ev` is 16 bytes. So in ev + "a":[1@@}} the '[' sits at offset 20, and the message names
    // "the array opened at column 21".
    const std::string ev = R"({"type":"event",)";
    // Out-of-range messages quote the number after this prefix. A long one is cut to 36 characters
    // and "...", as the 400-nines row expects after its '-'.
    const std::string range =
        "a number that rounds to infinity as a double (the largest is 1.7976931348623157e308): ";
    const std::string type_is = "the top-level \"type\" is ";
    // The depth row puts 126 '[' after the event object (levels 2 to 127 with the object as level
    // 1) and marks the next '[', which would be level 128, one past kMaxDepth. Row order matters
    // to no test.
    std::vector<ReasonCase> t = {
        row("an array", R"(@@[{"type":"event"}])", R::not_object, "not_object",
            "not a JSON object: the line starts with '[', an array"),
        row("a string", R"(  @@"type")", R::not_object, "not_object",
            "not a JSON object: the line starts with '\"'"),
        row("an empty line", "@@", R::not_object, "not_object", "an empty line, not a JSON object"),
        row("blank", " \t@@", R::not_object, "not_object",
            "a line of white space only, not a JSON object"),
        row("NUL before the object", "@@" + std::string(1, '\0') + xft::kEvent, R::not_object,
            "not_object", "U+0000 (NUL, a control character) where the object should start"),
        row("DEL before the object", "@@\x7F" + xft::kEvent, R::not_object, "not_object",
            "U+007F (DEL, a control character) where the object should start"),
        row("a name expected", ev + R"(@@1:2})", R::name_expected, "name_expected",
            "a member name expected, found '1'"),
        row("single quotes", R"({@@'type':'event'})", R::name_expected, "name_expected",
            "a member name expected, found \"'\" | note: JSON strings take double quotes (\"), "
            "not single ones"),
        row("':' expected", R"({"type" @@"event"})", R::colon_expected, "colon_expected",
            "':' expected after the member name, found '\"'"),
        row("a value expected", R"({"type":@@})", R::value_expected, "value_expected",
            "a value expected, found '}'"),
        row("a value expected after '['", ev + R"("a":[@@}})", R::value_expected, "value_expected",
            "a value expected, found '}'"),
        row("a ']' where a value should be, in an object", ev + R"("a":@@]})", R::value_expected,
            "value_expected", "a value expected, found ']'"),
        row("a '}' after a comma in an array", ev + R"("a":[1,@@}})", R::value_expected,
            "value_expected", "a value expected, found '}'"),
        row("a ']' after a comma in an object", R"({"type":"event",@@]})", R::name_expected,
            "name_expected", "a member name expected, found ']'"),
        row("NaN", ev + R"("n":@@NaN})", R::value_expected, "value_expected",
            "a value expected, found 'NaN' | note: JSON's only words are true, false and null, "
            "in lower case (no NaN or Infinity)"),
        row("a trailing comma", R"({"type":"event"@@,})", R::trailing_comma, "trailing_comma",
            "a trailing comma: JSON allows no ',' before the closing bracket"),
        row("a trailing comma and white space", R"({"a":1@@,  })", R::trailing_comma,
            "trailing_comma", "a trailing comma: JSON allows no ',' before the closing bracket"),
        row("a trailing comma in an array", ev + R"("a":[1@@,]})", R::trailing_comma,
            "trailing_comma", "a trailing comma: JSON allows no ',' before the closing bracket"),
        row("a trailing comma and white space in an array", ev + R"("a":[1@@, ]})",
            R::trailing_comma, "trailing_comma",
            "a trailing comma: JSON allows no ',' before the closing bracket"),
        row("a comma missing", R"({"type":"event" @@"a":1})", R::comma_or_close_expected,
            "comma_or_close_expected",
            "',' or '}' expected after a member, found '\"' | note: a ',' between members may "
            "be missing"),
        row("a comma missing in an array", ev + R"("a":[1 @@2]})", R::comma_or_close_expected,
            "comma_or_close_expected", "',' or ']' expected after a value, found '2'"),
        row("a comma missing before a string in an array", ev + R"("a":[1 @@"b"]})",
            R::comma_or_close_expected, "comma_or_close_expected",
            "',' or ']' expected after a value, found '\"'"),
        row("a comma missing before a number in an object", R"({"type":"event" @@1})",
            R::comma_or_close_expected, "comma_or_close_expected",
            "',' or '}' expected after a member, found '1'"),
        row("a bracket of the other kind", ev + R"("a":[1@@}})", R::comma_or_close_expected,
            "comma_or_close_expected",
            "'}' does not close the array opened at column 21: ',' or ']' expected"),
        row("a bracket of the other kind in an object", ev + R"("a":{"b":1@@]})",
            R::comma_or_close_expected, "comma_or_close_expected",
            "']' does not close the object opened at column 21: ',' or '}' expected"),
        row("a raw tab in a string", ev + "\"s\":\"a@@\tb\"}", R::control_in_string,
            "control_in_string",
            "a raw control character U+0009 (TAB, a control character) in a string: write it "
            "as \\t"),
        row("a raw escape character", ev + "\"s\":\"@@\x1B[0m\"}", R::control_in_string,
            "control_in_string",
            "a raw control character U+001B (ESC, a control character) in a string: write it "
            "as \\u001B"),
        row("an invalid escape", ev + R"("s":"\@@x"})", R::bad_escape, "bad_escape",
            "an invalid escape: '\\' followed by 'x'; JSON's escapes are \\\" \\\\ \\/ \\b \\f "
            "\\n \\r \\t and \\uXXXX"),
        row("an invalid \\u escape", ev + R"("s":"\u12@@G4"})", R::bad_unicode_escape,
            "bad_unicode_escape",
            "an invalid \\u escape: 'G' where a hex digit should be (\\u takes four)"),
        row("a lone low surrogate", ev + R"("s":"@@\uDC00"})", R::unpaired_surrogate,
            "unpaired_surrogate",
            "an unpaired surrogate escape \\uDC00: a low surrogate with no high one before it"),
        row("a lone high surrogate", ev + R"("s":"@@\uD800"})", R::unpaired_surrogate,
            "unpaired_surrogate",
            "an unpaired surrogate escape \\uD800: a high surrogate not followed by a low one "
            "(\\uDC00 to \\uDFFF)"),
        row("a high surrogate, then another escape", ev + R"("s":"@@\uD800\n"})",
            R::unpaired_surrogate, "unpaired_surrogate",
            "an unpaired surrogate escape \\uD800: a high surrogate not followed by a low one "
            "(\\uDC00 to \\uDFFF)"),
        row("a high surrogate, then no low one", ev + R"("s":"@@\uD800\u0041"})",
            R::unpaired_surrogate, "unpaired_surrogate",
            "an unpaired surrogate escape \\uD800: a high surrogate not followed by a low one "
            "(\\uDC00 to \\uDFFF)"),
        row("a leading zero", ev + R"("n":-@@01})", R::leading_zero, "leading_zero",
            "a number with a leading zero"),
        row("a point without digits", ev + R"("n":1.@@})", R::bad_number, "bad_number",
            "a malformed number: a digit expected after '.', found '}'"),
        row("a minus alone", ev + R"("n":-@@,"a":1})", R::bad_number, "bad_number",
            "a malformed number: a digit expected after '-', found ','"),
        row("an exponent without digits", ev + R"("n":1E@@})", R::bad_number, "bad_number",
            "a malformed number: a digit expected after 'E', found '}'"),
        row("an exponent's sign alone", ev + R"("n":1e+@@})", R::bad_number, "bad_number",
            "a malformed number: a digit expected after the exponent's sign, found '}'"),
        row("a plus sign", ev + R"("n":@@+1})", R::bad_number, "bad_number",
            "a number cannot start with '+'"),
        row("1e400", ev + R"("n":@@1e400})", R::number_out_of_range, "number_out_of_range",
            range + "1e400"),
        row("a long number beyond range", ev + R"("n":[0,@@-)" + std::string(400, '9') + "]}",
            R::number_out_of_range, "number_out_of_range",
            range + "-" + std::string(36, '9') + "..."),
        row("a misspelt literal", ev + R"("b":@@nul})", R::bad_literal, "bad_literal",
            "a misspelt literal 'nul': true, false or null expected"),
        row("a literal's letters swapped", ev + R"("b":@@flase})", R::bad_literal, "bad_literal",
            "a misspelt literal 'flase': true, false or null expected"),
        row("nesting deeper than the limit",
            ev + R"("a":)" + std::string(xft::kMaxDepth - 1, '[') + "@@[" +
                std::string(xft::kMaxDepth, ']') + "}",
            R::too_deep, "too_deep",
            "nesting deeper than " + std::to_string(xft::kMaxDepth) + " levels"),
        row("text after the object", R"({"type":"event"} @@x)", R::text_after_object,
            "text_after_object", "text after the object, found 'x'"),
        row("a second object on the line", R"({"type":"event"}@@{"type":"event"})",
            R::text_after_object, "text_after_object",
            "text after the object, found '{' | note: a second object on the line: the fixture "
            "reads one JSON text per line"),
        row("text after an object with no type", R"({"seq":1}@@,"type":"event"})",
            R::text_after_object, "text_after_object", "text after the object, found ','"),
        row("text after an object whose type is no event", R"({"type":"x"}  @@x)",
            R::text_after_object, "text_after_object", "text after the object, found 'x'"),
        row("a byte-order mark", "@@\xEF\xBB\xBF" + xft::kEvent, R::not_white_space,
            "not_white_space",
            "a character U+FEFF (a byte-order mark) before the object: only White_Space may "
            "stand there"),
        row("a character after the object", xft::kEvent + " @@\xC2\xA9", R::not_white_space,
            "not_white_space",
            "a character U+00A9 '\xC2\xA9' after the object: only White_Space may stand there"),
        row("a character after an object whose type is no event",
            "{\"type\":\"x\"}\xC2\xA0@@\xE2\x80\x8B", R::not_white_space, "not_white_space",
            "a character U+200B (a zero-width space) after the object: only White_Space may "
            "stand there"),
        row("type one level too deep", R"({"data":{"type":"event"}@@})", R::no_type, "no_type",
            "no top-level \"type\" member in the object | note at 10: a \"type\" member inside "
            "another container: only a top-level one counts"),
        row("Type", R"({"Type":"event"@@})", R::no_type, "no_type",
            "no top-level \"type\" member in the object | note at 2: the member \"Type\" is not "
            "\"type\": letter case counts"),
        row("no type at all", R"({@@})", R::no_type, "no_type",
            "no top-level \"type\" member in the object"),
        row("\"Event\"", R"({"seq":2,"type":@@"Event","name":"save"})", R::type_not_event,
            "type_not_event",
            type_is + "\"Event\", not \"event\" | note: only letter case differs: the fixture "
                      "compares with \"event\" exactly"),
        row("a type with white space", R"({"type": @@" event"})", R::type_not_event,
            "type_not_event",
            type_is +
                "\" event\", not \"event\" | note: the white space around \"event\" counts: the "
                "fixture compares exactly"),
        row("a later type that is not an event", R"({"type":"event", "type" : @@1})",
            R::type_not_event, "type_not_event",
            type_is + "the number 1, not the string \"event\""),
        row("a type that is null", R"({"type":@@null})", R::type_not_event, "type_not_event",
            type_is + "null, not the string \"event\""),
        row("a type that is an object", R"({"type":@@{"name":"event"}})", R::type_not_event,
            "type_not_event", type_is + "an object, not the string \"event\""),
        row("an escaped type name", R"({"a":1,"t\u0079pe":@@"evnt"})", R::type_not_event,
            "type_not_event", type_is + "\"evnt\", not \"event\""),
        row("a long type", R"({"type":@@")" + std::string(60, 'x') + "\"}", R::type_not_event,
            "type_not_event", type_is + "\"" + std::string(36, 'x') + "..., not \"event\""),
        row("a type name inside a string value", R"({"type":@@"x","s":"\"type\":\"event\""})",
            R::type_not_event, "type_not_event", type_is + "\"x\", not \"event\""),
        row("the line ends inside a string", R"({"type":"eve@@)", R::unfinished, "unfinished",
            "the line ends inside a string opened at column 9"),
        row("the line ends inside the object", R"({"seq":45,"type":"event"@@)", R::unfinished,
            "unfinished", "the line ends before the object opened at column 1 is closed"),
        row("the line ends after a comma", R"({"type":"event",@@)", R::unfinished, "unfinished",
            "the line ends before the object opened at column 1 is closed"),
        row("the line ends in nested containers", ev + R"("a":[1,{"b":@@)", R::unfinished,
            "unfinished",
            "the line ends before the object opened at column 24 is closed (3 containers are "
            "open)"),
        row("the line ends in an array", ev + R"("a":[1@@)", R::unfinished, "unfinished",
            "the line ends before the array opened at column 21 is closed (2 containers are "
            "open)"),
        row("the line ends inside a number", R"({"n":1.@@)", R::unfinished, "unfinished",
            "the line ends inside a number started at column 6"),
        row("the line ends inside a literal", R"({"b":tr@@)", R::unfinished, "unfinished",
            "the line ends inside a literal 'tr'"),
        row("the line ends after a backslash", R"({"s":"\@@)", R::unfinished, "unfinished",
            "the line ends after a backslash in a string"),
        row("the line ends inside a \\u escape", R"({"s":"\u12@@)", R::unfinished, "unfinished",
            "the line ends inside a \\u escape"),
        row("the line ends after a high surrogate", ev + R"("s":"\uD800@@)", R::unfinished,
            "unfinished", "the line ends after a high surrogate escape, before its low one"),
        row("a byte never in UTF-8", "{\"s\":\"@@\xFF\"}", R::invalid_byte, "invalid_byte",
            "byte 0xFF never occurs in UTF-8"),
        row("a two-byte overlong lead", "{\"type\":\"@@\xC0\x80\"}", R::invalid_byte,
            "invalid_byte", "byte 0xC0 never occurs in UTF-8"),
        row("an overlong three-byte form", "{\"type\":\"@@\xE0\x80\x80\"}", R::overlong, "overlong",
            "an overlong UTF-8 form: 0xE0 0x80 begins a character in more bytes than it takes"),
        row("a surrogate in UTF-8", "{\"type\":\"@@\xED\xA0\x80\"}", R::encoded_surrogate,
            "encoded_surrogate",
            "a surrogate in UTF-8: 0xED 0xA0 0x80 is U+D800, which UTF-8 may not hold"),
        row("beyond U+10FFFF", "{\"type\":\"@@\xF4\x90\x80\x80\"}", R::beyond_unicode,
            "beyond_unicode",
            "a code point beyond U+10FFFF: 0xF4 0x90 0x80 0x80 would be U+110000"),
        row("a stray continuation byte", "{\"type\":\"@@\x80\"}", R::stray_continuation,
            "stray_continuation",
            "byte 0x80 is a UTF-8 continuation byte with no lead byte before it"),
        row("a Latin-1 e-acute", "{\"type\":\"caf@@\xE9\"}", R::cut_short, "cut_short",
            "a UTF-8 sequence cut short: 0xE9 begins a character of 3 bytes, but 0x22 follows"),
        row("a sequence cut short", "{\"type\":\"@@\xE2\x82\"}", R::cut_short, "cut_short",
            "a UTF-8 sequence cut short: 0xE2 0x82 begin a character of 3 bytes, but 0x22 "
            "follows"),
        row("a sequence cut short before the object", " @@\xE2\x82{}", R::cut_short, "cut_short",
            "a UTF-8 sequence cut short: 0xE2 0x82 begin a character of 3 bytes, but 0x7B "
            "follows"),
    };
    return t;
  }();
  // The tests take the table by reference, and it lives until the program ends.
  return cases;
}

// Rows whose reason ends the input are expected as "input ends", and all others as "ignored".
Outcome outcome_of(Reason reason) {
  return xlate_fixture::ends_input(reason) ? Outcome::input_ends : Outcome::ignored;
}

TEST(Explainer, EveryReasonHasARow) {
  // The vector has one slot per Reason below kCount. The check loop starts at 1, so the first
  // enumerator needs no row.
  std::vector<bool> seen(static_cast<size_t>(Reason::kCount));
  for (const ReasonCase& c : reason_cases())
    seen[static_cast<size_t>(c.reason)] = true;
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_TRUE(seen[i]) << "no row for: " << xlate_fixture::reason_id(static_cast<Reason>(i));
}

// Each row whole, with LF or CR LF or neither, and in pieces of 1 to 7 bytes: one report, with
// the row's reason, column and words, from the program's scanner and from the core alone.
TEST(Explainer, ReasonColumnAndWordsOfEachRule) {
  // Each row is run with three line ends, eight piece sizes and two paths: 48 runs, each expecting
  // the same single line of text.
  for (const ReasonCase& c : reason_cases()) {
    SCOPED_TRACE(c.name + " | line: " + ::testing::PrintToString(c.line));
    // This is the text form of the verdict, with a space, unlike the JSON form's "input_ends".
    const std::string verdict = outcome_of(c.reason) == Outcome::ignored ? "ignored" : "input ends";
    const std::string want = verdict + " at " + std::to_string(c.column) + ": " + c.message + "\n";
    // With the empty ending, the line is ended only by finish. With "\r\n", the CR must not shift
    // the column or change the words.
    for (const char* end : {"\n", "\r\n", ""}) {
      SCOPED_TRACE(std::string("ended by ") + ::testing::PrintToString(std::string(end)));
      const std::string input = c.line + end;
      // The empty-line row with no ending is an empty input, which holds no line and so draws no
      // report.
      if (input.empty()) continue;  // no line at all
      // Piece 0 feeds the line whole. Sizes 1 to 7 cut it at every offset, so the marked byte and
      // the bytes around it land at different spots within a piece.
      for (size_t piece = 0; piece <= 7; ++piece) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        const Explained program = explain<Paths::vector>(input, piece);
        // `want` holds exactly one line, so passing this ASSERT means there is one report. It also
        // stops the test before reports[0] is read when the count is wrong.
        ASSERT_EQ(joined(program.shown), want);
        // The reason is checked apart from the words, because several reasons share one message,
        // such as value_expected and name_expected both reporting a '}' or ']'.
        EXPECT_EQ(program.reports[0].reason, c.reason);
        // The core alone must produce the same text as the program's vector path for every ending
        // and piece size.
        EXPECT_EQ(joined(explain<Paths::core>(input, piece).shown), want);
      }
    }
  }
}

// The JSON form names each row's reason by its identifier, with the same column and verdict.
TEST(Explainer, ReasonIdentifierInTheJsonForm) {
  for (const ReasonCase& c : reason_cases()) {
    SCOPED_TRACE(c.name + " | line: " + ::testing::PrintToString(c.line));
    // The JSON form spells the verdict with an underscore.
    const std::string verdict = outcome_of(c.reason) == Outcome::ignored ? "ignored" : "input_ends";
    // Only the prefix up to "message": is compared. The message and notes follow in JSON escaping,
    // and their words are already checked by the text-form test.
    const std::string want = "{\"file\":\"t\",\"line\":1,\"column\":" + std::to_string(c.column) +
                             ",\"verdict\":\"" + verdict + "\",\"reason\":\"" + c.id +
                             "\",\"message\":";
    // The row is given a final LF and reported by the program's own explain_input, as for a file
    // named "t".
    const std::string json = report_of(c.line + "\n", Format::json);
    EXPECT_EQ(json.substr(0, want.size()), want);
  }
}

// Where a bad sequence meets the end of its line or of the input, and the lines after it.
TEST(Explainer, InputEndsAtBadUtf8) {
  // This is the shared start of the cut-short message. The ending says whether the line or the
  // input ended first.
  const std::string cut = "a UTF-8 sequence cut short: 0xE2 0x82 begin a character of 3 bytes, ";
  // Cut after two bytes, the surrogate's exact code point is unknown, so the message names the
  // range U+D800 to U+DFFF. The whole three-byte row names U+D800 itself.
  const std::string surrogate =
      "a surrogate in UTF-8: 0xED 0xA0 begins one of U+D800 to U+DFFF, which UTF-8 may not hold";
  struct Case {
    std::string name, input, want;
  } cases[] = {
      {"cut by the end of input", "{\"a\":\"\xE2\x82",
       "input ends at 7: " + cut + "but the input ends\n"},
      {"cut by the end of the line", "{\"a\":\"\xE2\x82\nx\n",
       "input ends at 7: " + cut + "but the line ends\nnot read: 1\n"},
      {"a surrogate cut by the end of input", "{\"a\":\"\xED\xA0",
       "input ends at 7: " + surrogate + "\n"},
      {"lines after it, the last without LF",
       xft::kEvent + "\n{\"a\":\"\xC0\x80\"}\n" + xft::kEvent + "\n\nlast",
       "answered\ninput ends at 7: byte 0xC0 never occurs in UTF-8\nnot read: 3\n"},
      {"one line after it, without LF", "\xC0\x80\nx",
       "input ends at 1: byte 0xC0 never occurs in UTF-8\nnot read: 1\n"},
      {"lines after it, each with LF", "\x80\n\n\n",
       "input ends at 1: byte 0x80 is a UTF-8 continuation byte with no lead byte before it\nnot "
       "read: 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 1 to 3 bytes split the two- and three-byte sequences between feeds, and the report
    // must not change.
    for (size_t piece : {0, 1, 2, 3}) {
      SCOPED_TRACE("piece size " + std::to_string(piece));
      EXPECT_EQ(joined(explain<Paths::vector>(c.input, piece).shown), c.want);
    }
  }
}

// The line that counts the lines after the one where the input ended, and the summary, in both
// forms: one line after it without its LF, and several, the last without its LF.
TEST(Explainer, NotReadLineAndSummary) {
  // This is the number of command lines in the full answer as text. It is 8 for kFullAnswer as
  // listed in protocol.h.
  const std::string full = std::to_string(std::size(xft::kFullAnswer));
  // The text form's headline reads file:line:column: error: message.
  const std::string bad = "t:1:1: error: byte 0xC0 never occurs in UTF-8\n";
  const std::string bad_json =
      R"({"file":"t","line":1,"column":1,"verdict":"input_ends","reason":"invalid_byte",)"
      R"("message":"byte 0xC0 never occurs in UTF-8","notes":[]})"
      "\n";
  // In each case the not-read line names the line range and count, and the summary counts every
  // line, including the last one without an LF.
  struct Case {
    std::string name, input, text, json;
  } cases[] = {
      {"one line after it, without LF", "\xC0\x80\nx",
       bad + "t:2: not read: line 2 (1 line)\n"
             "t: 2 lines: 0 answered, 0 ignored, the input ends at line 1 (bad UTF-8), 1 not "
             "read\n",
       bad_json + R"({"file":"t","line":2,"end_line":2,"column":null,"verdict":"not_read",)"
                  R"j("reason":"not_read","message":"not read: line 2 (1 line)","notes":[]})j"
                  "\n"
                  R"({"file":"t","summary":{"lines":2,"answered":0,"ignored":0,"input_ended_at":1,)"
                  R"("not_read":1}})"
                  "\n"},
      {"several lines after it, the last without LF", "\xC0\x80\n" + xft::kEvent + "\n\nx",
       bad + "t:2: not read: lines 2 to 4 (3 lines)\n"
             "t: 4 lines: 0 answered, 0 ignored, the input ends at line 1 (bad UTF-8), 3 not "
             "read\n",
       bad_json +
           R"({"file":"t","line":2,"end_line":4,"column":null,"verdict":"not_read",)"
           R"j("reason":"not_read","message":"not read: lines 2 to 4 (3 lines)","notes":[]})j"
           "\n"
           R"({"file":"t","summary":{"lines":4,"answered":0,"ignored":0,"input_ended_at":1,)"
           R"("not_read":3}})"
           "\n"},
      {"after an answered line", xft::kEvent + "\n\xC0\x80\nx\ny",
       "t:1: note: answered with " + full +
           " command lines\n"
           "t:2:1: error: byte 0xC0 never occurs in UTF-8\n"
           "t:3: not read: lines 3 to 4 (2 lines)\n"
           "t: 4 lines: 1 answered, 0 ignored, the input ends at line 2 (bad UTF-8), 2 not read\n",
       R"({"file":"t","line":1,"column":null,"verdict":"answered","reason":"event",)"
       R"("message":"answered with )" +
           full +
           R"( command lines","notes":[]})"
           "\n"
           R"({"file":"t","line":2,"column":1,"verdict":"input_ends","reason":"invalid_byte",)"
           R"("message":"byte 0xC0 never occurs in UTF-8","notes":[]})"
           "\n"
           R"({"file":"t","line":3,"end_line":4,"column":null,"verdict":"not_read",)"
           R"j("reason":"not_read","message":"not read: lines 3 to 4 (2 lines)","notes":[]})j"
           "\n"
           R"({"file":"t","summary":{"lines":4,"answered":1,"ignored":0,"input_ended_at":2,)"
           R"("not_read":2}})"
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Excerpts are turned off for the text form, so only headlines, the not-read line and the
    // summary are compared. The JSON form is taken with its defaults.
    EXPECT_EQ(report_of(c.input, Format::text, false), c.text);
    EXPECT_EQ(report_of(c.input, Format::json), c.json);
  }
}

// The caret under the column as the user sees the line: after a tab or a CR shown as an escape,
// after a byte shown as \xHH or an invisible character as <U+XXXX>, at the width shown; after a
// wide character two columns on, after a combining mark none. Each row: the line, and the
// excerpt and caret as they stand after "    1 | " and "      | ".
TEST(Explainer, CaretAfterCharactersOfOtherWidths) {
  // This line holds 41 three-byte characters, each two columns wide, which is enough to make the
  // excerpt show a window of the line.
  std::string long_line = R"({"s":")";
  for (int i = 0; i < 41; ++i)
    long_line += "日";
  long_line += R"(", "type":"Event"})";
  // Each caret is the count of columns shown before the error plus one. For example, in the tab
  // row {"type": is 8 columns and the tab is shown as \t in 2 more, so the caret follows 10 spaces
  // under the '"' of "Event".
  const struct {
    std::string name, line, shown, caret;
  } cases[] = {
      {"a tab", "{\"type\":\t\"Event\"}", R"({"type":\t"Event"})", R"(          ^)"},
      {"a CR", "{\"type\":\r\"Event\"}", R"({"type":\r"Event"})", R"(          ^)"},
      {"a control byte", "{\"s\":\"\x7F\",\"type\":\"Event\"}", R"({"s":"\x7F","type":"Event"})",
       R"(                   ^)"},
      {"an invisible character", "{\"s\":\"\xEF\xBB\xBF\",\"type\":\"Event\"}",
       R"({"s":"<U+FEFF>","type":"Event"})", R"(                       ^)"},
      {"an invisible character beyond U+FFFF", "{\"s\":\"\xF3\xA0\x80\x81\",\"type\":\"Event\"}",
       R"({"s":"<U+E0001>","type":"Event"})", R"(                        ^)"},
      {"wide characters, of three bytes and of four", R"({"s":"日😀","type":"Event"})",
       R"({"s":"日😀","type":"Event"})", R"(                   ^)"},
      // An e with U+0301 over it: one column.
      {"a combining mark", "{\"n\":\"e\xCC\x81\",\"type\":\"Event\"}",
       "{\"n\":\"e\xCC\x81\",\"type\":\"Event\"}", R"(                ^)"},
      // The window of a long line starts at a character: the last 12 of the 41.
      {"wide characters in the window of a long line", long_line,
       R"(...日日日日日日日日日日日日", "type":"Event"})",
       R"(                                     ^)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " | line: " + ::testing::PrintToString(c.line));
    // The report's first line is the headline. The excerpt and caret lines follow it.
    const std::string report = report_of(c.line + "\n", Format::text);
    // `first` is the start of the excerpt line, just past the headline's LF.
    const size_t first = report.find('\n') + 1;
    // This finds the end of the caret line, one LF after the excerpt's own LF, including that LF.
    const size_t excerpt_end = report.find('\n', report.find('\n', first) + 1) + 1;
    EXPECT_EQ(report.substr(first, excerpt_end - first),
              "    1 | " + c.shown + "\n      | " + c.caret + "\n");
  }
}

TEST(Explainer, CharacterThatIsNotWhiteSpace) {
  // The byte-order mark before the object is reported with its code point in `character`.
  const auto reports = explain<Paths::vector>("\xEF\xBB\xBF{\"type\":\"event\"}\n").reports;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].character, 0xFEFFu);
  // On the core path, a four-byte character after the object with no final LF still gives its full
  // code point.
  EXPECT_EQ(explain<Paths::core>("{\"type\":\"event\"}\xF0\x9F\x98\x80").reports[0].character,
            0x1F600u);
}

// Lines longer than the explainer keeps get the first look's report, the same reason and verdict.
TEST(Explainer, LinesLongerThanItKeeps) {
  // Padding of kKept bytes makes every line below longer than the explainer keeps. The expected
  // words then lack the detail of the table: no quoted type and no "opened at column".
  const std::string pad(xlate_fixture::LineExplainer::kKept, 'x');
  const std::string type_line = R"({"type":"Event","pad":")" + pad + "\"}";
  // The column falls on the line's last byte, the closing '}'.
  EXPECT_EQ(joined(explain<Paths::vector>(type_line + "\n", 4096).shown),
            "ignored at " + std::to_string(type_line.size()) +
                ": the top-level \"type\" is not the string \"event\"\n");
  const std::string after = type_line + " x";
  EXPECT_EQ(joined(explain<Paths::vector>(after, 4096).shown),
            "ignored at " + std::to_string(after.size()) + ": text after the object, found 'x'\n");
  const std::string open = R"({"pad":")" + pad + "\",";
  // The column is one past the last byte of the line, where its LF stands.
  EXPECT_EQ(joined(explain<Paths::vector>(open + "\n", 4096).shown),
            "ignored at " + std::to_string(open.size() + 1) +
                ": the line ends before the object is closed\n");
  const std::string comma = R"({"pad":")" + pad + "\",  }";
  // Here the core path is fed in pieces of 1000 with no LF. The column is size - 3, which is the
  // ',' before the two spaces and '}'.
  EXPECT_EQ(joined(explain<Paths::core>(comma, 1000).shown),
            "ignored at " + std::to_string(comma.size() - 3) +
                ": a trailing comma: JSON allows no ',' before the closing bracket\n");
  // A bracket of the other kind, named by what it fails to close in each kind of container.
  const std::string object = R"({"pad":")" + pad + "\"]";
  // This is the object case: a ']' where the object needs ',' or '}'.
  EXPECT_EQ(joined(explain<Paths::vector>(object + "\n", 4096).shown),
            "ignored at " + std::to_string(object.size()) +
                ": ']' does not close the object: ',' or '}' expected\n");
  // This is the array case: a '}' while the array opened by "a":[ is still open.
  const std::string array = R"({"a":[")" + pad + "\"}";
  EXPECT_EQ(joined(explain<Paths::vector>(array + "\n", 4096).shown),
            "ignored at " + std::to_string(array.size()) +
                ": '}' does not close the array: ',' or ']' expected\n");
}

// The verdicts of a stream, one per line, by the program's scanner fed as the fixture feeds it,
// in pieces of `piece` bytes (0: whole).
std::vector<Verdict> scanner_verdicts(std::string_view bytes, size_t piece) {
  // An input that does not end in an LF still has a last line, which the scanner is told to count.
  const bool last_line = !bytes.empty() && bytes.back() != '\n';
  // A piece of 0 passes no cut points, so the scanner gets the stream whole.
  return scanner_tests::scan_with_cuts(
      bytes, piece == 0 ? std::vector<size_t>{} : scanner_tests::even_cuts(bytes.size(), piece),
      last_line);
}

std::vector<Verdict> explainer_verdicts(const std::vector<LineReport>& reports) {
  std::vector<Verdict> verdicts;
  for (const LineReport& r : reports) {
    // Not-read reports are skipped, since they stand for lines after the end of input rather than
    // a line's own verdict.
    if (r.outcome == Outcome::not_read) continue;
    // Answered maps to event, ignored to other, and any other outcome reaching here to
    // invalid_utf8.
    verdicts.push_back(r.outcome == Outcome::answered  ? Verdict::event
                       : r.outcome == Outcome::ignored ? Verdict::other
                                                       : Verdict::invalid_utf8);
  }
  return verdicts;
}

// The explainer on a stream: it agrees with the scanner on every line, and the core alone says
// the same of every line as the program's scanner, whatever the pieces.
void expect_explainer_agrees(std::string_view input) {
  // The whole-input report of the vector path is the reference that every other split and path is
  // compared with below.
  const Explained program = explain<Paths::vector>(input);
  EXPECT_EQ(explainer_verdicts(program.reports), scanner_verdicts(input, 0));
  // The same stream is fed in pieces of 1, 5 and 64 bytes, so lines and multibyte sequences
  // straddle pieces.
  for (size_t piece : {1, 5, 64}) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    EXPECT_EQ(explainer_verdicts(explain<Paths::vector>(input, piece).reports),
              scanner_verdicts(input, piece));
    // The core must produce the same words as the vector path, not just the same verdicts.
    EXPECT_EQ(explain<Paths::core>(input, piece).shown, program.shown);
  }
  // This checks that the choice of `wide` never changes what is shown.
  for (const Wide wide : {Wide::none, Wide::avx2})
    EXPECT_EQ(explain<Paths::vector>(input, 0, wide).shown, program.shown);
}

TEST(Explainer, AgreesWithTheScannerOnTheCaseTable) {
  std::string stream;
  // Each case is first checked alone with its own LF.
  for (const LineCase& c : xft::line_cases()) {
    SCOPED_TRACE(c.name);
    expect_explainer_agrees(c.line + "\n");
    // Invalid UTF-8 lines stay out of the shared stream, since such a line ends the input and
    // every later case would then be not read.
    if (c.verdict != Verdict::invalid_utf8) stream += c.line + "\n";
  }
  // The alignment cases are only added to the shared stream, where they land at varied offsets
  // after the lines before them.
  for (const LineCase& c : xft::alignment_cases())
    stream += c.line + "\n";
  expect_explainer_agrees(stream);
}

TEST(Explainer, AgreesWithTheScannerOnTheJsonCorpus) {
  namespace fs = std::filesystem;
  // The corpus directory comes from a macro set at build time. A missing directory fails here
  // rather than passing with no files.
  const fs::path dir = XLATE_FIXTURE_JSON_SUITE_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    // The file is read whole in binary, so CRs, NULs and a missing final LF reach the explainer
    // unchanged.
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    SCOPED_TRACE(entry.path().filename().string());
    // As a file is: maybe several lines, maybe no LF at the end; and as one line of a host.
    expect_explainer_agrees(text);
    ++files;
  }
  // Requiring more than 300 files catches a directory that exists but holds few or none of the
  // corpus files.
  EXPECT_GT(files, 300u);
}

// The Windows command line, split as the C runtime splits it: the explainer reads its file names
// from the wide command line there.
TEST(Explainer, WindowsCommandLine) {
  // The rows follow the C runtime's rules. Backslashes not before a quote stay as written. Before
  // a quote, 2n backslashes give n and toggle quoting, while 2n+1 give n and a literal quote, so
  // \\\"q becomes \"q. Inside quotes, "" gives one quote, so "a""b" becomes a"b, and a lone "" is
  // an empty argument. Runs of spaces and tabs outside quotes separate arguments.
  const struct {
    const wchar_t* line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"explain.exe a b", {L"explain.exe", L"a", L"b"}},
      {L"\"C:\\Program Files\\explain.exe\"  \t x", {L"C:\\Program Files\\explain.exe", L"x"}},
      {L"e \"\x65E5 \x672C.txt\" --mode=full", {L"e", L"\x65E5 \x672C.txt", L"--mode=full"}},
      {L"e a\\\\b \\\\\\\"q \"x\\\\\" y", {L"e", L"a\\\\b", L"\\\"q", L"x\\", L"y"}},
      {L"e \"a\"\"b\" \"\"", {L"e", L"a\"b", L""}},
      {L"e C:\\dir\\ end", {L"e", L"C:\\dir\\", L"end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.line)));
    // The whole split is compared, including the program name as the first element.
    EXPECT_EQ(xlate_fixture::split_command_line(c.line), c.args);
  }
}

}  // namespace explain_tests
