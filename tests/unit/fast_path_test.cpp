// The fast paths of the scanner skip bytes without stepping the UTF-8 DFA. Whatever they skip
// must be whole well-formed characters with no byte that could change the scanner's state; this
// checks that property for every path the build can take (scalar, SSE2, and AVX2 when the
// processor has it) on random text full of edge cases.
#define XLATE_FIXTURE_NO_MAIN
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../fixtures/xlate_fixture.cpp"

namespace {

using namespace xlate_fixture;

enum class Stops { string, line };

// The length of a well-formed escape at p, with the low partner of a high surrogate, or 0.
size_t escape_length(const unsigned char* p, const unsigned char* q) {
  if (q - p < 2 || p[0] != '\\') return 0;
  if (std::string_view(R"("\/bfnrt)").find(static_cast<char>(p[1])) != std::string_view::npos)
    return 2;
  const auto unit = [&](const unsigned char* at) -> long {
    if (q - at < 6 || at[0] != '\\' || at[1] != 'u') return -1;
    const std::string hex(at + 2, at + 6);
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
    return std::stol(hex, nullptr, 16);
  };
  const long first = unit(p);
  if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return 0;
  if (first < 0xD800 || first > 0xDBFF) return 6;
  const long second = unit(p + 6);
  return second >= 0xDC00 && second <= 0xDFFF ? 12 : 0;
}

// True when [p, q) is well-formed UTF-8 that ends on a character boundary and holds no byte
// that stops a run of the given kind; in a string, a well-formed escape changes nothing either.
bool is_skippable(const unsigned char* p, const unsigned char* q, Stops stops) {
  uint8_t state = utf8::kAccept;
  for (; p < q; ++p) {
    if (stops == Stops::string && state == utf8::kAccept) {
      if (const size_t length = escape_length(p, q); length > 0) {
        p += length - 1;
        continue;
      }
    }
    if (state == utf8::kAccept) {
      if (stops == Stops::string && (*p < 0x20 || *p == '"' || *p == '\\')) return false;
      if (stops == Stops::line && *p == '\n') return false;
    }
    state = utf8::step(state, *p);
    if (state == utf8::kReject) return false;
  }
  return state == utf8::kAccept;
}

using Skip = const unsigned char* (*)(const unsigned char*, const unsigned char*, WideBlocks&);

struct SkipPath {
  const char* name;
  Skip skip;
  bool wide_allowed;  // whether the path may use wide blocks where the processor has them
  bool wide_only;     // only the wide blocks, which may take nothing at all
  Stops stops;
};

const SkipPath kPaths[] = {
    {"string", skip_string_chars, true, false, Stops::string},
    {"settled line", skip_settled_chars, true, false, Stops::line},
    {"string, wide blocks only", skip_wide<0>, true, true, Stops::string},
    {"settled line, wide blocks only", skip_wide<1>, true, true, Stops::line},
    {"string, without wide blocks", skip_string_chars, false, false, Stops::string},
    {"settled line, without wide blocks", skip_settled_chars, false, false, Stops::line},
};

// Well-formed characters at the edges of each range, and bytes that break or stop a run.
const char* const kCharacters[] = {
    "a", " ", "~", "\x7f", "\xc2\x80", "\xdf\xbf", "\xc3\xa9", "\xe0\xa0\x80", "\xe4\xb8\xad",
    "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80",
    "\xf4\x8f\xbf\xbf",
    // well-formed escapes may be skipped in a string
    "\\n", "\\\\", "\\\"", "\\u0041", "\\uFFFF", "\\ud83d\\ude00", "\\uD800\\uDFFF",
    // and these may not
    "\\ud83d", "\\ude00", "\\ud83d\\u0041", "\\u00g1", "\\x"};
const unsigned char kBreakers[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                   0xC2, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF,
                                   '"',  '\\', '\n', '\r', 0x1F, 0x00};

// Text of up to about 300 bytes (long enough for several wide blocks), with up to two bytes
// replaced or inserted, and half the time cut short at a random point.
void random_text(std::mt19937_64& rng, std::vector<unsigned char>& text) {
  text.clear();
  const int characters = static_cast<int>(rng() % 80);
  for (int i = 0; i < characters; ++i) {
    const std::string_view c = kCharacters[rng() % std::size(kCharacters)];
    text.insert(text.end(), c.begin(), c.end());
  }
  for (int faults = static_cast<int>(rng() % 3); faults > 0 && !text.empty(); --faults) {
    const size_t at = rng() % text.size();
    const unsigned char b = kBreakers[rng() % std::size(kBreakers)];
    if (rng() % 2)
      text[at] = b;
    else
      text.insert(text.begin() + static_cast<ptrdiff_t>(at), b);
  }
  if (rng() % 2)
    text.resize(rng() % (text.size() + 1));  // the end of the buffer may cut a character
}

TEST(FastPaths, SkipOnlyWholeWellFormedCharactersAndNoStopByte) {
  std::mt19937_64 rng(20261214);
  for (const SkipPath& path : kPaths) {
    size_t skipped = 0;
    std::vector<unsigned char> text;
    WideBlocks wide(path.wide_allowed ? Wide::avx2_pext : Wide::none);  // asks the processor once
    for (int i = 0; i < 200000; ++i) {
      random_text(rng, text);
      const unsigned char* p = text.data();
      const unsigned char* end = p + text.size();
      const unsigned char* q = path.skip(p, end, wide);
      ASSERT_TRUE(q >= p && q <= end) << path.name;
      ASSERT_TRUE(is_skippable(p, q, path.stops))
          << path.name << ": skipped " << (q - p) << " of "
          << ::testing::PrintToString(std::string(text.begin(), text.end()));
      skipped += static_cast<size_t>(q - p);
    }
    // A path that skipped nothing would pass the check above trivially.
    if (!path.wide_only) {
      EXPECT_GT(skipped, 100000u) << path.name;
    }
  }
}

TEST(FastPaths, LongValidTextIsSkippedToItsStopByte) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 ";
  for (const SkipPath& path : kPaths) {
    const std::string line = text + (path.stops == Stops::string ? "\"" : "\n") + "tail";
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    WideBlocks wide(path.wide_allowed ? Wide::avx2_pext : Wide::none);
    const unsigned char* q = path.skip(p, p + line.size(), wide);
    if (!path.wide_only) {
      EXPECT_EQ(static_cast<size_t>(q - p), text.size()) << path.name;
    } else if (wide.available()) {
      // Wide blocks alone must get through valid text too, short of at most one block.
      EXPECT_GE(static_cast<size_t>(q - p) + 32, text.size()) << path.name;
    }
  }
}

// The masks that the blocks of number lists and of the descent are checked from: each vector
// version must find every kind of byte exactly where the portable one does.
TEST(FastPaths, BlockMasksAgreeWithThePortableOnes) {
  const auto same = [](const BlockMasks& a, const BlockMasks& b) {
    return a.number.digit == b.number.digit && a.number.zero == b.number.zero &&
           a.number.minus == b.number.minus && a.number.plus == b.number.plus &&
           a.number.point == b.number.point && a.number.exp == b.number.exp &&
           a.number.small == b.number.small && a.comma == b.comma && a.quote == b.quote &&
           a.in_string == b.in_string && a.colon == b.colon && a.open == b.open &&
           a.close == b.close && a.lcurly == b.lcurly && a.unusual == b.unusual;
  };
  static const std::string kBytes =
      std::string("{}[]:,\" \t09-+.eEtfnlx\\/`|;\x7f\x80\xff", 29) + std::string(1, '\0');
  std::mt19937_64 rng(11);
  WideBlocks wide;
  unsigned char block[64];
  for (int i = 0; i < 20000; ++i) {
    for (unsigned char& b : block)
      b = i % 2 ? static_cast<unsigned char>(rng()) : kBytes[rng() % kBytes.size()];
    const BlockMasks portable = block_masks64_portable(block);
    ASSERT_TRUE(same(block_masks64(block), portable)) << i;
#ifdef XLATE_FIXTURE_AVX2
    if (wide.available()) {
      ASSERT_TRUE(same(avx2::block_masks64(block), portable)) << i;
    }
#endif
  }
}

// Where whole literals start, which the blocks of the descent take from a vector version when
// the processor has AVX2: every word that is or is nearly one, at every place, and literals
// that the end of the 64 bytes cuts.
TEST(FastPaths, LiteralBitsAgreeWithThePortableOnes) {
  WideBlocks wide;
  if (!wide.available()) GTEST_SKIP() << "the processor has no AVX2";
#ifdef XLATE_FIXTURE_AVX2
  static const char* const kWords[] = {"true", "false", "null", "tru",   "fals",  "nul",
                                       "truE", "falsE", "nulL", "trueX", "t",     "f",
                                       "n",    "rue",   "alse", "ull",   ",",     "[",
                                       "\xff", "e",     "s",    "l",     "truee", "nnull"};
  std::mt19937_64 rng(17);
  unsigned char block[68];
  for (int i = 0; i < 50000; ++i) {
    std::string bytes;
    while (bytes.size() < sizeof block)
      bytes += kWords[rng() % std::size(kWords)];
    if (i % 4 == 0) bytes[rng() % sizeof block] = static_cast<char>(rng());
    std::memcpy(block, bytes.data(), sizeof block);
    const LiteralBits portable = literal_bits64_portable(block),
                      vector = avx2::literal_bits64(block);
    ASSERT_EQ(vector.whole, portable.whole) << bytes.substr(0, sizeof block);
    ASSERT_EQ(vector.five, portable.five) << bytes.substr(0, sizeof block);
  }
#endif
}

// The tests of every path rely on the cap holding whatever the processor has.
TEST(FastPaths, CappedBlocksStayWithinTheCap) {
  WideBlocks none(Wide::none), avx2(Wide::avx2), best;
  EXPECT_FALSE(none.available());
  EXPECT_FALSE(none.pext());
  EXPECT_FALSE(avx2.pext());
  EXPECT_EQ(avx2.available(), best.available());
}

// The instructions the blocks of the descent use where the processor has them fast, against
// the portable code they replace.
TEST(FastPaths, BitInstructionsAgreeWithThePortableCode) {
  WideBlocks wide;
  if (!wide.pext()) GTEST_SKIP() << "the processor has no fast PEXT";
#ifdef XLATE_FIXTURE_AVX2
  std::mt19937_64 rng(5);
  for (int i = 0; i < 100000; ++i) {
    // Sparse, dense and random words.
    const uint64_t x = rng() & rng(), mask = i % 3 == 0 ? rng() | rng() : rng();
    ASSERT_EQ(avx2::prefix_xor_clmul(x), prefix_xor(x)) << x;
    ASSERT_EQ(avx2::gather_bits_pext(x, mask), gather_bits(x, mask)) << x << " " << mask;
  }
  EXPECT_EQ(avx2::prefix_xor_clmul(~uint64_t{0}), 0x5555555555555555u);
  EXPECT_EQ(avx2::gather_bits_pext(~uint64_t{0}, ~uint64_t{0}), ~uint64_t{0});
#endif
}

}  // namespace
