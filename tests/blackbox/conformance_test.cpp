// A public JSON parsing corpus through the program: every file becomes the value of a member of
// an event object on one line. y_ files must be answered, n_ files must not, and each i_ file as
// the acceptance rules decide (listed below).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cases.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;

enum class Outcome {
  answered,
  rejected,    // well-formed UTF-8, but not an acceptable event line
  ends_input,  // not well-formed UTF-8: the line and everything after it go unanswered
};

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::answered:
      return "answered";
    case Outcome::rejected:
      return "rejected";
    case Outcome::ends_input:
      return "ends_input";
  }
  return "?";
}

// The implementation-defined files, decided by the rules: numbers beyond the double range are
// rejected, numbers too small are zero; surrogate escapes are strict; bytes that are not UTF-8
// end the input; a byte-order mark is not white space; nesting stops at the limit of protocol.h.
const std::map<std::string, Outcome>& implementation_defined() {
  static const std::map<std::string, Outcome> verdicts = {
      {"i_number_double_huge_neg_exp.json", Outcome::answered},
      {"i_number_huge_exp.json", Outcome::rejected},
      {"i_number_neg_int_huge_exp.json", Outcome::rejected},
      {"i_number_pos_double_huge_exp.json", Outcome::rejected},
      {"i_number_real_neg_overflow.json", Outcome::rejected},
      {"i_number_real_pos_overflow.json", Outcome::rejected},
      {"i_number_real_underflow.json", Outcome::answered},
      {"i_number_too_big_neg_int.json", Outcome::answered},
      {"i_number_too_big_pos_int.json", Outcome::answered},
      {"i_number_very_big_negative_int.json", Outcome::answered},
      {"i_object_key_lone_2nd_surrogate.json", Outcome::rejected},
      {"i_string_1st_surrogate_but_2nd_missing.json", Outcome::rejected},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", Outcome::rejected},
      {"i_string_UTF-16LE_with_BOM.json", Outcome::ends_input},
      {"i_string_UTF-8_invalid_sequence.json", Outcome::ends_input},
      {"i_string_UTF8_surrogate_U+D800.json", Outcome::ends_input},
      {"i_string_incomplete_surrogate_and_escape_valid.json", Outcome::rejected},
      {"i_string_incomplete_surrogate_pair.json", Outcome::rejected},
      {"i_string_incomplete_surrogates_escape_valid.json", Outcome::rejected},
      {"i_string_invalid_lonely_surrogate.json", Outcome::rejected},
      {"i_string_invalid_surrogate.json", Outcome::rejected},
      {"i_string_invalid_utf-8.json", Outcome::ends_input},
      {"i_string_inverted_surrogates_U+1D11E.json", Outcome::rejected},
      {"i_string_iso_latin_1.json", Outcome::ends_input},
      {"i_string_lone_second_surrogate.json", Outcome::rejected},
      {"i_string_lone_utf8_continuation_byte.json", Outcome::ends_input},
      {"i_string_not_in_unicode_range.json", Outcome::ends_input},
      {"i_string_overlong_sequence_2_bytes.json", Outcome::ends_input},
      {"i_string_overlong_sequence_6_bytes.json", Outcome::ends_input},
      {"i_string_overlong_sequence_6_bytes_null.json", Outcome::ends_input},
      {"i_string_truncated-utf-8.json", Outcome::ends_input},
      {"i_string_utf16BE_no_BOM.json", Outcome::ends_input},
      {"i_string_utf16LE_no_BOM.json", Outcome::ends_input},
      {"i_structure_500_nested_arrays.json", Outcome::rejected},
      {"i_structure_UTF-8_BOM_empty_object.json", Outcome::rejected},
  };
  return verdicts;
}

// Well-formed UTF-8 as the rules define it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
bool well_formed_utf8(std::string_view text) {
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    unsigned char lead = byte(i);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    for (size_t k = 1; k < length; ++k) {
      unsigned char b = byte(i + k);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CorpusFile {
  std::string name;
  std::string content;
  Outcome expected;
};

Outcome expected_outcome(const std::string& name, const std::string& content) {
  if (!well_formed_utf8(content)) return Outcome::ends_input;
  if (name.starts_with("y_")) return Outcome::answered;
  if (name.starts_with("n_")) return Outcome::rejected;
  auto known = implementation_defined().find(name);
  if (known == implementation_defined().end()) {
    ADD_FAILURE() << name << ": an i_ file with no verdict listed in this test";
    return Outcome::rejected;
  }
  return known->second;
}

std::string line_for(std::string content) {
  std::replace(content.begin(), content.end(), '\n', '\r');
  return R"({"type":"event","x":)" + content + "}";
}

TEST(Conformance, JsonTestSuiteParsingFiles) {
  // The corpus is part of the repository: a missing one is a broken checkout or build setting.
  const fs::path dir = XLATE_FIXTURE_JSON_SUITE_DIR;
  ASSERT_TRUE(fs::is_directory(dir))
      << "JSON corpus not found at " << dir << " (CMake variable XLATE_FIXTURE_JSON_SUITE_DIR)";
  std::vector<CorpusFile> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".json") || name[0] == '.') continue;
    std::string content = read_file(entry.path());
    Outcome expected = expected_outcome(name, content);
    files.push_back({name, std::move(content), expected});
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_FALSE(files.empty()) << "no .json files in " << dir;
  for (const auto& [name, outcome] : implementation_defined()) {
    bool present = std::any_of(files.begin(), files.end(),
                               [&, &n = name](const CorpusFile& f) { return f.name == n; });
    if (!present) std::printf("NOTICE: listed i_ file %s is not in the corpus\n", name.c_str());
  }

  // Each file's line is followed by an event line, which tells rejection from the end of
  // input; the program keeps nothing from one line to the next, so the files share processes.
  std::vector<xft::StreamCase> cases;
  for (const CorpusFile& f : files) {
    const size_t runs = f.expected == Outcome::answered   ? 2
                        : f.expected == Outcome::rejected ? 1
                                                          : 0;
    cases.push_back({.name = f.name + " (" + outcome_name(f.expected) + ")",
                     .input = line_for(f.content) + "\n" + xft::kEvent + "\n",
                     .output = xft::repeat(xft::kFullRun, runs),
                     .ends_input = f.expected == Outcome::ends_input});
  }
  for (const std::string& failure : xft::run_in_streams(cases, {}))
    ADD_FAILURE() << failure;
}

}  // namespace
