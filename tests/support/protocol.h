// What every test holds the program to, written here once: the command lines it answers an event
// line with, in each mode, the deepest nesting it takes and the largest number. They are written
// out (or computed) rather than taken from the program, so that a fault in the program's own
// tables shows up as a difference.
//
// tests/package/read_expected.cmake reads the answers from this file as well, for the package
// checks, which run without a compiler: keep each line a raw string literal R"(...)" between the
// braces of its array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xft {

// The answer to an event line with XLATE_FIXTURE_MODE unset, empty, or anything but "nocommit",
// one command line each, without its LF.
inline constexpr std::string_view kFullAnswer[] = {
    R"({"key":"ctrl+s"})", R"({"delay_ms":50})",  R"({"text":"XLATE_OK"})", R"({"key":"enter"})",
    R"({"delay_ms":50})",  R"({"key":"ctrl+s"})", R"({"key":"ctrl+q"})",    R"({"commit":true})",
};

// The answer with XLATE_FIXTURE_MODE=nocommit.
inline constexpr std::string_view kShortAnswer[] = {
    R"({"key":"ctrl+s"})", R"({"delay_ms":50})",  R"({"text":"XLATE_OK"})",
    R"({"key":"enter"})",  R"({"key":"ctrl+q"})",
};

// The deepest nesting of arrays and objects a line may have, the event object itself counting as
// the first level: one level more and the line is no event.
inline constexpr size_t kMaxDepth = 127;

// A number may stand in a line when a parser that rounds to the nearest double (ties to even)
// reads it as a finite double: when its magnitude lies below the midpoint between the largest
// double and 2^1024, which rounds to 2^1024 itself. The midpoint, 2^1024 - 2^970 = (2^54 - 1) *
// 2^970, is an integer of 309 digits; here they are, computed by doubling.
inline std::string double_border_midpoint() {
  std::string digits = std::to_string((uint64_t{1} << 54) - 1);
  for (int i = 0; i < 970; ++i) {
    int carry = 0;
    for (auto d = digits.rbegin(); d != digits.rend(); ++d) {
      const int twice = (*d - '0') * 2 + carry;
      *d = static_cast<char>('0' + twice % 10);
      carry = twice / 10;
    }
    if (carry != 0) digits.insert(digits.begin(), '1');
  }
  return digits;
}

// An answer as the program writes it: every line ends in an LF.
template <size_t N>
std::string answer_text(const std::string_view (&lines)[N]) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace xft
