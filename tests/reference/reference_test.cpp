// The reference is only worth comparing against if it follows the rules itself: these cases pin
// it down on its own, before any comparison with the fixture.
#include "reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol.h"

namespace {

using xft_ref::classify_line;
using xft_ref::Verdict;

// One rule check: the name is printed when the check fails, and the verdict is what classify_line
// must return for the line.
struct Case {
  const char* name;
  std::string line;
  Verdict verdict;
};

// Wraps core in `levels` arrays, so nest(2, "") gives "[[]]" at depth 2. Inside the top-level
// object, which is depth 1, kLimit - 1 arrays reach kLimit exactly and are accepted, while kLimit
// arrays reach kLimit + 1, where start_array's ++depth_ <= kMaxDepth test fails.
std::string nest(int levels, const std::string& core) {
  return std::string(static_cast<std::size_t>(levels), '[') + core +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Wraps core in `levels` objects, each holding one member "k". With core "{}", which adds one more
// level, nest_objects(kLimit - 2, "{}") inside the top object gives 1 + (kLimit - 2) + 1 = kLimit
// levels.
std::string nest_objects(int levels, const std::string& core) {
  std::string s;
  for (int i = 0; i < levels; ++i)
    s += "{\"k\":";
  return s + core + std::string(static_cast<std::size_t>(levels), '}');
}

// The smallest event line, reused as the base of the positive cases and the framing tests.
const std::string kEv = R"({"type":"event"})";
// The same limit the reference turns into its own kMaxDepth, so these cases move with it.
constexpr int kLimit = static_cast<int>(xft::kMaxDepth);

// Built on each call, since some lines are joined from the depth limit and the midpoint text. The
// raw NUL line is given its length, 24, because a C string would end at the NUL.
std::vector<Case> rule_cases() {
  using V = Verdict;
  return {
      {"plain event", kEv, V::event},
      {"spaces between tokens", " { \"type\" :\t\"event\" \r} ", V::event},
      {"trailing CR trimmed", kEv + "\r", V::event},
      {"form feed, NBSP, ideographic space at the ends", "\f\xC2\xA0" + kEv + "\xE3\x80\x80",
       V::event},
      {"every multibyte White_Space at the ends",
       "\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8" + kEv +
           "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\v",
       V::event},
      {"escaped name and value", R"({"\u0074ype":"eve\u006Et"})", V::event},
      {"lower-case hex escape", R"({"type":"eve\u006et"})", V::event},
      {"last duplicate is event", R"({"type":1,"type":"event"})", V::event},
      {"last duplicate is not event", R"({"type":"event","type":"Event"})", V::other},
      {"nested type ignored", R"({"type":"event","o":{"type":"x"}})", V::event},
      {"nested type alone", R"({"o":{"type":"event"}})", V::other},
      {"30-digit integer", R"({"type":"event","n":123456789012345678901234567890})", V::event},
      {"tiny number is zero", R"({"type":"event","n":1e-400})", V::event},
      {"zero mantissa huge exponent", R"({"type":"event","n":0e99999999999999999999})", V::event},
      {"surrogate pair", R"({"type":"event","s":"\ud83d\ude00"})", V::event},
      {"escaped NUL", R"({"type":"event","s":"\u0000"})", V::event},
      {"empty containers", R"({"type":"event","a":[],"o":{}})", V::event},
      {"depth at the limit", "{\"type\":\"event\",\"d\":" + nest(kLimit - 1, "") + "}", V::event},
      {"depth past the limit", "{\"type\":\"event\",\"d\":" + nest(kLimit, "") + "}", V::other},
      {"depth at the limit, of objects",
       "{\"type\":\"event\",\"d\":" + nest_objects(kLimit - 2, "{}") + "}", V::event},
      {"depth past the limit, of objects",
       "{\"type\":\"event\",\"d\":" + nest_objects(kLimit - 1, "{}") + "}", V::other},
      {"depth past the limit in an array at the top", nest(kLimit + 1, ""), V::other},
      {"empty line", "", V::other},
      {"white space only", " \t\xC2\xA0", V::other},
      {"capital Event", R"({"type":"Event"})", V::other},
      {"event with space", R"({"type":"event "})", V::other},
      {"type is array", R"({"type":["event"]})", V::other},
      {"bare string", R"("event")", V::other},
      {"array of event", "[" + kEv + "]", V::other},
      {"second value", kEv + "{}", V::other},
      {"trailing comma member", R"({"type":"event",})", V::other},
      {"upper-case literal", R"({"type":"event","a":TRUE})", V::other},
      {"number overflow", R"({"type":"event","n":1e309})", V::other},
      {"negative overflow", R"({"type":"event","n":-1e400})", V::other},
      {"400-digit integer", "{\"type\":\"event\",\"n\":1" + std::string(400, '0') + "}", V::other},
      {"leading zero", R"({"type":"event","n":01})", V::other},
      {"plus sign", R"({"type":"event","n":+1})", V::other},
      {"bare point", R"({"type":"event","n":1.})", V::other},
      {"NaN", R"({"type":"event","n":NaN})", V::other},
      {"lone low surrogate", R"({"type":"event","s":"\udc00"})", V::other},
      {"high then ordinary", R"({"type":"event","s":"\ud800a"})", V::other},
      {"high then high", R"({"type":"event","s":"\ud800\ud800"})", V::other},
      {"short hex", R"({"type":"event","s":"\u12"})", V::other},
      {"bad escape", R"({"type":"event","s":"\x"})", V::other},
      {"raw tab in string", "{\"type\":\"event\",\"s\":\"\t\"}", V::other},
      {"raw NUL in string", std::string("{\"type\":\"event\",\"s\":\"\0\"}", 24), V::other},
      {"raw NUL after value", kEv + std::string(1, '\0'), V::other},
      {"form feed between tokens", "{\"type\":\f\"event\"}", V::other},
      {"NBSP between tokens", "{\"type\":\xC2\xA0\"event\"}", V::other},
      {"leading BOM", "\xEF\xBB\xBF" + kEv, V::other},
      {"BOM after trimmed space", " \xEF\xBB\xBF" + kEv, V::other},
      {"zero-width space is not trimmed", "\xE2\x80\x8B" + kEv, V::other},
      {"unclosed string", R"({"type":"event)", V::other},
      {"cut literal", R"({"type":"event","a":tru})", V::other},
      {"overlong", "{\"type\":\"event\",\"s\":\"\xC0\xAF\"}", V::invalid_utf8},
      {"encoded surrogate", kEv + "\xED\xA0\x80", V::invalid_utf8},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", V::invalid_utf8},
      {"cut sequence at the end", kEv + "\xE2\x82", V::invalid_utf8},
      {"DEL is fine in strings", "{\"type\":\"event\",\"s\":\"\x7F\"}", V::event},
      {"largest double", R"({"type":"event","n":1.7976931348623157e308})", V::event},
      {"past the border", R"({"type":"event","n":1.7976931348623159e308})", V::other},
      {"rounds down to the largest double", R"({"type":"event","n":1.7976931348623158e308})",
       V::event},
      {"just below the midpoint",
       R"({"type":"event","n":-1.79769313486231580793728971405303415079934e308})", V::event},
      {"just above the midpoint",
       R"({"type":"event","n":1.79769313486231580793728971405303415079935e308})", V::other},
      {"the midpoint, which rounds up",
       "{\"type\":\"event\",\"n\":" + xft::double_border_midpoint() + "}", V::other},
      {"the midpoint with a fraction of zeros",
       "{\"type\":\"event\",\"n\":0." + xft::double_border_midpoint() + "000e309}", V::other},
      {"in range but not an event", R"({"type":"x","n":1.7976931348623158e308})", V::other},
  };
}

// Verdicts are compared as text so a failure prints the names, not the enum values.
TEST(Reference, FollowsTheRules) {
  for (const Case& c : rule_cases()) {
    EXPECT_STREQ(xft_ref::to_string(classify_line(c.line)), xft_ref::to_string(c.verdict))
        << c.name;
  }
}

TEST(Reference, StreamFraming) {
  // The answer to one event line without nocommit; each expected output is a run of these.
  const std::string full(xft_ref::choreography(false));
  const std::string shortened(xft_ref::choreography(true));
  // The CR before the LF is dropped, and the last line, which has no LF, is still classified: two
  // answers.
  EXPECT_EQ(xft_ref::expected_output(kEv + "\r\n" + kEv, false), full + full);
  // The empty line between the events answers nothing. The final CR has no LF after it, so it
  // stays on the line and is trimmed as white space.
  EXPECT_EQ(xft_ref::expected_output(kEv + "\n\n" + kEv + "\r", true), shortened + shortened);
  // A CR alone ends no line: two objects on one line.
  EXPECT_EQ(xft_ref::expected_output(kEv + "\r" + kEv + "\n", false), "");
  // Bad UTF-8 ends the input; nothing after it is answered.
  EXPECT_EQ(xft_ref::expected_output(kEv + "\n\xFF\n" + kEv + "\n", false), full);
  // With empty input the framing loop never runs, so the output is empty.
  EXPECT_EQ(xft_ref::expected_output("", false), "");
}

// The public corpus, wrapped as a member of an event object: the line is an event exactly when
// the document is acceptable (y_ always, n_ never; i_ is checked for consistency only).
TEST(Reference, PublicCorpusWrappedInAnEvent) {
  // The corpus location is a macro fixed at build time.
  const std::filesystem::path dir = XLATE_FIXTURE_JSON_SUITE_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "corpus not found at " << dir;
  // Counts only files that were compared; files skipped for an LF or for bad UTF-8 are left out.
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Binary mode keeps every byte, including CRs and bad UTF-8, as the file holds it.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string doc{std::istreambuf_iterator<char>(in), {}};
    if (doc.find('\n') != std::string::npos) continue;  // an LF would split the line
    // The bare verdict is used only to spot bad UTF-8. Because decode_utf8 checks the whole line
    // first, such a document makes the wrapped line invalid_utf8 as well, whatever its grammar.
    const Verdict bare = classify_line(doc);
    const Verdict wrapped = classify_line("{\"type\":\"event\",\"v\":" + doc + "}");
    if (bare == Verdict::invalid_utf8) {
      EXPECT_EQ(wrapped, Verdict::invalid_utf8) << name;
      continue;
    }
    // Files whose names start with y_ must make the wrapped line an event, and n_ files must not.
    // Any other file, an i_ one for example, has no expectation here beyond the UTF-8 check above.
    if (name.starts_with("y_")) {
      EXPECT_STREQ(xft_ref::to_string(wrapped), "event") << name;
    } else if (name.starts_with("n_")) {
      EXPECT_NE(wrapped, Verdict::event) << name;
    }
    ++checked;
  }
  // More than 100 compared files shows the directory held the corpus and not a few stray files.
  EXPECT_GT(checked, 100);  // the corpus was really read
}

}  // namespace
