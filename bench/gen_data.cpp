// Writes the benchmark's input files: JSON host traffic of several shapes.
//
//   gen_data WORKLOAD BYTES OUTPUT
//
// WORKLOAD is one of short, strings, nonascii, numbers, nesting, bigline, geojson,
// catalogue, feed. The last three are one document each, of the shape of a published one
// (GeoJSON coordinates, a product catalogue, a social-media feed), minified into one event
// line that is repeated to the size asked for. The output is deterministic (fixed seed, own
// generator) so every run and machine measures the same bytes. Every file is well-formed UTF-8
// throughout: a bad byte would end the fixture's input early and flatter its figures.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast and the same on every standard library.
class Random {
 public:
  // The whole stream of values follows from the seed alone, so a given seed always yields the same
  // sequence, and with it the same files on every run and machine.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call moves the state forward by a fixed step and returns a mixed copy of it made with
  // shifts and multiplications. The state itself changes only by that step.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    // Reduces the 64-bit value modulo the width of the range, hi - lo + 1, then shifts it up by
    // lo. For example, between(2, 12) takes next() % 11 and adds 2, giving 2 to 12. hi must not be
    // below lo.
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // True when next() % 100 falls in 0..percent-1, so chance(85) holds about 85 times in 100.
  // chance(0) is never true and chance(100) is always true.
  bool chance(unsigned percent) { return next() % 100 < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    // N comes from the array's own type, so the index next() % N always lies inside the array.
    return items[next() % N];
  }

 private:
  // The only state: copying a Random copies its position in the stream.
  std::uint64_t state_;
};

// Every workload starts its one generator from this seed, so the bytes of a file depend only on
// WORKLOAD and BYTES.
constexpr std::uint64_t kSeed = 0x5EED'F1C5'7E5Eull;

constexpr std::string_view kWords[] = {
    "alpha", "beta", "gamma", "delta", "window", "focus",  "render", "buffer", "latency",
    "input", "host", "peer",  "key",   "press",  "status", "ready",  "queue",  "frame",
    "the",   "of",   "and",   "to",    "a",      "in",     "is",     "it",     "that",
};
// Multi-byte characters sprinkled into mostly-ASCII text: 2, 3 and 4 bytes.
constexpr std::string_view kAccents[] = {"\u00e9", "\u00fc", "\u00df",
                                         "\u20ac", "\u4e2d", "\U0001F600"};
constexpr std::string_view kEscapes[] = {"\\n", "\\t",     "\\\"",    "\\\\",
                                         "\\/", "\\u00e9", "\\u4e2d", "\\ud83d\\ude00"};
// Text that is almost all non-ASCII: CJK, Cyrillic, Greek and emoji.
constexpr std::string_view kForeignWords[] = {
    "\u65e5\u672c\u8a9e",
    "\u4e2d\u6587\u6587\u672c",
    "\ud55c\uad6d\uc5b4",
    "\u043f\u0440\u0438\u0432\u0435\u0442",
    "\u043c\u0438\u0440",
    "\u0441\u043e\u0431\u044b\u0442\u0438\u0435",
    "\u03b1\u03bb\u03c6\u03b1",
    "\u03ba\u03cc\u03c3\u03bc\u03bf\u03c2",
    "\u03bb\u03cc\u03b3\u03bf\u03c2",
    "\U0001F600\U0001F680",
    "\U0001F30D",
    "\u2764\ufe0f",
    "\u3053\u3093\u306b\u3061\u306f",
};

// The exponent's sign in append_number's fourth form: none, plus or minus.
constexpr std::string_view kExponentSigns[] = {"", "+", "-"};
// Type values other than the exact string "event", quotes included. One of them differs from it
// only in case.
constexpr std::string_view kOtherTypes[] = {"\"status\"", "\"log\"", "\"metrics\"", "\"events\"",
                                            "\"Event\""};

// One member-value text of mostly ASCII words, some multi-byte characters
// and some escapes: never cut inside a character or an escape.
void append_mixed_text(Random& random, std::string& out, std::size_t length) {
  // length is a lower bound. The loop stops only once out reaches stop, so the last piece and its
  // space may run past it by up to the longest entry plus one byte. Pieces are whole words,
  // characters or escapes, so the text is never cut inside one.
  const std::size_t stop = out.size() + length;
  while (out.size() < stop) {
    // Of every 100 rolls, 3 give an escape, 3 a multi-byte character and 94 an ASCII word, each
    // followed by one space.
    const auto roll = random.next() % 100;
    if (roll < 3) {
      out += random.pick(kEscapes);
    } else if (roll < 6) {
      out += random.pick(kAccents);
    } else {
      out += random.pick(kWords);
    }
    out += ' ';
  }
}

void append_foreign_text(Random& random, std::string& out, std::size_t length) {
  // Same growth rule as append_mixed_text: whole entries of kForeignWords until at least length
  // bytes are added. About 15 in 100 entries are followed by a comma and a space instead of a lone
  // space.
  const std::size_t stop = out.size() + length;
  while (out.size() < stop) {
    out += random.pick(kForeignWords);
    out += random.chance(85) ? " " : ", ";
  }
}

void append_number(Random& random, std::string& out) {
  char text[64];
  // Four equally likely forms: an integer from -1e9 to 1e9, a small integer from 0 to 999, a
  // decimal with six fraction digits, and an exponent form such as -3.042e+17.
  switch (random.next() % 4) {
    case 0:
      std::snprintf(text, sizeof text, "%lld",
                    static_cast<long long>(random.between(-1'000'000'000, 1'000'000'000)));
      break;
    case 1:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(random.between(0, 999)));
      break;
    case 2:
      // %06lld pads the fraction to six digits, so a drawn 42 prints as .000042, never .42.
      std::snprintf(text, sizeof text, "%s%lld.%06lld", random.chance(30) ? "-" : "",
                    static_cast<long long>(random.between(0, 99'999)),
                    static_cast<long long>(random.between(0, 999'999)));
      break;
    default:
      // One mantissa digit from 1 to 9, three fraction digits, e or E, an optional sign and an
      // exponent from 0 to 300, as in 7.005E-300.
      std::snprintf(text, sizeof text, "%s%lld.%03lld%c%s%lld", random.chance(30) ? "-" : "",
                    static_cast<long long>(random.between(1, 9)),
                    static_cast<long long>(random.between(0, 999)), random.chance(50) ? 'e' : 'E',
                    random.pick(kExponentSigns).data(),
                    static_cast<long long>(random.between(0, 300)));
      break;
  }
  out += text;
}

void append_type_member(Random& random, std::string& out, unsigned event_percent) {
  out += "\"type\":";
  // event_percent in 100 type members are "event". The rest come from kOtherTypes, none of which
  // is exactly "event".
  if (random.chance(event_percent)) {
    out += "\"event\"";
  } else {
    out += random.pick(kOtherTypes);
  }
}

// ~100 bytes a line: one in five an event, the rest other objects, some invalid.
void append_short_line(Random& random, std::string& out, std::uint64_t seq) {
  // Rolls 0 to 19 give well-formed events (20%). Rolls 20 to 89 give well-formed lines that are
  // not top-level events (70%). Rolls 90 to 99 give malformed lines (10%).
  const auto roll = random.next() % 100;
  const std::string id = std::to_string(seq);
  if (roll < 20) {
    switch (random.next() % 3) {
      case 0:
        out += "{\"type\":\"event\",\"id\":" + id + ",\"source\":\"host\",\"ok\":true}";
        break;
      case 1:
        // Here type follows id, so a reader cannot count on type being the first member.
        out += "{\"id\":" + id + ",\"type\":\"event\",\"data\":{\"key\":\"a\",\"n\":[1,2,3]}}";
        break;
      default:
        // Leading spaces, spaces after the colons, and a carriage return before the line feed that
        // write_lines appends.
        out += "  {\"seq\":" + id + ", \"ts\":1.7e9, \"name\":\"focus\", \"type\": \"event\"}\r";
        break;
    }
  } else if (roll < 90) {
    switch (random.next() % 5) {
      case 0:
        out += "{\"type\":\"status\",\"seq\":" + id + ",\"ready\":true,\"queue\":[]}";
        break;
      case 1:
        // These five carry "event" only as the value of another key, inside a nested object, or as
        // an array element, never as a top-level type member.
        out += "{\"kind\":\"event\",\"id\":" + id + ",\"value\":null}";
        break;
      case 2:
        out += "{\"data\":{\"type\":\"event\"},\"seq\":" + id + "}";
        break;
      case 3:
        out += "{\"type\":\"log\",\"msg\":\"window focus changed\",\"level\":" + id + "}";
        break;
      default:
        out += "[\"event\"," + id + ",{\"type\":\"status\"}]";
        break;
    }
  } else {
    switch (random.next() % 5) {
      case 0:
        // A trailing comma, an unquoted key, an unclosed object, single quotes and an empty line:
        // none of these is valid JSON.
        out += "{\"type\":\"event\",\"id\":" + id + ",}";
        break;
      case 1:
        out += "{type:\"event\",\"id\":" + id + "}";
        break;
      case 2:
        out += "{\"type\":\"event\",\"id\":" + id;
        break;
      case 3:
        out += "{'type':'event'}";
        break;
      default:
        // Appends nothing, so write_lines gives this line only its line feed.
        out += "";
        break;
    }
  }
}

// 1-64 KiB of strings in one object.
void append_strings_line(Random& random, std::string& out) {
  // A target size drawn once per line. The chunks fill toward it, so actual line lengths are only
  // approximate.
  const auto length = static_cast<std::size_t>(random.between(1024, 64 * 1024));
  const std::size_t stop = out.size() + length;
  out += '{';
  append_type_member(random, out, 10);
  out += ",\"chunks\":[";
  bool first = true;
  // Stops once fewer than 33 bytes remain before stop. The closing "]}" and any overshoot of the
  // last chunk may carry the line a little past stop.
  while (out.size() + 32 < stop) {
    if (!first) out += ',';
    first = false;
    out += '"';
    // Keeps 8 bytes back for the closing quote and brackets. Because at least 33 bytes remained at
    // the loop test and at most two were added since, room is at least 23 here.
    const std::size_t room = stop - out.size() - 8;
    // Each chunk asks for 64 to 4096 bytes of text, or for room when that is smaller, plus
    // whatever the last word overshoots.
    append_mixed_text(
        random, out,
        std::min<std::size_t>(room, static_cast<std::size_t>(random.between(64, 4096))));
    out += '"';
  }
  out += "]}";
}

void append_nonascii_line(Random& random, std::string& out) {
  // 2 to 12 members whose keys and values are both foreign text, with keys of at least 8 bytes.
  const auto members = random.between(2, 12);
  out += '{';
  append_type_member(random, out, 20);
  for (std::int64_t i = 0; i < members; ++i) {
    out += ",\"";
    append_foreign_text(random, out, 8);
    out += "\":\"";
    append_foreign_text(random, out, static_cast<std::size_t>(random.between(16, 1024)));
    out += '"';
  }
  out += '}';
}

void append_numbers_line(Random& random, std::string& out) {
  // 16 to 512 numbers in the values array, then one more as the scale.
  const auto count = random.between(16, 512);
  out += '{';
  append_type_member(random, out, 20);
  out += ",\"values\":[";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    append_number(random, out);
  }
  out += "],\"scale\":";
  append_number(random, out);
  out += '}';
}

// A top-level object nested up to 100 levels deep, alternating objects and
// arrays with a scalar or two at each level.
void append_nesting_line(Random& random, std::string& out) {
  // The outer object counts as level 1. From level 2 to depth, even levels open an object holding
  // "n", an optional "s" and a "c" member that contains the next level. Odd levels open an array,
  // which sometimes starts with true and null.
  const auto depth = random.between(2, 100);
  std::string closers;
  out += '{';
  append_type_member(random, out, 20);
  out += ",\"tree\":";
  // closers records each level's closing bracket, outermost first, and is reversed at the end.
  // Tracing depth 3: closers becomes "}}]", and the line is {"type":…,"tree":{"n":X,"c":[0]}}.
  closers += '}';
  for (std::int64_t level = 2; level <= depth; ++level) {
    if (level % 2 == 0) {
      out += "{\"n\":";
      append_number(random, out);
      out += random.chance(50) ? ",\"s\":\"x\",\"c\":" : ",\"c\":";
      closers += '}';
    } else {
      out += random.chance(50) ? "[true,null," : "[";
      closers += ']';
    }
  }
  // The innermost value is always 0, so the last opened "c" member or array always holds a value.
  out += "0";
  out.append(closers.rbegin(), closers.rend());
}

// ------------------------------------------------------------------ documents
// Each document is made once and its line repeated: published documents are sent whole, and
// their shape (not their variety) is what the scanner meets.

// A fixed-point number in units of 1e-15, printed with `fraction_digits` of its 15 fraction
// digits: the long fractions of converted or surveyed coordinates.
void append_fixed(std::string& out, std::int64_t value, int fraction_digits) {
  // kOne is 10^15, one whole unit in this 1e-15 fixed point.
  constexpr std::uint64_t kOne = 1'000'000'000'000'000ull;
  if (value < 0) out += '-';
  // Takes the magnitude in unsigned arithmetic, which is defined for every int64 value, including
  // the most negative.
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  char fraction[24];
  // Prints all 15 fraction digits zero-padded, then keeps only the first fraction_digits, so the
  // value is truncated, not rounded. For example, 2'500'000'000'000'000 with 6 digits gives
  // "2.500000". fraction_digits must lie between 0 and 15.
  std::snprintf(fraction, sizeof fraction, "%015llu",
                static_cast<unsigned long long>(magnitude % kOne));
  out += std::to_string(magnitude / kOne);
  out += '.';
  out.append(fraction, static_cast<std::size_t>(fraction_digits));
}

// One closed ring of a polygon: a random walk around a centre, back to its first point.
void append_ring(Random& random, std::string& out, std::int64_t lon, std::int64_t lat) {
  // 8 to 120 points, each a step of up to ±0.002 (2e12 units) in each axis from the previous
  // point. The first point is repeated at the end to close the ring, so a ring holds points + 1
  // pairs.
  const auto points = random.between(8, 120);
  std::string first;
  out += '[';
  for (std::int64_t i = 0; i < points; ++i) {
    lon += random.between(-2'000'000'000'000, 2'000'000'000'000);
    lat += random.between(-2'000'000'000'000, 2'000'000'000'000);
    const std::size_t start = out.size();
    out += '[';
    append_fixed(out, lon, static_cast<int>(random.between(12, 15)));
    out += ',';
    append_fixed(out, lat, static_cast<int>(random.between(12, 15)));
    out += "],";
    // Saves the first "[lon,lat]" without its trailing comma. The comma left by the last pass of
    // the loop then separates it from the points before it.
    if (i == 0) first = out.substr(start, out.size() - start - 1);
  }
  out += first;
  out += ']';
}

void append_polygon(Random& random, std::string& out, std::int64_t lon, std::int64_t lat) {
  // 70 in 100 polygons have one ring and the rest have 2 or 3. lon and lat are passed by value, so
  // every ring walks from the same centre.
  const auto rings = random.chance(70) ? 1 : random.between(2, 3);
  out += '[';
  for (std::int64_t r = 0; r < rings; ++r) {
    if (r > 0) out += ',';
    append_ring(random, out, lon, lat);
  }
  out += ']';
}

constexpr std::string_view kPlaceNames[] = {"North Field", "Mill Lane",  "Harbour",   "Old Town",
                                            "Riverside",   "Hill Ward",  "East Gate", "Marsh",
                                            "Station",     "Brook Farm", "Quarry",    "Common"};

// A feature collection of polygons and multipolygons: arrays four and five deep, made of
// coordinate pairs with 12 to 15 fraction digits.
std::string make_geojson(Random& random) {
  std::string out = R"({"type":"FeatureCollection","name":"parcels","crs":{"type":"name",)"
                    R"("properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}},"features":[)";
  // Features are added until the document reaches 256 KiB, so it ends a little past that, after
  // the last whole feature.
  for (std::int64_t id = 1; out.size() < 256 * 1024; ++id) {
    if (id > 1) out += ',';
    // Whole degrees times 10^15 plus a random fraction. Even 179 × 10^15 plus almost one more
    // 10^15 stays far below the int64 limit.
    const std::int64_t lon =
        random.between(-179, 179) * 1'000'000'000'000'000 + random.between(0, 999'999'999'999'999);
    const std::int64_t lat =
        random.between(-80, 80) * 1'000'000'000'000'000 + random.between(0, 999'999'999'999'999);
    out += R"({"type":"Feature","id":)" + std::to_string(id) + R"(,"properties":{"name":")";
    out += random.pick(kPlaceNames);
    out += R"(","code":"P)" + std::to_string(random.between(1000, 9999)) + R"(","population":)" +
           std::to_string(random.between(0, 250'000)) + R"(,"area":)";
    // k × 10^12 units of 1e-15 is k/1000, so areas run from 0.001 to 99.999. With 6 fraction
    // digits they print with three trailing zeros, as in 0.001000.
    append_fixed(out, random.between(1, 99'999) * 1'000'000'000'000, 6);
    out += R"(},"geometry":{"type":)";
    if (random.chance(75)) {
      out += R"("Polygon","coordinates":)";
      append_polygon(random, out, lon, lat);
    } else {
      out += R"("MultiPolygon","coordinates":[)";
      const auto polygons = random.between(2, 4);
      for (std::int64_t k = 0; k < polygons; ++k) {
        if (k > 0) out += ',';
        // Each further polygon of a multipolygon is centred 0.05 (5e13 units) east of the one
        // before.
        append_polygon(random, out, lon + k * 50'000'000'000'000, lat);
      }
      out += ']';
    }
    out += "}}";
  }
  out += "]}";
  return out;
}

constexpr std::string_view kProductNames[] = {
    "desk lamp", "mug",      "notebook", "pen set", "chair",  "cable", "adapter", "kettle",
    "backpack",  "umbrella", "stool",    "tray",    "bottle", "clock", "shelf",   "rug"};
constexpr std::string_view kBrands[] = {"Norda", "Kelm", "Avio", "Brant", "Oska", "Lumo"};
constexpr std::string_view kCategories[] = {"home", "office", "kitchen", "travel", "garden"};
constexpr std::string_view kTags[] = {"red",  "blue", "small", "large", "eco",
                                      "sale", "new",  "gift",  "steel", "wood"};

// A product catalogue: hundreds of small objects of short strings, integers and flags.
std::string make_catalogue(Random& random) {
  std::string out = R"({"catalogue":{"id":"spring-2024","currency":"EUR","updated":1714003200,)"
                    R"("items":[)";
  // Items are added until 128 KiB. Ids step by 7 from 100000 and do not use the generator.
  for (std::int64_t n = 0; out.size() < 128 * 1024; ++n) {
    if (n > 0) out += ',';
    const auto id = std::to_string(100'000 + n * 7);
    out += R"({"id":)" + id + R"(,"sku":"KX-)" + std::to_string(random.between(1000, 9999)) +
           R"(","name":")";
    out += random.pick(kProductNames);
    out += R"(","brand":")";
    out += random.pick(kBrands);
    out += R"(","category":")";
    out += random.pick(kCategories);
    out += R"(","price":)" + std::to_string(random.between(99, 99'999)) + R"(,"stock":)" +
           std::to_string(random.between(0, 500)) + R"(,"rating":)" +
           std::to_string(random.between(1, 5)) + R"(,"tags":[)";
    // 0 to 3 tags per item, so an item with none gets an empty array.
    const auto tags = random.between(0, 3);
    for (std::int64_t t = 0; t < tags; ++t) {
      if (t > 0) out += ',';
      out += '"';
      out += random.pick(kTags);
      out += '"';
    }
    out += R"(],"active":)";
    out += random.chance(85) ? "true" : "false";
    out += R"(,"size":{"w":)" + std::to_string(random.between(1, 120)) + R"(,"h":)" +
           std::to_string(random.between(1, 120)) + R"(,"d":)" +
           std::to_string(random.between(1, 120)) + "}}";
  }
  out += "]}}";
  return out;
}

// Escapes as a feed's serializer writes them: line breaks, quotes, slashes, and some
// characters as \u escapes (surrogate pairs for the emoji).
constexpr std::string_view kFeedEscapes[] = {"\\n",     "\\n\\n",  "\\\"",           "\\/",
                                             "\\u3042", "\\u00e9", "\\ud83d\\ude0a", "\\u2026",
                                             "\\r\\n",  "\\u30c6"};
constexpr std::string_view kHashtags[] = {"#\u65e5\u672c", "#news",
                                          "#\u043d\u043e\u0432\u043e"
                                          "\u0441\u0442\u0438",
                                          "#\u97f3\u697d", "#photo"};

// Long text, mostly non-ASCII words, with escapes and a hashtag or link here and there.
void append_feed_text(Random& random, std::string& out, std::size_t length) {
  // Same growth rule as the other text makers. In 100 rolls, 10 give an escape, 4 a hashtag, 2 a
  // link with escaped slashes, and the rest a foreign word. Only about 60 in 100 pieces are
  // followed by a space, so words often touch.
  const std::size_t stop = out.size() + length;
  while (out.size() < stop) {
    const auto roll = random.next() % 100;
    if (roll < 10) {
      out += random.pick(kFeedEscapes);
    } else if (roll < 14) {
      out += random.pick(kHashtags);
    } else if (roll < 16) {
      out += "https:\\/\\/t.example\\/" + std::to_string(random.between(10'000, 99'999));
    } else {
      out += random.pick(kForeignWords);
    }
    if (random.chance(60)) out += ' ';
  }
}

constexpr std::string_view kLanguages[] = {"ja", "ru", "el", "ko", "zh"};

void append_user(Random& random, std::string& out) {
  // The same id is written as a number and as the string id_str. Its range runs past the largest
  // 32-bit signed integer.
  const auto id = std::to_string(random.between(10'000'000, 2'999'999'999));
  out += R"({"id":)" + id + R"(,"id_str":")" + id + R"(","name":")";
  append_foreign_text(random, out, 12);
  out +=
      R"(","screen_name":"user_)" + std::to_string(random.between(1, 99'999)) + R"(","location":")";
  append_foreign_text(random, out, 8);
  out += R"(","description":")";
  append_feed_text(random, out, static_cast<std::size_t>(random.between(40, 300)));
  out += R"(","url":null,"entities":{"description":{"urls":[]}},"protected":false,)"
         R"("followers_count":)" +
         std::to_string(random.between(0, 500'000)) + R"(,"friends_count":)" +
         std::to_string(random.between(0, 5'000)) +
         R"(,"created_at":"Tue Mar 11 08:12:45 +0000 2014","verified":false,)"
         R"("profile_image_url":"https:\/\/img.example\/p\/)" +
         std::to_string(random.between(1'000'000, 9'999'999)) +
         R"(_normal.jpg","default_profile":)";
  out += random.chance(50) ? "true" : "false";
  out += '}';
}

void append_status(Random& random, std::string& out, bool may_quote) {
  // 18-digit ids, larger than 2^53, so a double cannot hold them exactly. Each is written both as
  // a number and as id_str.
  const auto id = std::to_string(random.between(500'000'000'000'000'000, 599'999'999'999'999'999));
  out += R"({"metadata":{"result_type":"recent","iso_language_code":")";
  // The one language code drawn here is written both in metadata and in "lang" at the end of the
  // status.
  const auto language = random.pick(kLanguages);
  out += language;
  out += R"("},"created_at":"Sun Aug 31 00:29:15 +0000 2014","id":)" + id + R"(,"id_str":")" + id +
         R"(","text":")";
  append_feed_text(random, out, static_cast<std::size_t>(random.between(80, 420)));
  out += R"(","source":"<a href=\"https:\/\/app.example\/\" rel=\"nofollow\">Feed for phone<\/a>",)"
         R"("truncated":false,"in_reply_to_status_id":null,"user":)";
  append_user(random, out);
  out += R"(,"geo":null,"coordinates":null,"place":null,"retweet_count":)" +
         std::to_string(random.between(0, 3'000)) + R"(,"favorite_count":)" +
         std::to_string(random.between(0, 9'000)) + R"(,"entities":{"hashtags":[)";
  const auto tags = random.between(0, 2);
  for (std::int64_t t = 0; t < tags; ++t) {
    if (t > 0) out += ',';
    const auto at = random.between(0, 100);
    out += R"({"text":")";
    // substr(1) drops the leading '#'. Every hashtag starts with that one-byte character, so the
    // cut never splits a multi-byte one.
    out += random.pick(kHashtags).substr(1);
    // The indices are always at and at + 6, whatever the tag's length.
    out += R"(","indices":[)" + std::to_string(at) + ',' + std::to_string(at + 6) + "]}";
  }
  out += R"(],"symbols":[],"urls":[],"user_mentions":[)";
  if (random.chance(40)) {
    const auto who = std::to_string(random.between(10'000, 99'999'999));
    out += R"({"screen_name":"user_)" + who + R"(","name":")";
    append_foreign_text(random, out, 6);
    out += R"(","id":)" + who + R"(,"id_str":")" + who + R"(","indices":[3,14]})";
  }
  out += R"(]},"favorited":false,"retweeted":false,"lang":")";
  out += language;
  out += '"';
  // About 30 in 100 top-level statuses embed a retweeted status. It is built with may_quote false,
  // so embedding stops at one level.
  if (may_quote && random.chance(30)) {
    out += R"(,"retweeted_status":)";
    append_status(random, out, false);
  }
  out += '}';
}

// A page of a social-media feed: nested objects of posts and their authors, with long
// non-ASCII text full of escapes.
std::string make_feed(Random& random) {
  std::string out = R"({"statuses":[)";
  // Statuses are added until the page reaches 128 KiB, ending after the last whole status.
  for (std::int64_t n = 0; out.size() < 128 * 1024; ++n) {
    if (n > 0) out += ',';
    append_status(random, out, true);
  }
  out += R"(],"search_metadata":{"completed_in":0.087,"max_id":505874924095815681,)"
         R"("query":"%E4%B8%80","refresh_url":"?since_id=505874924095815681&q=%E4%B8%80",)"
         R"("count":100,"since_id":0}})";
  return out;
}

// The document's one event line, repeated until `bytes` are written (whole lines).
void write_document_lines(std::ofstream& file, std::string_view workload, std::uint64_t bytes,
                          Random& random) {
  // Any workload other than geojson or catalogue gets the feed. main calls this only for the three
  // document names.
  const std::string document = workload == "geojson"     ? make_geojson(random)
                               : workload == "catalogue" ? make_catalogue(random)
                                                         : make_feed(random);
  // Wraps the document as the data member of a top-level event object, on one line ending in a
  // line feed.
  const std::string line = R"({"type":"event","data":)" + document + "}\n";
  // Writes whole lines only: the last line may carry the file past bytes by less than one line. A
  // bytes of 0 writes nothing.
  for (std::uint64_t written = 0; written < bytes; written += line.size()) {
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

void write_block(std::ofstream& file, std::string& block) {
  file.write(block.data(), static_cast<std::streamsize>(block.size()));
  // Empties the buffer after writing, so its capacity is reused for the next block.
  block.clear();
}

void write_lines(std::ofstream& file, std::string_view workload, std::uint64_t bytes,
                 Random& random) {
  std::string block;
  std::uint64_t written = 0;
  // seq numbers the lines from 0. Only the short workload uses it, as the lines' id.
  for (std::uint64_t seq = 0; written < bytes; ++seq) {
    const std::size_t before = block.size();
    if (workload == "short") {
      append_short_line(random, block, seq);
    } else if (workload == "strings") {
      append_strings_line(random, block);
    } else if (workload == "nonascii") {
      append_nonascii_line(random, block);
    } else if (workload == "numbers") {
      append_numbers_line(random, block);
    } else {
      append_nesting_line(random, block);
    }
    block += '\n';
    // Counts the bytes this line added, its line feed included, so the loop ends after the first
    // whole line that reaches bytes.
    written += block.size() - before;
    // Writes the buffer out once it passes 1 MiB, which bounds memory. The remainder is written
    // after the loop.
    if (block.size() > (1u << 20)) write_block(file, block);
  }
  write_block(file, block);
}

// Exactly `bytes` bytes: one event object whose one big string is a 1 MiB
// stretch of mixed text repeated (whole characters and escapes only), padded
// with ASCII to the exact size.
void write_big_line(std::ofstream& file, std::uint64_t bytes, Random& random) {
  const std::string head = "{\"type\":\"event\",\"payload\":\"";
  const std::string tail = "\"}\n";
  // The bytes left for the string's contents once the fixed head and tail are counted.
  std::uint64_t room = bytes - head.size() - tail.size();
  // A smaller line (the instruction-count sample) still gets mixed text, not padding;
  // the margin leaves room for the last word or escape, which may overshoot.
  constexpr std::uint64_t kMargin = 64;
  std::string piece;
  // Asks for room minus the margin, capped at 1 MiB, so the piece plus its overshoot still fits
  // within room.
  append_mixed_text(random, piece,
                    static_cast<std::size_t>(
                        std::min<std::uint64_t>(1u << 20, room > kMargin ? room - kMargin : 0)));
  file << head;
  // Writes whole copies of piece while they fit, then pads the rest with 'x'. For example, with
  // room 2.5 MiB and a piece just over 1 MiB, two copies go out and just under 0.5 MiB of padding
  // follows. head, copies, padding and tail add up to exactly bytes.
  while (room >= piece.size()) {
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    room -= piece.size();
  }
  file << std::string(room, 'x') << tail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gen_data "
                 "short|strings|nonascii|numbers|nesting|bigline|geojson|catalogue|feed BYTES "
                 "OUTPUT\n";
    return 2;
  }
  const std::string_view workload = argv[1];
  // BYTES is read in base 10, and text that is not a number gives 0.
  const std::uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
  // Binary mode writes line feeds untranslated, and trunc replaces any existing file.
  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  if (!file) {
    std::cerr << "gen_data: cannot write " << argv[3] << "\n";
    return 1;
  }
  // One generator is shared by every append call for the whole file, so the order of the calls
  // fixes the bytes.
  Random random(kSeed);
  if (workload == "bigline") {
    write_big_line(file, bytes, random);
  } else if (workload == "short" || workload == "strings" || workload == "nonascii" ||
             workload == "numbers" || workload == "nesting") {
    write_lines(file, workload, bytes, random);
  } else if (workload == "geojson" || workload == "catalogue" || workload == "feed") {
    write_document_lines(file, workload, bytes, random);
  } else {
    std::cerr << "gen_data: unknown workload " << workload << "\n";
    return 2;
  }
  file.close();
  // close flushes the stream. A failed write or a failed close leaves the stream failed and the
  // exit status 1.
  return file ? 0 : 1;
}
