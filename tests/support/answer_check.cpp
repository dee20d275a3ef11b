// Linked into every test binary that runs the program: before its first test, the program must
// answer one event line, in each mode, with the answer of protocol.h. Where it does not, every
// test after it would fail on every case, each with the whole answer in its message; this says
// once which line differs and runs none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "protocol.h"

namespace {

// How the run differs from one that wrote `want` and ended cleanly, or empty when it does not.
template <size_t N>
std::string difference(const xft::RunResult& r, const std::string_view (&want)[N]) {
  if (r.timed_out) return "did not end within the timeout";
  if (r.term_signal != 0) return "was killed by signal " + std::to_string(r.term_signal);
  if (r.exit_code != 0) return "ended with status " + std::to_string(r.exit_code);
  if (!r.err.empty()) return "wrote to stderr: \"" + xft::escaped(r.err.substr(0, 200)) + "\"";
  if (r.out == xft::answer_text(want)) return "";
  const std::vector<std::string> got = xft::lines_of(r.out);
  const std::string counts =
      " (" + std::to_string(got.size()) + " lines, expected " + std::to_string(N) + ")";
  for (size_t i = 0; i < std::max(got.size(), N); ++i) {
    if (i < got.size() && i < N && got[i] == want[i]) continue;
    const std::string line = "line " + std::to_string(i + 1) + " is ";
    const std::string is = i < got.size() ? "\"" + xft::escaped(got[i]) + "\"" : "missing";
    const std::string expected = i < N ? "\"" + std::string(want[i]) + "\"" : "no line";
    return line + is + ", expected " + expected + counts;
  }
  return "differs only in how its lines end: \"" + xft::escaped(r.out.substr(0, 200)) + "\"";
}

class AnswerCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without it, every test says so itself.
    if (std::getenv("XLATE_FIXTURE_PROGRAM") == nullptr) return;
    const std::string event = "{\"type\":\"event\"}\n";
    std::string faults;
    const auto check = [&](const char* name, std::optional<std::string> mode, const auto& want) {
      const std::string fault = difference(xft::run_fixture({.input = event, .mode = mode}), want);
      if (!fault.empty()) faults += std::string("\n  ") + name + ": " + fault;
    };
    check("XLATE_FIXTURE_MODE unset", std::nullopt, xft::kFullAnswer);
    check("XLATE_FIXTURE_MODE=nocommit", "nocommit", xft::kShortAnswer);
    if (!faults.empty()) {
      FAIL() << "the program (" << std::getenv("XLATE_FIXTURE_PROGRAM")
             << ") does not answer an event line as tests/support/protocol.h says, so no test "
                "of this binary runs:"
             << faults;
    }
  }
};

const auto* const kAnswerCheck = ::testing::AddGlobalTestEnvironment(new AnswerCheck);

}  // namespace
