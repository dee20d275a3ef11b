// One table of input lines (without their LF) and what the fixture must make of each, shared by
// the in-process scanner tests and the black-box tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

namespace xft {

enum class Verdict {
  event,         // answered
  other,         // ignored, the next line is read
  invalid_utf8,  // not well-formed UTF-8: the input ends at this line
};

struct LineCase {
  std::string name;
  std::string line;  // never holds an LF
  Verdict verdict;
};

inline const std::string kEvent = R"({"type":"event"})";

// An event object with one further member "x" holding `value`.
inline std::string event_with(std::string_view value) {
  return R"({"type":"event","x":)" + std::string(value) + "}";
}

// `depth` arrays nested in one another: depth 1 is "[]".
inline std::string nested_arrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` objects nested in one another: depth 1 is "{}".
inline std::string nested_objects(size_t depth) {
  std::string text;
  for (size_t i = 1; i < depth; ++i)
    text += R"({"a":)";
  return text + "{}" + std::string(depth - 1, '}');
}

// Arrays and objects alternating, `depth` levels, the outermost an array.
inline std::string nested_mixed(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    bool array = i % 2 == 0;
    open += array ? "[" : R"({"a":)";
    close.insert(close.begin(), array ? ']' : '}');
  }
  // The innermost level must hold a value if it is an object.
  if (depth % 2 == 0) open += "1";
  return open + close;
}

// Every character with the Unicode White_Space property except LF, which ends a line.
inline const std::vector<std::pair<std::string, std::string>>& white_space_characters() {
  static const std::vector<std::pair<std::string, std::string>> list = {
      {"U+0009", "\t"},
      {"U+000B", "\v"},
      {"U+000C", "\f"},
      {"U+000D", "\r"},
      {"U+0020", " "},
      {"U+0085", "\xC2\x85"},
      {"U+00A0", "\xC2\xA0"},
      {"U+1680", "\xE1\x9A\x80"},
      {"U+2000", "\xE2\x80\x80"},
      {"U+2001", "\xE2\x80\x81"},
      {"U+2002", "\xE2\x80\x82"},
      {"U+2003", "\xE2\x80\x83"},
      {"U+2004", "\xE2\x80\x84"},
      {"U+2005", "\xE2\x80\x85"},
      {"U+2006", "\xE2\x80\x86"},
      {"U+2007", "\xE2\x80\x87"},
      {"U+2008", "\xE2\x80\x88"},
      {"U+2009", "\xE2\x80\x89"},
      {"U+200A", "\xE2\x80\x8A"},
      {"U+2028", "\xE2\x80\xA8"},
      {"U+2029", "\xE2\x80\xA9"},
      {"U+202F", "\xE2\x80\xAF"},
      {"U+205F", "\xE2\x81\x9F"},
      {"U+3000", "\xE3\x80\x80"},
  };
  return list;
}

// Look-alikes that are not White_Space and so stay in the line.
inline const std::vector<std::pair<std::string, std::string>>& not_white_space_characters() {
  static const std::vector<std::pair<std::string, std::string>> list = {
      {"U+001C", "\x1C"},         {"U+001D", "\x1D"},         {"U+001E", "\x1E"},
      {"U+001F", "\x1F"},         {"U+200B", "\xE2\x80\x8B"}, {"U+180E", "\xE1\xA0\x8E"},
      {"U+FEFF", "\xEF\xBB\xBF"},
  };
  return list;
}

// A number, and the verdict of an event line that holds it.
struct NumberCase {
  std::string text;
  Verdict verdict;
};

// The tables of cases, built on first use. Their definitions below are compiled once, into
// cases.cpp, rather than into every test that reads them. The numbers are in the lines' table,
// alone and in lists; tests that move them about take them from their own table.
const std::vector<LineCase>& line_cases();
const std::vector<LineCase>& alignment_cases();
const std::vector<NumberCase>& number_cases();

// An event line whose member "x" is a long list of numbers with `number` `at` bytes after the
// start of its fourth number (0, or 2 and up: a number and its comma take two bytes at least),
// and enough numbers after it to fill a 64-byte block, so that for `at` up to 64 it stands at
// every place of the blocks that lists are checked in from there; the list is the innermost of
// `depth` arrays. The numbers around it are short ones of every shape, none near a border.
inline std::string in_number_list(std::string_view number, size_t at, size_t depth = 1) {
  std::string list = std::string(depth, '[') + "1,-2.5,3e2,";
  if (at % 2 == 1) list += "10,";
  for (size_t n = at % 2 == 1 ? 3 : 0; n < at; n += 2)
    list += "7,";
  list += number;
  for (int i = 0; i < 3; ++i)
    list += ",1.5,-2e-3,0,77,-0.25,3E+8";
  return event_with(list + std::string(depth, ']'));
}

#ifdef XLATE_FIXTURE_CASE_TABLES
namespace cases_detail {

inline void add_framing_and_structure(std::vector<LineCase>& t) {
  using V = Verdict;
  t.push_back({"plain event", kEvent, V::event});
  t.push_back({"CR before LF", kEvent + "\r", V::event});
  t.push_back({"CR between every token", "{\r\"type\"\r:\r\"event\"\r}", V::event});
  t.push_back({"spaces and tabs between tokens", " {\t\"type\" :\t \"event\" \t} ", V::event});
  t.push_back({"CR inside the string value", "{\"type\":\"ev\rent\"}", V::other});
  t.push_back({"empty line", "", V::other});
  t.push_back({"white space only", " \t \r", V::other});
  t.push_back({"CR only", "\r", V::other});
  t.push_back({"NUL byte outside JSON", std::string("\0", 1) + kEvent, V::other});
  t.push_back({"NUL byte inside a string", event_with(std::string("\"a\0b\"", 5)), V::other});
  t.push_back({"other members before and after",
               R"({"a":1,"b":[true,false,null],"type":"event","c":{"d":"e"},"f":-2.5E+3})",
               V::event});
  t.push_back({"empty object and array members", R"({"o":{},"type":"event","a":[]})", V::event});
  t.push_back({"nested type member with another value",
               R"({"type":"event","inner":{"type":"other"}})", V::event});
  t.push_back({"nested event object only", R"({"inner":{"type":"event"}})", V::other});
  t.push_back({"array holding an event object", "[" + kEvent + "]", V::other});
  t.push_back({"bare string event", "\"event\"", V::other});
  t.push_back({"bare number", "1", V::other});
  t.push_back({"bare null", "null", V::other});
  t.push_back({"empty object", "{}", V::other});
  t.push_back({"object without type", R"({"kind":"event"})", V::other});
  t.push_back({"unclosed object", R"({"type":"event")", V::other});
  t.push_back({"unclosed string", R"({"type":"event)", V::other});
  t.push_back({"lone open brace", "{", V::other});
  t.push_back({"unclosed deep arrays", std::string(10000, '['), V::other});
  t.push_back({"plain text", "hello", V::other});
}

inline void add_event_test(std::vector<LineCase>& t) {
  using V = Verdict;
  t.push_back({"name and value escaped, lower hex",
               R"({"\u0074\u0079\u0070\u0065":"\u0065\u0076\u0065\u006e\u0074"})", V::event});
  t.push_back({"value escaped, upper hex", R"({"type":"eve\u006Et"})", V::event});
  t.push_back({"name partly escaped", R"({"typ\u0065":"event"})", V::event});
  t.push_back({"escaped name decodes to Type", R"({"\u0054ype":"event"})", V::other});
  t.push_back({"escaped value decodes to Event", R"({"type":"\u0045vent"})", V::other});
  t.push_back({"value Event", R"({"type":"Event"})", V::other});
  t.push_back({"value EVENT", R"({"type":"EVENT"})", V::other});
  t.push_back({"value with trailing space", R"({"type":"event "})", V::other});
  t.push_back({"value with leading space", R"({"type":" event"})", V::other});
  t.push_back({"value with a letter added", R"({"type":"events"})", V::other});
  t.push_back({"value cut short", R"({"type":"even"})", V::other});
  t.push_back({"value with escaped NUL added", R"({"type":"event\u0000"})", V::other});
  t.push_back({"name with escaped NUL added", R"({"type\u0000":"event"})", V::other});
  t.push_back({"name Type", R"({"Type":"event"})", V::other});
  t.push_back({"name with trailing space", R"({"type ":"event"})", V::other});
  t.push_back({"value a number", R"({"type":1})", V::other});
  t.push_back({"value null", R"({"type":null})", V::other});
  t.push_back({"value true", R"({"type":true})", V::other});
  t.push_back({"value array holding event", R"({"type":["event"]})", V::other});
  t.push_back({"value an event object", R"({"type":{"type":"event"}})", V::other});
  t.push_back({"duplicate type, last is event", R"({"type":"other","type":"event"})", V::event});
  t.push_back(
      {"duplicate type, last is not event", R"({"type":"event","type":"other"})", V::other});
  t.push_back({"duplicate type, last is null", R"({"type":"event","a":1,"type":null})", V::other});
  t.push_back(
      {"duplicate type, last escaped event", R"({"type":1,"\u0074ype":"event"})", V::event});
  t.push_back({"duplicate other keys", R"({"a":1,"type":"event","a":2})", V::event});
  // Non-ASCII, control and escaped characters in the compared strings.
  t.push_back(
      {"non-ASCII member name before type", "{\"\xC3\xA9\":1,\"type\":\"event\"}", V::event});
  t.push_back({"non-ASCII letter in the name", "{\"typ\xC3\xA9\":\"event\"}", V::other});
  t.push_back({"raw tab in the value", "{\"type\":\"even\t\"}", V::other});
  t.push_back({"escaped quote in the name", R"({"ty\"pe":"event"})", V::other});
}

inline void add_grammar(std::vector<LineCase>& t) {
  using V = Verdict;
  t.push_back({"second object after", kEvent + "{}", V::other});
  t.push_back({"second event object after", kEvent + " " + kEvent, V::other});
  t.push_back({"comma after", kEvent + ",", V::other});
  t.push_back({"closing brace after", kEvent + "}", V::other});
  t.push_back({"letter after", kEvent + "x", V::other});
  t.push_back({"number after", kEvent + " 1", V::other});
  t.push_back({"letter before", "x" + kEvent, V::other});
  t.push_back({"trailing comma in object", R"({"type":"event",})", V::other});
  t.push_back({"trailing comma in array", event_with("[1,]"), V::other});
  t.push_back({"leading comma in array", event_with("[,1]"), V::other});
  t.push_back({"missing comma", R"({"type":"event" "a":1})", V::other});
  t.push_back({"missing colon", R"({"type" "event"})", V::other});
  t.push_back({"double colon", R"({"type"::"event"})", V::other});
  t.push_back({"unquoted name", R"({type:"event"})", V::other});
  t.push_back({"single quotes", R"({'type':'event'})", V::other});
  t.push_back({"comment", R"({"type":"event"/* c */})", V::other});
  t.push_back({"literals in lower case", event_with("[true,false,null]"), V::event});
  // Brackets must pair up, also in a run of closing brackets and right after a value.
  t.push_back({"object closed by a bracket", R"({"type":"event"])", V::other});
  t.push_back({"array closed by a brace", event_with("[1}"), V::other});
  t.push_back({"inner object closed by a bracket", event_with(R"({"a":"b"])"), V::other});
  t.push_back({"inner array closed by a brace after a string", event_with(R"(["a"})"), V::other});
  t.push_back({"closing run, one bracket wrong", event_with(R"([{"a":[[true]]]]})"), V::other});
  t.push_back({"closing run, all paired", event_with(R"([{"a":[[true]]}])"), V::event});
  t.push_back({"closing bracket after", kEvent + "]", V::other});
  t.push_back({"comma and value after", kEvent + ",1", V::other});
  t.push_back({"strings first in arrays", event_with(R"(["x",["y"],[{"z":"w"}]])"), V::event});
  t.push_back({"string then colon in an array", event_with(R"(["x":1])"), V::other});
  t.push_back({"empty containers after commas", event_with(R"([1,{},[],{"a":[]}])"), V::event});
  for (const char* bad :
       {"TRUE", "True", "FALSE", "NULL", "Null", "tru", "nul", "fals", "ture", "nulll", "truex"}) {
    t.push_back({std::string("literal ") + bad, event_with(bad), V::other});
  }
}

inline std::vector<NumberCase> numbers() {
  using V = Verdict;
  const std::string digits400 = "1" + std::string(399, '0');
  const std::string tiny_fraction = "0." + std::string(400, '0') + "1";
  const std::string midpoint = double_border_midpoint();
  std::string below_midpoint = midpoint;
  --below_midpoint.back();  // it ends in 2
  return {
      {"0", V::event},
      {"-0", V::event},
      {"-1", V::event},
      {"0.5", V::event},
      {"-0.0e-0", V::event},
      {"1E5", V::event},
      {"1e+5", V::event},
      {"1e-5", V::event},
      {"123456789012345678901234567890", V::event},
      {"-123456789012345678901234567890", V::event},
      {"1e-400", V::event},
      {"-1e-400", V::event},
      {"0e99999999999", V::event},
      {"0.000e99999999999999999999", V::event},
      {"1e0000000000000000000000000000000000000000000000000000000000000000000000000000000000005",
       V::event},
      {"1E-007", V::event},
      // Numbers of up to 16 bytes are read from one digit mask: its edges and the exponents
      // that can reach the border from there.
      {"123456789012345", V::event},
      {"-12345678901234", V::event},
      {"1234567890123456", V::event},
      {"-1234567890.12345", V::event},
      {"1234567.8901234e5", V::event},
      {"1e099", V::event},
      {"1e+099", V::event},
      {"1e-999", V::event},
      {"0.1e309", V::event},
      {"10e307", V::event},
      {"1.5e+308", V::event},
      {"0.5e309", V::other},
      {"100e307", V::other},
      {"9e308", V::other},
      {"-9.99e308", V::other},
      {"0.00e999", V::event},
      {"012.5", V::other},
      {"-00.5", V::other},
      {"1.5e", V::other},
      {"1.5e-", V::other},
      {"1e308", V::event},
      {"1.7976931348623157e308", V::event},
      {"-1.7976931348623157e308", V::event},
      {"17976931348623157e292", V::event},
      {"0.0001e310", V::event},
      {digits400 + "e-100", V::event},
      {tiny_fraction, V::event},
      {"0.00017976931348623157e312", V::event},
      {"17976931348623157" + std::string(292, '0'), V::event},
      {"0." + std::string(300, '0') + "1e600", V::event},
      {"1e-99999999999999999999999999", V::event},
      {"0.1e-99999999999999999999", V::event},
      // Digit counts beyond 16 bits must not wrap (a wrap turns 1e536 into 1e-64999 and back).
      {"1" + std::string(70000, '0') + "e-69990", V::event},
      {"0." + std::string(70000, '0') + "1e70010", V::event},
      {"1" + std::string(65536, '0') + "e-65000", V::other},
      {"0." + std::string(65536, '0') + "1e65000", V::event},
      {"0.00017976931348623159e312", V::other},
      {"17976931348623159" + std::string(292, '0'), V::other},
      {"1" + std::string(70000, '0'), V::other},
      {"1e99999999999999999999999999", V::other},
      {"1e+00000000000000000000000000000309", V::other},
      {"-1e18446744073709551616", V::other},
      {"1.7976931348623159e308", V::other},
      {"-1.7976931348623159e308", V::other},
      {"1e309", V::other},
      {"1e400", V::other},
      {"-1e400", V::other},
      {"1E+400", V::other},
      {"0.1e99999999999999999999", V::other},
      {digits400, V::other},
      {"-" + digits400, V::other},
      {"0.0000000001e400", V::other},
      {"01", V::other},
      {"-01", V::other},
      {"00", V::other},
      {"+1", V::other},
      {".5", V::other},
      {"1.", V::other},
      {"-.5", V::other},
      {"1.e5", V::other},
      {"1e", V::other},
      {"1e+", V::other},
      {"1E-", V::other},
      {"-", V::other},
      {"- 1", V::other},
      {"0x10", V::other},
      {"NaN", V::other},
      {"Infinity", V::other},
      {"-Infinity", V::other},
      // Parts in the wrong order or twice, which lists of numbers must catch from masks.
      {"1e5e5", V::other},
      {"1.5.5", V::other},
      {"1e5.5", V::other},
      {"1ee5", V::other},
      {"--1", V::other},
      {"-e5", V::other},
      {"1-2", V::other},
      {"1+2", V::other},
      {"1e+-5", V::other},
      {"1e-+5", V::other},
      {"1.5e5.", V::other},
      {"0.5E+308", V::event},
      {"9e307", V::event},
      {"99e307", V::other},
      {"0e308", V::event},
      {"0e309", V::event},
      {"0.001e309", V::event},
      {"-123e307", V::other},
      {"123e305", V::event},
      {"1e300", V::event},
      {"1e-300", V::event},
      // Exponents of three digits below 300 are taken from masks where no run of 10 digits is
      // near; four digits, or ten integer digits, go to the exact check.
      {"1e2000", V::other},
      {"1e0299", V::event},
      {"1234567890e298", V::event},
      {"1234567890e299", V::event},
      {"9999999999e299", V::other},
      {"12345678901e299", V::other},
      // The border: a number a double cannot hold rounds to infinity, from the midpoint between
      // the largest double and 2^1024 up; the midpoint's digits decide up to the last.
      {"1.7976931348623158e308", V::event},
      {"-1.7976931348623158e308", V::event},
      {"1.79769313486231580793728971405303415079934e308", V::event},
      {"-1.79769313486231580793728971405303415079934e308", V::event},
      {"1.79769313486231580793728971405303415079935e308", V::other},
      {"-1.79769313486231580793728971405303415079935e308", V::other},
      {"17976931348623158e292", V::event},
      {"179769313486231581e291", V::other},
      {"0.00000179769313486231580793e314", V::event},
      {"0.00000179769313486231580794e314", V::other},
      {below_midpoint, V::event},
      {"-" + below_midpoint, V::event},
      {below_midpoint + ".99999", V::event},
      {midpoint, V::other},
      {"-" + midpoint, V::other},
      {midpoint + ".000", V::other},
      {midpoint + ".0001", V::other},
      {"0." + midpoint + "e309", V::other},
      {"0." + below_midpoint + "E+309", V::event},
      // Short mantissas with exponents in the two and three hundreds, which lists of numbers
      // check from masks: both sides of the border, with up to ten integer digits.
      {"1797693134e299", V::event},
      {"1797693135e299", V::other},
      {"-1797693134.8623158e299", V::event},
      {"1797693134.8623159e299", V::other},
      {"179769313.48623158e300", V::event},
      {"-17976931.348623159e301", V::other},
      {"9999999999e298", V::event},
      {"99999999e299", V::event},
      {"999e306", V::other},
      {"17e307", V::event},
      {"18e307", V::other},
      {"-2e308", V::other},
      {"1.8e308", V::other},
      {"0.17976931348623158e309", V::event},
      {"0.17976931348623159e309", V::other},
      {"5.5e250", V::event},
      {"-123.25e299", V::event},
  };
}

inline void add_numbers(std::vector<LineCase>& t) {
  // Lists of numbers are checked many at a time: each number also goes into a long list, at the
  // start, the middle and the end of such a block, with as many numbers after it.
  const std::string list_part = "1.5,-2e-3,0,77,-0.25,3E+8,";
  for (const auto& [number, verdict] : number_cases()) {
    std::string shown = number.size() > 40
                            ? number.substr(0, 20) + "..." + number.substr(number.size() - 8) +
                                  " (" + std::to_string(number.size()) + " chars)"
                            : number;
    t.push_back({"number " + shown, event_with(number), verdict});
    for (const size_t before : {3, 6, 15}) {
      std::string list = "[";
      for (size_t i = 0; i < before; ++i)
        list += std::to_string(i * 37) + ",";
      list += number + "," + list_part + list_part + list_part + "9]";
      t.push_back({"number in a list after " + std::to_string(before) + ": " + shown,
                   event_with(list), verdict});
    }
  }
}

inline void add_strings(std::vector<LineCase>& t) {
  using V = Verdict;
  const std::vector<std::pair<std::string, V>> strings = {
      {R"("\"\\\/\b\f\n\r\t")", V::event},
      {R"("\u0000")", V::event},
      {R"("\u00e9\u00E9\uFFFF")", V::event},
      {R"("\uD834\uDD1E")", V::event},
      {R"("\ud834\udd1e")", V::event},
      {R"("\uDBFF\uDFFF")", V::event},
      {R"("\uD834")", V::other},
      {R"("\uDD1E")", V::other},
      {R"("\uD834\uD834\uDD1E")", V::other},
      {R"("\uD834x")", V::other},
      {R"("\uD834\n")", V::other},
      // Another escape where the low half's 'u' should be, then what would make one.
      {R"("\uD834\nDD1E and more")", V::other},
      {R"("\uD834\"DC00 and more")", V::other},
      {R"("\uD834\u0041")", V::other},
      {R"("\uDD1E\uD834")", V::other},
      {R"("\a")", V::other},
      {R"("\x41")", V::other},
      {R"("\'")", V::other},
      {R"("\U0041")", V::other},
      {R"("\u12")", V::other},
      {R"("\u123")", V::other},
      {R"("\u12G4")", V::other},
      {R"("\")", V::other},
      {"\"a\tb\"", V::other},
      {"\"\x01\"", V::other},
      {"\"\x1F\"", V::other},
      {"\"\x7F\"", V::event},
      {"\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"", V::event},
      {"\"\xE2\x80\xA8\"", V::event},
  };
  for (const auto& [text, verdict] : strings) {
    t.push_back({"string " + text, event_with(text), verdict});
  }
  t.push_back({"escaped name is checked too", R"({"type":"event","\uD834":1})", V::other});
  t.push_back({"raw tab in an unused name", "{\"type\":\"event\",\"a\tb\":1}", V::other});
}

inline void add_white_space(std::vector<LineCase>& t) {
  using V = Verdict;
  for (const auto& [name, ch] : white_space_characters()) {
    t.push_back({name + " trimmed at both ends", ch + ch + kEvent + ch, V::event});
  }
  for (const auto& [name, ch] : not_white_space_characters()) {
    t.push_back({name + " before the object", ch + kEvent, V::other});
    t.push_back({name + " after the object", kEvent + ch, V::other});
  }
  // Between tokens only JSON white space (tab, CR, space; LF ends the line) is allowed.
  for (const auto& [name, ch] : white_space_characters()) {
    const bool json_space = ch == "\t" || ch == "\r" || ch == " ";
    t.push_back({name + " between tokens", "{\"type\":" + ch + "\"event\"" + ch + "}",
                 json_space ? V::event : V::other});
  }
  t.push_back({"U+FEFF between tokens", "{\"type\":\xEF\xBB\xBF\"event\"}", V::other});
}

inline void add_nesting(std::vector<LineCase>& t) {
  using V = Verdict;
  // The event object is level 1, so its member may go kMaxDepth - 1 levels deeper.
  const size_t below = kMaxDepth - 1;
  const std::string at_limit = std::to_string(kMaxDepth) + " levels";
  const std::string past_limit = std::to_string(kMaxDepth + 1) + " levels";
  t.push_back({at_limit + " of arrays", event_with(nested_arrays(below)), V::event});
  t.push_back({past_limit + " of arrays", event_with(nested_arrays(below + 1)), V::other});
  t.push_back({at_limit + " of objects", event_with(nested_objects(below)), V::event});
  t.push_back({past_limit + " of objects", event_with(nested_objects(below + 1)), V::other});
  t.push_back({at_limit + " mixed", event_with(nested_mixed(below)), V::event});
  t.push_back({past_limit + " mixed", event_with(nested_mixed(below + 1)), V::other});
  t.push_back({past_limit + " in the first member",
               R"({"x":)" + nested_arrays(below + 1) + R"(,"type":"event"})", V::other});
  t.push_back(
      {"two siblings of " + at_limit + " each",
       R"({"type":"event","x":)" + nested_arrays(below) + ",\"y\":" + nested_objects(below) + "}",
       V::event});
  std::string many_siblings = "[";
  for (int i = 0; i < 1000; ++i)
    many_siblings += i ? ",[[]]" : "[[]]";
  t.push_back({"1000 sibling arrays", event_with(many_siblings + "]"), V::event});
  t.push_back({std::to_string(kMaxDepth + 2) + " levels not closed",
               event_with(std::string(below + 2, '[')), V::other});
  // The bracket past the limit must not be taken as if it were not there.
  t.push_back({"the level past the limit opened, one bracket short",
               event_with(std::string(below + 1, '[') + "1" + std::string(below, ']')), V::other});
  t.push_back({"the level past the limit opened before a value, one bracket short",
               event_with(std::string(below, '[') + "{\"a\":[1" + std::string(below, ']') + "}"),
               V::other});
  // Runs of containers deep in a line are checked many bytes at a time, brackets included.
  const auto deep_run = [](size_t arrays) {
    return event_with(std::string(arrays, '[') + R"({"n":[{"m":[0,1,2]}]})" +
                      std::string(arrays, ']'));
  };
  // The run holds four levels: with the event object, the arrays before it take the rest.
  t.push_back({at_limit + ", the last four in one run", deep_run(kMaxDepth - 5), V::event});
  t.push_back({past_limit + ", the last four in one run", deep_run(kMaxDepth - 4), V::other});
  // Runs of closing brackets deep in a line are checked many at a time against the stack.
  const std::string tail = R"(,"y":"0123456789abcdef"})";
  t.push_back({"run of closing brackets after an empty array",
               R"({"type":"event","x":[[[[[]] ,1,2,3,4,5,6,7,8,9]]])" + tail, V::event});
  t.push_back({"run of closing brackets of both kinds",
               R"({"type":"event","x":[{"a":[[[[1]]]]}])" + tail, V::event});
  t.push_back({"run of closing brackets of both kinds, in the order they opened",
               R"({"type":"event","x":[{"a":[[[[1]]]]]}])" + tail, V::other});
  t.push_back({"run of closing brackets with one of the wrong kind",
               R"({"type":"event","x":[[[{"a":[{"b":[1]]}]]])" + tail, V::other});
  t.push_back({"run of closing brackets across 64 levels",
               R"({"type":"event","x":)" + std::string(70, '[') + "1" + std::string(70, ']') + tail,
               V::event});
  t.push_back({"run of closing brackets from above 64 levels, one of the wrong kind",
               R"({"type":"event","x":)" + std::string(64, '[') + "{\"a\":" + std::string(6, '[') +
                   "1" + std::string(7, ']') + std::string(64, ']') + tail,
               V::other});
  t.push_back({"run of closing brackets across 64 levels, one of the wrong kind",
               R"({"type":"event","x":)" + std::string(30, '[') + "{\"a\":" + std::string(40, '[') +
                   "1" + std::string(40, ']') + "]" + std::string(30, ']') + tail,
               V::other});
}

inline void add_utf8(std::vector<LineCase>& t) {
  using V = Verdict;
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"U+0080", "\xC2\x80"},          {"U+07FF", "\xDF\xBF"},           {"U+0800", "\xE0\xA0\x80"},
      {"U+D7FF", "\xED\x9F\xBF"},      {"U+E000", "\xEE\x80\x80"},       {"U+FFFF", "\xEF\xBF\xBF"},
      {"U+10000", "\xF0\x90\x80\x80"}, {"U+10FFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [name, bytes] : valid) {
    t.push_back({"valid " + name + " in a string", event_with("\"" + bytes + "\""), V::event});
  }
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"overlong C0 AF", "\xC0\xAF"},
      {"overlong C1 BF", "\xC1\xBF"},
      {"overlong E0 80 AF", "\xE0\x80\xAF"},
      {"overlong E0 9F BF", "\xE0\x9F\xBF"},
      {"overlong F0 80 80 AF", "\xF0\x80\x80\xAF"},
      {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF"},
      {"surrogate ED A0 80", "\xED\xA0\x80"},
      {"surrogate ED BF BF", "\xED\xBF\xBF"},
      {"above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80"},
      {"F5 lead", "\xF5\x80\x80\x80"},
      {"F7 lead", "\xF7\xBF\xBF\xBF"},
      {"F8 byte", "\xF8"},
      {"FE byte", "\xFE"},
      {"FF byte", "\xFF"},
      {"stray continuation 80", "\x80"},
      {"stray continuation BF", "\xBF"},
      {"two-byte cut off", "\xC3"},
      {"three-byte cut off", "\xE2\x82"},
      {"four-byte cut off", "\xF0\x9F\x98"},
      {"lead followed by ASCII",
       "\xE2"
       "a"},
      // The ASCII byte sits between a lead and continuation bytes that would complete it.
      {"ASCII inside a three-byte character",
       "\xE2"
       "a\x82\xAC"},
      {"six-byte form", "\xFC\x83\xBF\xBF\xBF\xBF"},
  };
  for (const auto& [name, bytes] : invalid) {
    t.push_back(
        {"invalid " + name + " in a string", event_with("\"" + bytes + "\""), V::invalid_utf8});
  }
  // An overlong lead after other characters in one 32-byte block: a vector check meets it inside
  // the block, not as the block's first character.
  for (const auto& [name, lead] : std::vector<std::pair<std::string, std::string>>{
           {"C0 AF", "\xC0\xAF"}, {"C1 BF", "\xC1\xBF"}}) {
    t.push_back({"invalid overlong " + name + " after other characters in one block",
                 event_with("\"\xC3\xA9\xE6\x97\xA5 " + lead + std::string(40, 'a') + "\""),
                 V::invalid_utf8});
  }
  t.push_back({"invalid byte after the object closed", kEvent + "\xFF", V::invalid_utf8});
  t.push_back({"invalid byte after trailing space", kEvent + " \x80", V::invalid_utf8});
  t.push_back({"cut-off sequence at the line end", kEvent + "\xE2\x82", V::invalid_utf8});
  t.push_back({"invalid byte at the line start", "\xC0\xAF" + kEvent, V::invalid_utf8});
  t.push_back({"invalid byte in a rejected line", "garbage \xED\xA0\x80", V::invalid_utf8});
  // The rest of a settled line is checked too, up to a character cut off by the LF.
  t.push_back({"cut-off sequence at the end of a rejected line", "[]\xE2\x82", V::invalid_utf8});
  t.push_back({"invalid byte before CR", kEvent + "\xC3\r", V::invalid_utf8});
}

}  // namespace cases_detail

const std::vector<NumberCase>& number_cases() {
  static const std::vector<NumberCase> table = cases_detail::numbers();
  return table;
}

const std::vector<LineCase>& line_cases() {
  static const std::vector<LineCase> table = [] {
    std::vector<LineCase> t;
    cases_detail::add_framing_and_structure(t);
    cases_detail::add_event_test(t);
    cases_detail::add_grammar(t);
    cases_detail::add_numbers(t);
    cases_detail::add_strings(t);
    cases_detail::add_white_space(t);
    cases_detail::add_nesting(t);
    cases_detail::add_utf8(t);
    for (const auto& c : t) {
      if (c.line.find('\n') != std::string::npos) {
        throw std::logic_error("case holds an LF: " + c.name);
      }
    }
    return t;
  }();
  return table;
}

// Special characters at every offset of a long run of plain bytes, so that each one lands on
// every position of a 16- or 32-byte block and near the end of a line: fast paths that skip
// plain bytes in blocks must stop at exactly the right byte.
const std::vector<LineCase>& alignment_cases() {
  static const std::vector<LineCase> table = [] {
    using V = Verdict;
    struct Inner {
      const char* name;
      std::string bytes;
      V verdict;
    };
    const std::vector<Inner> in_string = {
        {"escaped quote", R"(\")", V::event},
        {"escaped backslash", R"(\\)", V::event},
        {"escaped A", R"(\u0041)", V::event},
        {"surrogate pair", R"(\uD834\uDD1E)", V::event},
        {"lone high surrogate", R"(\uD834)", V::other},
        {"bad escape", R"(\x)", V::other},
        {"raw tab", "\t", V::other},
        {"raw CR", "\r", V::other},
        {"raw U+001F", "\x1F", V::other},
        {"raw U+007F", "\x7F", V::event},
        {"quote closing early", "\"", V::other},
        {"two-byte character", "\xC3\xA9", V::event},
        {"three-byte character", "\xE6\x97\xA5", V::event},
        {"four-byte character", "\xF0\x9F\x98\x80", V::event},
        {"raw U+2028", "\xE2\x80\xA8", V::event},
        {"byte FF", "\xFF", V::invalid_utf8},
        {"encoded surrogate", "\xED\xA0\x80", V::invalid_utf8},
        {"cut-off two-byte character", "\xC3", V::invalid_utf8},
    };
    const std::vector<Inner> after_object = {
        {"letter", "x", V::other},
        {"U+3000", "\xE3\x80\x80", V::event},
        {"U+00A0", "\xC2\xA0", V::event},
        {"U+200B", "\xE2\x80\x8B", V::other},
        {"byte 80", "\x80", V::invalid_utf8},
    };
    std::vector<LineCase> t;
    for (size_t k = 0; k <= 48; ++k) {
      const std::string before(k, 'a'), after(17, 'b'), at = " at " + std::to_string(k);
      for (const Inner& x : in_string) {
        t.push_back({std::string(x.name) + " in a string" + at,
                     event_with("\"" + before + x.bytes + after + "\""), x.verdict});
      }
      for (const Inner& x : after_object) {
        t.push_back({std::string(x.name) + " after spaces" + at,
                     kEvent + std::string(k, ' ') + x.bytes, x.verdict});
      }
      // A line already settled as rejected: only the UTF-8 check and the LF search remain.
      t.push_back({"settled line, plain" + at, "[" + before + "\xC3\xA9" + after, V::other});
      t.push_back({"settled line, bad byte" + at, "[" + before + "\xFF" + after, V::invalid_utf8});
      t.push_back({"white space before the object" + at, std::string(k, ' ') + kEvent, V::event});
    }
    return t;
  }();
  return table;
}

#endif  // XLATE_FIXTURE_CASE_TABLES

}  // namespace xft
