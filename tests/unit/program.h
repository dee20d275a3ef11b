// The programs compiled into the in-process tests, without their main(): the fixture, through
// the explainer's file, which includes it. The test files build as one translation unit (the
// program is most of the compiler's work): this compiles it once however many of them include
// it.
//
// Also the levels the tests scan at: the core alone, the fast paths in plain C++, those of the
// processor's 16-byte vectors, with wide blocks up to a cap, and those of the NEON form where it
// stands beside the processor's own (SIMDe's model of NEON on x86-64, XLATE_FIXTURE_SIMDE_NEON).
#pragma once

#ifndef XLATE_FIXTURE_NO_MAIN
#define XLATE_FIXTURE_NO_MAIN
#endif
#include <type_traits>

#include "../fixtures/xlate_fixture_explain.cpp"

namespace xlate_fixture_tests {

using xlate_fixture::Wide;

enum class Paths { core, portable, vector, neon };

// The NEON form as a level of its own, where the build has it beside SSE2. (On ARM64 it is the
// processor's own, the vector level; elsewhere there is none, and the name stands for V16.)
#if defined(XLATE_FIXTURE_NEON) && defined(XLATE_FIXTURE_SSE2)
inline constexpr bool kHasNeonBeside = true;
using NeonLanes = xlate_fixture::fast::neon::V16;
#else
inline constexpr bool kHasNeonBeside = false;
using NeonLanes = xlate_fixture::fast::V16;
#endif

template <Paths kPaths>
using FastPathsAt = std::conditional_t<
    kPaths == Paths::core, xlate_fixture::NoFastPaths,
    xlate_fixture::FastPaths<std::conditional_t<
        kPaths == Paths::vector, xlate_fixture::fast::V16,
        std::conditional_t<kPaths == Paths::neon, NeonLanes, xlate_fixture::fast::Lanes1>>>>;

// The fast paths of a level, their wide blocks capped at `wide`.
template <Paths kPaths>
FastPathsAt<kPaths> fast_paths_at(Wide wide) {
  if constexpr (kPaths == Paths::core) {
    return {};
  } else {
    return FastPathsAt<kPaths>(wide);
  }
}

template <Paths kPaths, class Observer = xlate_fixture::NoObserver>
using ScannerAt = xlate_fixture::BasicLineScanner<FastPathsAt<kPaths>, Observer>;

template <Paths kPaths>
ScannerAt<kPaths> scanner_at(Wide wide) {
  return ScannerAt<kPaths>(fast_paths_at<kPaths>(wide));
}

template <Paths kPaths>
xlate_fixture::BasicLineExplainer<FastPathsAt<kPaths>> explainer_at(Wide wide) {
  return xlate_fixture::BasicLineExplainer<FastPathsAt<kPaths>>(fast_paths_at<kPaths>(wide));
}

// The bytes each fast path took (none at the core's level).
template <class Scanner>
xlate_fixture::fast::PathCounts path_counts(const Scanner& scanner) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(scanner.fast())>,
                               xlate_fixture::NoFastPaths>) {
    return {};
  } else {
    return scanner.fast().counts();
  }
}

}  // namespace xlate_fixture_tests
