// What every test holds the program to, written here once: the command lines it answers an event
// line with, in each mode, and the deepest nesting it takes. They are written out rather than
// taken from the program, so that a fault in the program's own table shows up as a difference.
//
// tests/package/read_expected.cmake reads the answers from this file as well, for the package
// checks, which run without a compiler: keep each line a raw string literal R"(...)" between the
// braces of its array.
#pragma once

#include <cstddef>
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
