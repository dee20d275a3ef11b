// Random input lines and streams aimed at the fixture's edge cases: event objects and their near
// misses, one-byte mutations, every escape and surrogate form, numbers at the range borders,
// nesting around the depth limit, Unicode white space, CR/LF placement and bad UTF-8.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace xft_ref {

// The seed for a test run: $XLATE_FIXTURE_SEED when set (to replay a failure), else `fallback`.
std::uint64_t seed_from_env(std::uint64_t fallback);

class LineGenerator {
 public:
  explicit LineGenerator(std::uint64_t seed) : rng_(seed) {}

  // One line without LF. Never holds an LF; holds bad UTF-8 only in a few percent of lines.
  std::string line();
  // Like line(), but re-rolled until it is well-formed UTF-8.
  std::string utf8_line();

  // A stream of `lines` lines joined by LF or CR LF (sometimes the last one unterminated). When
  // `late_invalid_utf8`, a line of bad UTF-8 is put near the end, so the lines after it must go
  // unanswered.
  std::string stream(std::size_t lines, bool late_invalid_utf8);

  std::mt19937_64& rng() { return rng_; }

 private:
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string json_space();
  std::string edge_space();
  std::string string_body();
  std::string string_token();
  std::string type_name();
  std::string number();
  std::string short_number();
  std::string number_list();
  std::string deep_value(int depth_left);
  std::string deep_line();
  std::string value(int depth_left);
  std::string nested(int levels, const std::string& core);
  std::string event_object();
  std::string near_miss();
  std::string mutated(std::string line);
  std::string invalid_utf8_line();
  std::string junk();
  std::string long_line();

  std::mt19937_64 rng_;
};

}  // namespace xft_ref
