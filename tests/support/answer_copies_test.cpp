// The answer stated where no test runs the program against it: the benchmark's copy, which its C
// programs write and its Python ones read, and the README's sample of the protocol. Each is held
// to protocol.h here, so that a change of the answer fails the quick run until every copy follows.
// (The example hosts check the editor's state the answer leaves, and run against the program in
// the quick run; the tests of the explainer count the lines from protocol.h.)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

namespace {

std::string source_file(const std::string& path) {
  std::ifstream file(std::string(XLATE_FIXTURE_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

template <size_t N>
std::vector<std::string> lines_of(const std::string_view (&answer)[N]) {
  return std::vector<std::string>(std::begin(answer), std::end(answer));
}

// The C string literals between `start` and the next "};" of `text`, their escapes decoded as
// bench/answer.py decodes them (only \" and \\ and \n occur).
std::vector<std::string> string_literals(std::string_view text, std::string_view start) {
  std::vector<std::string> literals;
  const size_t from = text.find(start);
  if (from == std::string_view::npos) return literals;
  const std::string_view body = text.substr(from, text.find("};", from) - from);
  for (size_t at = body.find('"'); at != std::string_view::npos; at = body.find('"', at + 1)) {
    std::string literal;
    for (++at; at < body.size() && body[at] != '"'; ++at) {
      if (body[at] == '\\' && at + 1 < body.size()) {
        ++at;
        literal += body[at] == 'n' ? '\n' : body[at];
      } else {
        literal += body[at];
      }
    }
    literals.push_back(literal);
  }
  return literals;
}

TEST(AnswerCopies, BenchmarkWritesTheFullAnswer) {
  std::vector<std::string> want;
  for (const std::string_view line : xft::kFullAnswer)
    want.push_back(std::string(line) + "\n");
  EXPECT_EQ(string_literals(source_file("bench/answer.h"), "kAnswer[] = {"), want)
      << "bench/answer.h states another answer than tests/support/protocol.h";
}

// The lines of the first fenced block after `heading` in `text`.
std::vector<std::string> block_after(std::string_view text, std::string_view heading) {
  std::vector<std::string> lines;
  size_t at = text.find(heading);
  if (at == std::string_view::npos) return lines;
  at = text.find("```\n", at);
  if (at == std::string_view::npos) return lines;
  for (at += 4; at < text.size() && text.substr(at, 3) != "```";) {
    const size_t lf = text.find('\n', at);
    lines.push_back(std::string(text.substr(at, lf - at)));
    at = lf + 1;
  }
  return lines;
}

// The `code` spans of the table row of `text` that starts with `row`.
std::vector<std::string> code_in_row(std::string_view text, std::string_view row) {
  std::vector<std::string> spans;
  const size_t start = text.find(row);
  if (start == std::string_view::npos) return spans;
  const size_t from = start + row.size();
  const std::string_view line = text.substr(from, text.find('\n', from) - from);
  for (size_t open = line.find('`'); open != std::string_view::npos;) {
    const size_t close = line.find('`', open + 1);
    spans.push_back(std::string(line.substr(open + 1, close - open - 1)));
    open = line.find('`', close + 1);
  }
  return spans;
}

std::string count_in_words(size_t n) {
  static const char* const kWords[] = {"no",    "one",   "two",  "three", "four",   "five",  "six",
                                       "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  return n < std::size(kWords) ? kWords[n] : std::to_string(n);
}

// The README's protocol: the command lines of the full answer, the table of modes with the short
// one, and the count of lines the text gives in words.
TEST(AnswerCopies, ReadmeShowsTheAnswer) {
  const std::string readme = source_file("README.md");
  EXPECT_EQ(block_after(readme, "Output (from the fixture"), lines_of(xft::kFullAnswer))
      << "README.md, \"The protocol\": the output sample";
  EXPECT_EQ(code_in_row(readme, "| exactly `nocommit` |"), lines_of(xft::kShortAnswer))
      << "README.md, \"The mode\": the row of nocommit";
  const std::string count = count_in_words(std::size(xft::kFullAnswer));
  for (const std::string& words :
       {"the full run of " + count + " command lines", "| the " + count + " lines above |"}) {
    EXPECT_NE(readme.find(words), std::string::npos)
        << "README.md does not say \"" << words << "\"";
  }
}

}  // namespace
