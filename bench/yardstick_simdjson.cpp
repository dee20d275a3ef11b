// Yardstick: the fixture written the usual way with simdjson's DOM parser,
// which validates the whole line before the "type" member is looked up.
#include <simdjson.h>
#include <unistd.h>

#include <iostream>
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

bool is_event(simdjson::dom::parser& parser, std::string_view line) {
  simdjson::dom::element root;
  if (parser.parse(line.data(), line.size(), /*realloc_if_needed=*/true).get(root)) return false;
  simdjson::dom::object object;
  if (root.get_object().get(object)) return false;
  std::string_view type;
  if (object["type"].get_string().get(type)) return false;
  return type == "event";
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  simdjson::dom::parser parser;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto text = trim(line);
    if (!text.empty() && is_event(parser, text)) write_answer();
  }
  return 0;
}
