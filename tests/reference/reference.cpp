#include "reference.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol.h"

namespace xft_ref {
namespace {

constexpr int kMaxDepth = static_cast<int>(xft::kMaxDepth);

// ---- UTF-8 ------------------------------------------------------------------------------------

struct CodePoint {
  char32_t value;
  std::size_t offset;  // first byte of the character in the line
  std::size_t length;  // bytes it takes
};

// Decodes one well-formed UTF-8 character at `pos`, or nothing when the bytes there are not one
// (overlong forms, encoded surrogates, values past U+10FFFF, cut-off or stray continuation bytes).
std::optional<CodePoint> decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return CodePoint{lead, pos, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF) return std::nullopt;
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return CodePoint{value, pos, length};
}

std::optional<std::vector<CodePoint>> decode_utf8(std::string_view s) {
  std::vector<CodePoint> out;
  out.reserve(s.size());  // lines of megabytes: no copy on every doubling
  for (std::size_t pos = 0; pos < s.size();) {
    const auto cp = decode_at(s, pos);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
    pos += cp->length;
  }
  return out;
}

// ---- trimming ---------------------------------------------------------------------------------

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view line, const std::vector<CodePoint>& chars) {
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && is_unicode_white_space(chars[first].value))
    ++first;
  while (last > first && is_unicode_white_space(chars[last - 1].value))
    --last;
  if (first == last) return {};
  const std::size_t begin = chars[first].offset;
  const std::size_t end = chars[last - 1].offset + chars[last - 1].length;
  return line.substr(begin, end - begin);
}

// ---- number range -----------------------------------------------------------------------------

// Whether a double holds the number (a JSON number's text): whether its magnitude lies below the
// midpoint between the largest double and 2^1024, by exact decimal comparison. The number's
// significant digits and the midpoint's, trailing zeros dropped, compare as strings once the
// numbers' decimal positions agree.
bool fits_a_double(const std::string& text) {
  static const std::string midpoint = [] {
    std::string digits = xft::double_border_midpoint();
    digits.erase(digits.find_last_not_of('0') + 1);
    return digits;
  }();
  constexpr long long kMidpointPosition = 309;  // its digits, all before the point
  const std::size_t exp_at = text.find_first_of("eE");
  const std::string mantissa = text.substr(text[0] == '-', exp_at - (text[0] == '-'));
  long long exponent = 0;
  if (exp_at != std::string::npos) {
    std::size_t i = exp_at + 1;
    const bool negative = text[i] == '-';
    i += text[i] == '-' || text[i] == '+';
    // Far beyond any position a line can reach either way: saturated.
    for (; i < text.size(); ++i)
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::string digits = mantissa.substr(0, point);
  if (point < mantissa.size()) digits += mantissa.substr(point + 1);
  // The position of the first significant digit: digits before the point, less leading zeros.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return true;  // zero
  const long long position =
      static_cast<long long>(point) - static_cast<long long>(first) + exponent;
  digits = digits.substr(first);
  digits.erase(digits.find_last_not_of('0') + 1);
  if (position != kMidpointPosition) return position < kMidpointPosition;
  return digits < midpoint;
}

// ---- JSON with the protocol's rules -----------------------------------------------------------

using json = nlohmann::json;

// Follows the parse to apply what nlohmann does not check itself (depth, number range) and to
// find the last `type` member of the top-level object.
class EventSax {
 public:
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  // nlohmann reads every number that is no 64-bit integer with strtod, and takes one that
  // overflows for a fault (error 406): C libraries that round correctly, as glibc's strtod
  // does under the default rounding, overflow exactly at the midpoint. The exact comparison
  // must agree, or the reference would judge by one of two rules.
  bool number_float(json::number_float_t, const json::string_t& text) {
    if (!fits_a_double(text)) throw std::logic_error("strtod holds what overflows: " + text);
    return scalar();
  }
  bool string(json::string_t& value) {
    value_starts(value == "event");
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    value_starts(false);
    if (depth_ == 0) top_is_object_ = true;
    return ++depth_ <= kMaxDepth;
  }
  bool key(json::string_t& name) {
    if (depth_ == 1) type_value_next_ = (name == "type");
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    value_starts(false);
    return ++depth_ <= kMaxDepth;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) {
    constexpr int kNumberOverflow = 406;
    if (e.id == kNumberOverflow && fits_a_double(token))
      throw std::logic_error("strtod overflows on what a double holds: " + token);
    return false;
  }

  bool is_event() const { return top_is_object_ && is_event_; }

 private:
  bool scalar() {
    value_starts(false);
    return true;
  }
  // Every value of a top-level member passes here first, so a later `type` overrides an earlier.
  void value_starts(bool is_event_string) {
    if (depth_ == 1 && type_value_next_) is_event_ = is_event_string;
    type_value_next_ = false;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  bool type_value_next_ = false;
  bool is_event_ = false;
};

bool starts_with_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF");
}

Verdict classify_json(std::string_view text) {
  if (text.empty()) return Verdict::other;
  // nlohmann skips a leading BOM and stops at a NUL byte as if the text ended there; the
  // protocol allows neither (a raw NUL is never valid, in a string or between tokens).
  if (starts_with_bom(text) || text.find('\0') != std::string_view::npos) return Verdict::other;
  EventSax sax;
  const bool accepted = json::sax_parse(text.begin(), text.end(), &sax);
  return accepted && sax.is_event() ? Verdict::event : Verdict::other;
}

}  // namespace

Verdict classify_line(std::string_view line) {
  const auto chars = decode_utf8(line);
  if (!chars) return Verdict::invalid_utf8;
  return classify_json(trim(line, *chars));
}

std::string_view choreography(bool nocommit) {
  static const std::string full = xft::answer_text(xft::kFullAnswer);
  static const std::string no_commit = xft::answer_text(xft::kShortAnswer);
  return nocommit ? no_commit : full;
}

std::string expected_output(std::string_view input, bool nocommit) {
  std::string out;
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    // Only a line that ended with LF loses a CR before it; a last line keeps it for trimming.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    switch (classify_line(line)) {
      case Verdict::invalid_utf8:
        return out;
      case Verdict::event:
        out += choreography(nocommit);
        break;
      case Verdict::other:
        break;
    }
  }
  return out;
}

const char* to_string(Verdict verdict) {
  switch (verdict) {
    case Verdict::event:
      return "event";
    case Verdict::other:
      return "other";
    case Verdict::invalid_utf8:
      return "invalid_utf8";
  }
  return "?";
}

}  // namespace xft_ref
