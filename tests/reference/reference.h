// A second, deliberately plain implementation of the fixture's input rules, for tests only.
// It shares no code with the fixture: framing and UTF-8 checks are written out by hand, and the
// JSON grammar comes from nlohmann/json's SAX parser with the protocol's extra rules added on top.
#pragma once

#include <string>
#include <string_view>

namespace xft_ref {

enum class Verdict {
  event,
  other,
  invalid_utf8,
};

// One line after framing (no LF; removing a CR before the LF is the caller's job).
Verdict classify_line(std::string_view line_without_lf);

// The fixture's whole stdout for this stdin.
std::string expected_output(std::string_view input, bool nocommit);

// The choreography written for one event line.
std::string_view choreography(bool nocommit);

const char* to_string(Verdict verdict);

}  // namespace xft_ref
