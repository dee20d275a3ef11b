// What the processor has, as the operating system tells it: a second witness to the program's
// own detection (cpuid), which picks the widest blocks it runs. The tests run the levels the
// witness names, so that a detection that answered wrongly fails them instead of quietly
// leaving a level out. On Linux x86-64 the witness is /proc/cpuinfo; elsewhere there is none,
// and the program's answer stands.
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "program.h"

#if defined(__linux__) && defined(XLATE_FIXTURE_AVX2)
#define XLATE_FIXTURE_TESTS_CPUINFO 1
#endif

namespace xlate_fixture_tests {

// What the choice of blocks rests on, as /proc/cpuinfo lists it for its first processor.
struct CpuFacts {
  std::string vendor;   // vendor_id
  unsigned family = 0;  // cpu family: the extended family added in, as the PEXT rule reads it
  bool avx2 = false, bmi1 = false, popcnt = false, bmi2 = false, pclmulqdq = false;
};

inline std::string describe(const CpuFacts& f) {
  std::ostringstream out;
  out << "vendor " << f.vendor << ", family 0x" << std::hex << f.family
      << ", flags:" << (f.avx2 ? " avx2" : "") << (f.bmi1 ? " bmi1" : "")
      << (f.popcnt ? " popcnt" : "") << (f.bmi2 ? " bmi2" : "")
      << (f.pclmulqdq ? " pclmulqdq" : "");
  return out.str();
}

// The facts of the first processor in the text of /proc/cpuinfo; none without a vendor, a
// family and a list of flags.
inline std::optional<CpuFacts> parse_cpuinfo(std::string_view text) {
  CpuFacts facts;
  bool vendor = false, family = false, flags = false;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.empty() && vendor) break;  // the end of the first processor's block
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    key = key.substr(0, key.find_last_not_of(" \t") + 1);
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    if (key == "vendor_id") {
      facts.vendor = std::string(value);
      vendor = true;
    } else if (key == "cpu family") {
      facts.family = static_cast<unsigned>(std::stoul(std::string(value)));
      family = true;
    } else if (key == "flags") {
      std::istringstream words{std::string(value)};
      for (std::string word; words >> word;) {
        facts.avx2 |= word == "avx2";
        facts.bmi1 |= word == "bmi1";
        facts.popcnt |= word == "popcnt";
        facts.bmi2 |= word == "bmi2";
        facts.pclmulqdq |= word == "pclmulqdq";
      }
      flags = true;
    }
  }
  if (!vendor || !family || !flags) return std::nullopt;
  return facts;
}

// The widest blocks that a processor with these facts runs well. The kernel lists AVX2 only
// where it saves the YMM registers. PEXT is slow on AMD's processors, and Hygon's, before family
// 19h (Zen 3), which run it in microcode. LZCNT, which the descent takes too, comes with BMI2 on
// every processor, and not every kernel lists it (as abm).
inline Wide wide_from(const CpuFacts& f) {
  if (!f.avx2 || !f.bmi1 || !f.popcnt) return Wide::none;
  const bool slow_pext =
      (f.vendor == "AuthenticAMD" || f.vendor == "HygonGenuine") && f.family < 0x19;
  return f.bmi2 && f.pclmulqdq && !slow_pext ? Wide::avx2_pext : Wide::avx2;
}

// This processor's facts, read once; none where there is no witness or it cannot be read.
inline const std::optional<CpuFacts>& cpu_facts() {
  static const std::optional<CpuFacts> facts = []() -> std::optional<CpuFacts> {
#ifdef XLATE_FIXTURE_TESTS_CPUINFO
    std::ifstream file("/proc/cpuinfo");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    return parse_cpuinfo(text);
#else
    return std::nullopt;
#endif
  }();
  return facts;
}

// The widest blocks the tests must run here: the witness's answer where there is one.
inline Wide wide_the_processor_has() {
  return cpu_facts() ? wide_from(*cpu_facts()) : xlate_fixture::processor_wide();
}

}  // namespace xlate_fixture_tests
