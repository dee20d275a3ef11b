/*
 * Builds random input lines and whole streams to test a line-by-line filter that looks for JSON
 * objects whose type member is event. Fixed tables hold valid and invalid whitespace, escapes, raw
 * characters, key and value spellings and numbers. The LineGenerator members combine these tables
 * through the class's chance, below and pick helpers on rng_. line() picks one kind of body (a
 * good event, a near miss, a mutated one, a border number, a long list, a deep value, junk or
 * invalid UTF-8), wraps it in edge whitespace and removes every newline so that it stays a single
 * line. stream() joins such lines with LF or CRLF and can place one invalid-UTF-8 line near the
 * end, while utf8_line() redraws until classify_line does not report invalid_utf8.
 */
#include "generator.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol.h"
#include "reference.h"

namespace xft_ref {
namespace {

// Held as int so that expressions such as kMaxDepth - 7 + below(12) are computed in signed
// arithmetic and cannot wrap below zero as an unsigned value would.
constexpr int kMaxDepth = static_cast<int>(xft::kMaxDepth);

// Unicode White_Space (trimmed at the line ends) and look-alikes that are not on the list.
const std::vector<std::string> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
// Drawn by edge_space 5% of the time. The NUL entry is built with std::string(1, '\0') because a
// "\0" literal would yield an empty string.
const std::vector<std::string> kNotWhiteSpace = {
    "\x1C", "\x1F", "\xE2\x80\x8B", "\xE1\xA0\x8E", "\xEF\xBB\xBF", std::string(1, '\0')};

// Valid JSON escapes, with hex digits in both cases and surrogate pairs in both cases, used inside
// generated strings.
const std::vector<std::string> kEscapes = {"\\\"",
                                           "\\\\",
                                           "\\/",
                                           "\\b",
                                           "\\f",
                                           "\\n",
                                           "\\r",
                                           "\\t",
                                           "\\u0000",
                                           "\\u001f",
                                           "\\u0041",
                                           "\\u00e9",
                                           "\\u00E9",
                                           "\\uFFFF",
                                           "\\uffFe",
                                           "\\u2028",
                                           "\\ud83d\\ude00",
                                           "\\uD83D\\uDE00",
                                           "\\uDBFF\\uDFFF",
                                           "\\uD800\\uDC00"};
// Escapes that break the text: lone or misordered surrogates, bad or short escapes.
const std::vector<std::string> kBadEscapes = {"\\ud800",
                                              "\\udc00",
                                              "\\uDFFF",
                                              "\\ud800\\ud800",
                                              "\\ud800\\n",
                                              "\\ud800x",
                                              "\\udc00\\ud800",
                                              "\\ud800\\u0041",
                                              "\\x41",
                                              "\\u12",
                                              "\\u12G4",
                                              "\\U0041",
                                              "\\a",
                                              "\\'",
                                              "\\ ",
                                              "\\u",
                                              "\\",
                                              "\\0"};
// Characters that may stand unescaped inside a JSON string, including multi-byte UTF-8 and
// structural punctuation. The words event and type let string contents look like the key and the
// value being searched for.
const std::vector<std::string> kRawChars = {"a",
                                            "Z",
                                            " ",
                                            "~",
                                            "\x7F",
                                            "\xC3\xA9",
                                            "\xE2\x82\xAC",
                                            "\xF0\x9F\x98\x80",
                                            "\xF4\x8F\xBF\xBF",
                                            "\xEF\xBB\xBF",
                                            "\xE2\x80\xA8",
                                            "\xC2\xA0",
                                            "event",
                                            "type",
                                            "{",
                                            "}",
                                            "[",
                                            "]",
                                            ":",
                                            ","};
// Raw characters that may not stand unescaped inside a string.
const std::vector<std::string> kRawControls = {"\t",   "\r", "\x01",
                                               "\x1F", "\f", std::string(1, '\0')};

const std::vector<std::string> kTypeNames = {"\"type\"", "\"\\u0074ype\"", "\"t\\u0079pe\"",
                                             "\"typ\\u0065\"", "\"\\u0074\\u0079\\u0070\\u0065\""};
const std::vector<std::string> kEventValues = {"\"event\"", "\"\\u0065vent\"", "\"eve\\u006Et\"",
                                               "\"eve\\u006et\"", "\"ev\\u0065nt\""};
// Values that come close to event but differ once decoded, or that are not strings at all, or are
// not valid JSON.
const std::vector<std::string> kNearEventValues = {"\"Event\"",
                                                   "\"EVENT\"",
                                                   "\"events\"",
                                                   "\"even\"",
                                                   "\" event\"",
                                                   "\"event \"",
                                                   "\"\"",
                                                   "\"ev\\u0000ent\"",
                                                   "\"event\\u0000\"",
                                                   "\"eve\\u004Et\"",
                                                   "\"\\u0065vent\\n\"",
                                                   "1",
                                                   "null",
                                                   "true",
                                                   "[\"event\"]",
                                                   "{\"type\":\"event\"}",
                                                   "\"evento\"",
                                                   "\"\xC3\xA9vent\"",
                                                   "event",
                                                   "'event'"};
// Keys that come close to type but do not match it, including unquoted and single-quoted forms.
const std::vector<std::string> kNearTypeNames = {"\"Type\"", "\"TYPE\"",  "\"type \"",
                                                 "\"typ\"",  "\"types\"", "\"\\u0074ypE\"",
                                                 "type",     "'type'"};

// Grammatically valid numbers that probe integer limits, overflow and underflow of doubles,
// subnormals, huge exponents on zero mantissas and very long exponent digit runs.
const std::vector<std::string> kNumbers = {"0",
                                           "-0",
                                           "1",
                                           "-1",
                                           "123456789",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-9223372036854775809",
                                           "18446744073709551616",
                                           "123456789012345678901234567890",
                                           "0.5",
                                           "-0.0",
                                           "1e5",
                                           "1E5",
                                           "1e+5",
                                           "1e-5",
                                           "1E-0005",
                                           "1.5e0001",
                                           "1e308",
                                           "-1e308",
                                           "1e309",
                                           "-1e309",
                                           "1e-400",
                                           "-1e-400",
                                           "1e-324",
                                           "5e-324",
                                           "2.4e-324",
                                           "1e400",
                                           "-1e400",
                                           "0e400",
                                           "0e99999999999999999999",
                                           "0.0000e999999",
                                           "-0e+1000",
                                           "1e99999999999999999999",
                                           "1e-99999999999999999999",
                                           "0.0000000000000000000000000000001e330",
                                           "0.00000000000000000000000001e320",
                                           "1.7976931348623157e308",
                                           "-1.7976931348623157e308",
                                           "1.7976931348623156e308",
                                           "1.797693134862315e308",
                                           "1.7976931348623159e308",
                                           "1.797693134862316e308",
                                           "1.8e308",
                                           "17976931348623157e292",
                                           "179769313486231570000e288",
                                           "2.2250738585072014e-308",
                                           "4.9e-324",
                                           "10e307",
                                           "100e306",
                                           "0.1e309",
                                           "0.01e310",
                                           "1.0e+308",
                                           "9.9e307",
                                           "1e000000000000000000000000309",
                                           "1e-0000000000000000000000000400",
                                           "1234567e-99999999999999999999999",
                                           "-0.0000000000000000000000000000000000000000e-0"};
// Strings that break the JSON number grammar: leading zeros, a missing integer or fraction part,
// an empty exponent, hex, named values, separators and signs in the wrong place.
const std::vector<std::string> kBadNumbers = {
    "01",        "-01",   "00",  "+1",   ".5",    "1.",   "-",    "-.5",
    "1e",        "1e+",   "1e-", "1.e5", "0x10",  "NaN",  "-NaN", "Infinity",
    "-Infinity", "1_000", "1,5", "--1",  "1.5.5", "1ee5", "e5",   "- 1"};
// Around the midpoint between the largest double and 2^1024, where rounding decides.
const std::vector<std::string> kBorderNumbers = {
    "1.7976931348623158e308",
    "1.79769313486231580e308",
    "-1.79769313486231581e308",
    "17976931348623158e292",
    "1.79769313486231580793728971405303415079934e308",
    "-1.79769313486231580793728971405303415079935e308",
    "0.179769313486231580793728971405303415079934132710037826936173779e309",
    "1797693134e299",
    "1797693135e299"};

// Returns n decimal digits. When leading_nonzero is set the first digit is drawn from 1..9, so no
// leading zero appears, which the JSON grammar forbids. For n == 0 it returns an empty string.
std::string random_digits(std::mt19937_64& rng, std::size_t n, bool leading_nonzero) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const int lo = (i == 0 && leading_nonzero) ? 1 : 0;
    s += static_cast<char>('0' + std::uniform_int_distribution<int>(lo, 9)(rng));
  }
  return s;
}

}  // namespace

// Reads the seed from XLATE_FIXTURE_SEED. When the variable is unset or empty the fallback is
// used. strtoull with base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal, and text that
// does not parse yields 0 without any error.
std::uint64_t seed_from_env(std::uint64_t fallback) {
  const char* text = std::getenv("XLATE_FIXTURE_SEED");
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// Whitespace between tokens. chance(0.7) returns nothing. Otherwise, at chance(0.01) one non-JSON
// space is returned, and in the remaining cases one to three JSON spaces are joined. "\n" is left
// out because it would split the line.
std::string LineGenerator::json_space() {
  if (chance(0.7)) return "";
  static const std::vector<std::string> kJsonSpace = {" ", "\t", "\r", "  "};
  // A few non-JSON spaces between tokens, which must reject the text.
  static const std::vector<std::string> kOtherSpace = {"\f",       "\v",           "\xC2\xA0",
                                                       "\xC2\x85", "\xEF\xBB\xBF", "\xE3\x80\x80"};
  if (chance(0.01)) return pick(kOtherSpace);
  std::string s;
  for (std::size_t n = 1 + below(3); n > 0; --n)
    s += pick(kJsonSpace);
  return s;
}

// Whitespace at the line ends, one to three pieces when chance(0.6) fails. "\n" is dropped because
// it would end the line early. The look-alikes let a test check that only true whitespace is
// trimmed.
std::string LineGenerator::edge_space() {
  if (chance(0.6)) return "";
  std::string s;
  for (std::size_t n = 1 + below(3); n > 0; --n) {
    const std::string& ws = chance(0.05) ? pick(kNotWhiteSpace) : pick(kWhiteSpace);
    // When every draw is "\n", the result can be empty even though the 0.6 check failed.
    if (ws != "\n") s += ws;
  }
  return s;
}

// Concatenates zero to five pieces. A kind drawn from below(100) gives weights 55/37/5/3 for raw
// characters, valid escapes, bad escapes and raw control characters; the last two make the string
// invalid.
std::string LineGenerator::string_body() {
  std::string s;
  for (std::size_t n = below(6); n > 0; --n) {
    const std::size_t kind = below(100);
    if (kind < 55) {
      s += pick(kRawChars);
    } else if (kind < 92) {
      s += pick(kEscapes);
    } else if (kind < 97) {
      s += pick(kBadEscapes);
    } else {
      s += pick(kRawControls);
    }
  }
  return s;
}

std::string LineGenerator::string_token() {
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + body + "\"".
  std::string s(1, '"');
  s += string_body();
  s += '"';
  return s;
}

// Mostly the plain key; otherwise one of the escaped spellings, which may also be the plain one.
std::string LineGenerator::type_name() {
  return chance(0.8) ? std::string("\"type\"") : pick(kTypeNames);
}

// Of the 100 kinds: 45 come from the valid table, 10 from the bad table, and the rest build random
// numbers of three shapes. The sign is chosen before the shape so that every built shape can be
// negative.
std::string LineGenerator::number() {
  const std::size_t kind = below(100);
  if (kind < 45) return pick(kNumbers);
  if (kind < 55) return pick(kBadNumbers);
  std::string s = chance(0.3) ? "-" : "";
  if (kind < 80) {  // long mantissas, exponents around the range borders
    // The mantissa has 1..25 digits, or, under chance(0.2), up to 400 digits, with no leading zero
    // so the integer part stays valid JSON.
    s += random_digits(rng_, 1 + below(chance(0.2) ? 400 : 25), true);
    if (chance(0.5)) s += "." + random_digits(rng_, 1 + below(30), false);
    if (chance(0.7)) {
      s += chance(0.5) ? "e" : "E";
      if (chance(0.5)) s += chance(0.5) ? "-" : "+";
      static const std::vector<int> kExponents = {0,   1,   280, 290, 300, 306, 307, 308,
                                                  309, 310, 320, 324, 330, 340, 400, 1000};
      // The offset below(3) - 1 lies in -1..1. std::max stops a pick of 0 from turning into "-1",
      // which would put a second minus sign after the exponent sign. Example: a pick of 308 with
      // below(3) == 2 gives 309.
      const int exponent = std::max(0, pick(kExponents) + static_cast<int>(below(3)) - 1);
      // Zero to two padding zeros before the exponent, as in "e+00309". JSON allows leading zeros
      // in exponent digits.
      s += std::string(below(3), '0') + std::to_string(exponent);
    }
    return s;
  }
  if (kind < 90) {  // leading zeros of the fraction against a positive exponent
    // For example, "0." with 39 zeros, then the digits, then "e359" has a magnitude near 1e319.
    // Many leading zeros bring a large written exponent back inside the double range.
    s += "0." + std::string(below(40), '0') + random_digits(rng_, 1 + below(20), true);
    s += "e" + std::to_string(300 + below(60));
    return s;
  }
  // integers of about 309 digits, the border in plain digits: some start with the largest
  // double's digits, some with part of the midpoint's, so that a late digit decides
  if (chance(0.3)) {
    // Computed once per process. The string is treated as plain digits, and its size is assumed to
    // be at least 17.
    static const std::string kMidpoint = xft::double_border_midpoint();
    // below(size - 16) yields 0..size-17, so kept lies in 17..size. The first 17 digits always
    // match, and the digits that come after them decide the rounding.
    const std::size_t kept = 17 + below(kMidpoint.size() - 16);
    s += kMidpoint.substr(0, kept);
    // Random digits pad the result to the midpoint's full length, so the magnitude stays the same
    // and only the tail varies.
    if (kept < kMidpoint.size()) s += random_digits(rng_, kMidpoint.size() - kept, false);
    return s;
  }
  // Either the largest double's 17 leading digits or 17 random digits, followed by 290..292 more
  // digits, for 307..309 digits in all.
  s += chance(0.5) ? "17976931348623157" : random_digits(rng_, 17, true);
  s += random_digits(rng_, 290 + below(3), false);
  return s;
}

// A number as lists of numbers usually hold them: short, of every shape, and now and then one
// with a three-digit exponent near the range border.
std::string LineGenerator::short_number() {
  std::string s = chance(0.3) ? "-" : "";
  s += chance(0.15) ? "0" : random_digits(rng_, 1 + below(10), true);
  if (chance(0.5)) s += "." + random_digits(rng_, 1 + below(7), false);
  if (chance(0.4)) {
    s += chance(0.5) ? "e" : "E";
    if (chance(0.6)) s += chance(0.5) ? "-" : "+";
    static const std::vector<int> kExponents = {0, 5, 12, 99, 100, 250, 299, 300, 301, 306, 308};
    const int exponent = pick(kExponents) + static_cast<int>(below(3));
    s += std::string(chance(0.1) ? 1 : 0, '0') + std::to_string(exponent);
  }
  return s;
}

// A long list of numbers, the kind of line that is checked a block at a time; sometimes with a
// byte changed, and now and then with a number that is none or a space after a comma.
std::string LineGenerator::number_list() {
  // Always starts as a valid event with an array member. Any invalidity comes from a long
  // number(), a comma-space, or the later mutation.
  std::string s = "{\"type\":\"event\",\"a\":[";
  // Holds 4..43 elements. n counts down, so the test n > 1 leaves the last element without a
  // trailing comma.
  for (std::size_t n = 4 + below(40); n > 0; --n) {
    s += chance(0.03) ? number() : short_number();
    if (n > 1) s += chance(0.02) ? ", " : ",";
  }
  s += "]}";
  return chance(0.3) ? mutated(s) : s;
}

// A minified value that goes deep, with objects and arrays of several members each, the kind
// of run that is checked a block at a time.
std::string LineGenerator::deep_value(int depth_left) {
  // Once depth_left reaches 0, kind is drawn from below(55), so only scalars can come out and the
  // recursion stops.
  const std::size_t kind = below(depth_left > 0 ? 100 : 55);
  if (kind < 15) return pick(std::vector<std::string>{"true", "false", "null"});
  if (kind < 35) return chance(0.9) ? short_number() : number();
  // Mostly short plain strings of x characters. Otherwise string_token() is used, which may hold
  // bad escapes or control characters.
  if (kind < 55) return chance(0.9) ? "\"" + std::string(below(6), 'x') + "\"" : string_token();
  const bool object = kind < 80;
  std::string s = object ? "{" : "[";
  for (std::size_t n = below(4); n > 0; --n) {
    // Keys are k, kk or kkk, so duplicate keys within one object are possible.
    if (object) s += "\"" + std::string(1 + below(3), 'k') + "\":";
    // depth_left falls by 1 or 2 at each level, so the actual depth is often well below the
    // starting budget.
    s += deep_value(depth_left - 1 - static_cast<int>(below(2)));
    if (n > 1) s += ",";
  }
  return s + (object ? "}" : "]");
}

// An event whose value goes deep, sometimes with a byte changed; now and then near the depth
// limit.
std::string LineGenerator::deep_line() {
  // Under chance(0.1) the budget is kMaxDepth-7..kMaxDepth+4; otherwise it is 3..32. The event
  // object adds one level on top of it.
  const int depth =
      chance(0.1) ? kMaxDepth - 7 + static_cast<int>(below(12)) : 3 + static_cast<int>(below(30));
  std::string s = "{\"type\":\"event\",\"d\":" + deep_value(depth) + "}";
  return chance(0.4) ? mutated(s) : s;
}

// Long lines go through several reads of the fixture and test its buffer handling.
std::string LineGenerator::long_line() {
  // n lies in 4000..203999 characters.
  const std::size_t n = 4000 + below(200000);
  switch (below(4)) {
    case 0:
      return "{\"type\":\"event\",\"s\":\"" + std::string(n, chance(0.5) ? 'a' : ' ') + "\"}";
    case 1: {  // many digits with an exponent that brings them back into range, or not
      const std::size_t digits = 300 + below(400);
      // The value is 10^(digits-1) times 10^exponent, which is 10^(308+d) for d in -1..1. Example:
      // 500 digits with d = 0 gives exponent -191 and the value 1e308. With d = 1 the value
      // overflows to 1e309.
      const int exponent = static_cast<int>(309 - digits) + static_cast<int>(below(3)) - 1;
      return "{\"type\":\"event\",\"n\":1" + std::string(digits - 1, '0') + "e" +
             std::to_string(exponent) + "}";
    }
    case 2: {
      std::string s;
      // Each entry is 9 bytes long, so the array takes about 9n/8 bytes. The final 0 closes it
      // without a trailing comma.
      for (std::size_t i = 0; i < n / 8; ++i)
        s += "\"\\u00e9\",";
      return "{\"type\":\"event\",\"a\":[" + s + "0]}";
    }
    default:
      // A valid event between up to 203999 leading spaces and up to 999 trailing tabs or spaces,
      // so the trimming has to span buffer reads.
      return std::string(n, ' ') + "{\"type\":\"event\"}" +
             std::string(below(1000), chance(0.5) ? '\t' : ' ');
  }
}

std::string LineGenerator::value(int depth_left) {
  // With depth_left <= 0 only kinds below 70 are possible, so the result is a scalar and the
  // recursion ends.
  const std::size_t kind = below(depth_left > 0 ? 100 : 70);
  std::string s;
  if (kind < 15) {
    static const std::vector<std::string> kLiterals = {"true", "false", "null",  "True",
                                                       "nul",  "NULL",  "truex", "fals"};
    // chance(0.93) restricts the pick to the first three, valid literals. Otherwise any of the
    // eight can come out, including the misspelled ones.
    return chance(0.93) ? pick(std::vector<std::string>(kLiterals.begin(), kLiterals.begin() + 3))
                        : pick(kLiterals);
  }
  if (kind < 40) return number();
  if (kind < 70) return string_token();
  if (kind < 85) {
    s = "[";
    for (std::size_t n = below(4); n > 0; --n) {
      s += json_space() + value(depth_left - 1) + json_space();
      if (n > 1) s += ",";
    }
    // A trailing comma makes the array invalid JSON.
    if (chance(0.02)) s += ",";
    return s + "]";
  }
  s = "{";
  for (std::size_t n = below(4); n > 0; --n) {
    // Keys are the type key under chance(0.2), so a nested object can hold a type member that
    // should not count at the top level.
    s += json_space() + (chance(0.2) ? type_name() : string_token()) + json_space() + ":" +
         json_space() + value(depth_left - 1) + json_space();
    if (n > 1) s += ",";
  }
  if (chance(0.02)) s += ",";
  return s + "}";
}

// Wraps `core` in `levels` arrays or objects, mixed.
std::string LineGenerator::nested(int levels, const std::string& core) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    if (chance(0.5)) {
      open += "[";
      close = "]" + close;
    } else {
      open += "{\"k\":";
      close = "}" + close;
    }
  }
  return open + core + close;
}

// Builds an event object with zero to three other members and one type member whose value is
// always an event spelling. The type member is placed at a random position among the others.
std::string LineGenerator::event_object() {
  std::vector<std::string> members;
  for (std::size_t n = below(4); n > 0; --n) {
    std::string v;
    const std::size_t kind = below(100);
    // The core "1" adds no depth and "[]" adds one level, so with levels in kMaxDepth-3..kMaxDepth
    // the line's depth runs from kMaxDepth-2 to kMaxDepth+2.
    if (kind < 10) {
      // The whole line's depth is 1 (the event object) + levels + the core's own.
      static const std::vector<int> kLevels = {kMaxDepth - 3, kMaxDepth - 2, kMaxDepth - 1,
                                               kMaxDepth};
      v = nested(pick(kLevels), chance(0.5) ? "1" : "[]");
    } else if (kind < 35) {
      v = number();
    } else {
      v = value(3);
    }
    // Under chance(0.1) the key is a type spelling, which gives a second type member whose value
    // is not an event spelling.
    members.push_back((chance(0.1) ? pick(kTypeNames) : string_token()) + json_space() + ":" +
                      json_space() + v);
  }
  // Earlier `type` members are overridden by the last one.
  if (chance(0.15)) members.insert(members.begin(), "\"type\":" + pick(kNearEventValues));
  if (chance(0.05)) members.insert(members.begin(), "\"type\":\"event\"");
  const std::string type_member =
      type_name() + json_space() + ":" + json_space() + pick(kEventValues);
  // The cast to long makes the offset signed for iterator arithmetic. Because below(size + 1) can
  // return size, the member can also land last.
  members.insert(members.begin() + static_cast<long>(below(members.size() + 1)), type_member);
  std::string s = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) s += ",";
    s += json_space() + members[i] + json_space();
  }
  return s + "}";
}

// Ten kinds of line that are close to a matching event: wrong values or keys, duplicate type
// members, trailing text, broken punctuation, nesting at the limit, hard numbers, bad escapes,
// random values, and deep members.
std::string LineGenerator::near_miss() {
  const std::string ev = pick(kEventValues);
  switch (below(10)) {
    case 0:
      return "{\"type\":" + pick(kNearEventValues) + "}";
    case 1:
      return "{" + pick(kNearTypeNames) + ":\"event\"}";
    case 2:
      // The second type member carries the near value. It is the last one, so it decides the line.
      return "{\"type\":\"event\",\"type\":" + pick(kNearEventValues) + "}";
    case 3: {  // trailing text after the value
      static const std::vector<std::string> kTails = {
          "{}", ",", "}", "x", "\"\"", "0", "[]", "\xEF\xBB\xBF", "\xC2\xA0\x31"};
      return "{\"type\":" + ev + "}" + json_space() + pick(kTails);
    }
    case 4: {  // broken punctuation
      static const std::vector<std::string> kBroken = {"{\"type\":\"event\",}",
                                                       "{\"type\" \"event\"}",
                                                       "{\"type\":\"event\" \"a\":1}",
                                                       "{type:\"event\"}",
                                                       "{'type':'event'}",
                                                       "{\"type\":\"event\"",
                                                       "{\"type\":\"event",
                                                       "{\"type\":\"event\"]",
                                                       "[{\"type\":\"event\"}]",
                                                       "{\"a\":{\"type\":\"event\"}}",
                                                       "\"event\"",
                                                       "{\"type\":\"event\",\"a\":TRUE}",
                                                       "{\"type\":\"event\",\"a\":nul}",
                                                       "{,\"type\":\"event\"}",
                                                       "{\"type\"::\"event\"}",
                                                       "{\"type\":\"event\"}}",
                                                       "{}",
                                                       "{\"type\":\"event\"/*c*/}",
                                                       "{\"type\":\"event\",\"a\":[1,]}",
                                                       "{\"type\":\"event\",\"a\":[,1]}"};
      return pick(kBroken);
    }
    case 5:  // deep nesting: the event object itself at the border of the limit
      // The levels lie in kMaxDepth-2..kMaxDepth+1, and the event object adds one more level.
      return nested(kMaxDepth - 2 + static_cast<int>(below(4)), "{\"type\":" + ev + "}");
    case 6:
      return "{\"type\":" + ev + ",\"n\":" + number() + "}";
    case 7:
      return "{\"type\":" + ev + ",\"s\":\"" + pick(kBadEscapes) + "\"}";
    case 8:
      return value(3);
    default:
      // Here the event is at the top level, and only the d member reaches the depth limit. The
      // nesting alone goes to kMaxDepth+1 levels, and the "{}" core adds one more.
      return "{\"type\":" + ev + ",\"d\":" +
             nested(kMaxDepth - 2 + static_cast<int>(below(4)), chance(0.5) ? "0" : "{}") + "}";
  }
}

// Makes one or two edits, each a replacement, an insertion or a deletion of one byte drawn from
// the table. The position lies in 0..size; at size, replacing and deleting do nothing while
// inserting appends.
std::string LineGenerator::mutated(std::string line) {
  static constexpr char kByteList[] =
      "{}[]:,\"\\ \t\r\x0c\x00\x7f"
      "0123456789eE+-.tfnu\x80\xBF\xC0\xC2\xE0\xED\xEF\xF0\xF4\xF5\xFF";
  // The length is given explicitly because the literal contains a NUL byte. sizeof minus one keeps
  // that byte and drops only the terminator, whereas building from the pointer alone would stop at
  // the NUL.
  static const std::string kBytes(kByteList, sizeof kByteList - 1);
  for (std::size_t n = 1 + below(2); n > 0; --n) {
    const std::size_t at = below(line.size() + 1);
    const char byte = kBytes[below(kBytes.size())];
    switch (below(3)) {
      case 0:
        if (at < line.size()) line[at] = byte;
        break;
      case 1:
        line.insert(line.begin() + static_cast<long>(at), byte);
        break;
      default:
        if (at < line.size()) line.erase(at, 1);
        break;
    }
  }
  return line;
}

// Puts one byte sequence from the table in one of three places: inside a string value, after the
// event and edge whitespace, or before the event.
std::string LineGenerator::invalid_utf8_line() {
  static const std::vector<std::string> kBad = {"\x80",
                                                "\xBF",
                                                "\xC0\x80",
                                                "\xC1\xBF",
                                                "\xC2",
                                                "\xE0\x80\x80",
                                                "\xE0\x9F\xBF",
                                                "\xED\xA0\x80",
                                                "\xED\xBF\xBF",
                                                "\xE2\x82",
                                                "\xF0\x8F\xBF\xBF",
                                                "\xF4\x90\x80\x80",
                                                "\xF5\x80\x80\x80",
                                                "\xF0\x9F\x98",
                                                "\xFE",
                                                "\xFF",
                                                "\xC3\x28",
                                                "\xE2\x28\xA1"};
  const std::string ev = "{\"type\":\"event\",\"s\":\"";
  switch (below(3)) {
    case 0:
      return ev + pick(kBad) + "\"}";
    case 1:
      return "{\"type\":\"event\"}" + edge_space() + pick(kBad);
    default:
      return pick(kBad) + "{\"type\":\"event\"}";
  }
}

// Concatenates zero to eleven pieces of raw characters, escapes, whitespace or single punctuation
// bytes, with no structure, so the result can be empty.
std::string LineGenerator::junk() {
  std::string s;
  for (std::size_t n = below(12); n > 0; --n) {
    switch (below(4)) {
      case 0:
        s += pick(kRawChars);
        break;
      case 1:
        s += pick(kEscapes);
        break;
      case 2:
        s += pick(kWhiteSpace);
        break;
      default:
        // The literal has ten characters, so below(10) indexes within it.
        s += std::string(1, "{}[]:,\"0-e"[below(10)]);
        break;
    }
  }
  // kWhiteSpace contains "\n", and it is removed here so the junk stays one line.
  std::erase(s, '\n');
  return s;
}

std::string LineGenerator::line() {
  std::string body;
  // The thresholds give weights of 35 good events, 20 near misses, 20 mutated lines, 5 border
  // numbers, 4 lists or deep lines, 6 random values, 7 junk lines and 3 invalid-UTF-8 lines out of
  // 100.
  const std::size_t kind = below(100);
  if (kind < 35) {
    body = event_object();
  } else if (kind < 55) {
    body = near_miss();
  } else if (kind < 75) {
    body = mutated(chance(0.7) ? event_object() : near_miss());
  } else if (kind < 80) {
    body = "{\"type\":\"event\",\"n\":" + (chance(0.3) ? pick(kBorderNumbers) : number()) + "}";
  } else if (kind < 84) {
    body = chance(0.5) ? number_list() : deep_line();
  } else if (kind < 90) {
    body = value(4);
  } else if (kind < 97) {
    body = junk();
  } else {
    body = invalid_utf8_line();
  }
  std::string s = edge_space() + body + edge_space();
  // Removes any "\n" from every kind of body, so each result is exactly one line.
  std::erase(s, '\n');
  return s;
}

// Joins lines, ending each with LF, or CRLF under chance(0.25). Under chance(0.3) the last line
// has no terminator.
std::string LineGenerator::stream(std::size_t lines, bool late_invalid_utf8) {
  std::string out;
  // When requested, bad_at falls in the last fifth of the stream. Example: for 100 lines,
  // below(21) gives 0..20, so bad_at is 79..99. Otherwise bad_at equals lines, and no index
  // matches it.
  const std::size_t bad_at = late_invalid_utf8 ? lines - 1 - below(lines / 5 + 1) : lines;
  for (std::size_t i = 0; i < lines; ++i) {
    // Apart from bad_at, rare long lines test buffering, and every other line comes from
    // utf8_line.
    out += i == bad_at ? invalid_utf8_line() : chance(0.003) ? long_line() : utf8_line();
    const bool last = i + 1 == lines;
    if (last && chance(0.3)) break;  // unterminated last line
    out += chance(0.25) ? "\r\n" : "\n";
  }
  return out;
}

// Redraws until classify_line does not return Verdict::invalid_utf8. This keeps invalid UTF-8
// lines out of the ordinary lines, so the line placed at bad_at is the intended one.
std::string LineGenerator::utf8_line() {
  for (;;) {
    std::string s = line();
    if (classify_line(s) != Verdict::invalid_utf8) return s;
  }
}

}  // namespace xft_ref
