// Yardstick: the fixture written the usual way with nlohmann/json.
// Reads lines with std::getline, trims ASCII white space, validates and parses
// with exceptions off, and answers lines whose top-level "type" is "event".
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "answer.h"

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool is_event(std::string_view line) {
  const auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return false;  // also the "discarded" value of a parse error
  const auto type = value.find("type");
  return type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "event";
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto text = trim(line);
    if (text.empty() || !is_event(text)) continue;
    for (const char* command : kAnswer)
      std::cout << command << std::flush;  // one write per line
  }
  return 0;
}
