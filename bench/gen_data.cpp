// Writes the benchmark's input files: JSON host traffic of several shapes.
//
//   gen_data WORKLOAD BYTES OUTPUT
//
// WORKLOAD is one of short, strings, nonascii, numbers, nesting, bigline. The
// output is deterministic (fixed seed, own generator) so every run and machine
// measures the same bytes. Every file is well-formed UTF-8 throughout: a bad
// byte would end the fixture's input early and flatter its figures.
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
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(unsigned percent) { return next() % 100 < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }

 private:
  std::uint64_t state_;
};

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

constexpr std::string_view kExponentSigns[] = {"", "+", "-"};
constexpr std::string_view kOtherTypes[] = {"\"status\"", "\"log\"", "\"metrics\"", "\"events\"",
                                            "\"Event\""};

// One member-value text of mostly ASCII words, some multi-byte characters
// and some escapes: never cut inside a character or an escape.
void append_mixed_text(Random& random, std::string& out, std::size_t length) {
  const std::size_t stop = out.size() + length;
  while (out.size() < stop) {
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
  const std::size_t stop = out.size() + length;
  while (out.size() < stop) {
    out += random.pick(kForeignWords);
    out += random.chance(85) ? " " : ", ";
  }
}

void append_number(Random& random, std::string& out) {
  char text[64];
  switch (random.next() % 4) {
    case 0:
      std::snprintf(text, sizeof text, "%lld",
                    static_cast<long long>(random.between(-1'000'000'000, 1'000'000'000)));
      break;
    case 1:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(random.between(0, 999)));
      break;
    case 2:
      std::snprintf(text, sizeof text, "%s%lld.%06lld", random.chance(30) ? "-" : "",
                    static_cast<long long>(random.between(0, 99'999)),
                    static_cast<long long>(random.between(0, 999'999)));
      break;
    default:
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
  if (random.chance(event_percent)) {
    out += "\"event\"";
  } else {
    out += random.pick(kOtherTypes);
  }
}

// ~100 bytes a line: one in five an event, the rest other objects, some invalid.
void append_short_line(Random& random, std::string& out, std::uint64_t seq) {
  const auto roll = random.next() % 100;
  const std::string id = std::to_string(seq);
  if (roll < 20) {
    switch (random.next() % 3) {
      case 0:
        out += "{\"type\":\"event\",\"id\":" + id + ",\"source\":\"host\",\"ok\":true}";
        break;
      case 1:
        out += "{\"id\":" + id + ",\"type\":\"event\",\"data\":{\"key\":\"a\",\"n\":[1,2,3]}}";
        break;
      default:
        out += "  {\"seq\":" + id + ", \"ts\":1.7e9, \"name\":\"focus\", \"type\": \"event\"}\r";
        break;
    }
  } else if (roll < 90) {
    switch (random.next() % 5) {
      case 0:
        out += "{\"type\":\"status\",\"seq\":" + id + ",\"ready\":true,\"queue\":[]}";
        break;
      case 1:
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
        out += "";
        break;
    }
  }
}

// 1-64 KiB of strings in one object.
void append_strings_line(Random& random, std::string& out) {
  const auto length = static_cast<std::size_t>(random.between(1024, 64 * 1024));
  const std::size_t stop = out.size() + length;
  out += '{';
  append_type_member(random, out, 10);
  out += ",\"chunks\":[";
  bool first = true;
  while (out.size() + 32 < stop) {
    if (!first) out += ',';
    first = false;
    out += '"';
    const std::size_t room = stop - out.size() - 8;
    append_mixed_text(
        random, out,
        std::min<std::size_t>(room, static_cast<std::size_t>(random.between(64, 4096))));
    out += '"';
  }
  out += "]}";
}

void append_nonascii_line(Random& random, std::string& out) {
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
  const auto depth = random.between(2, 100);
  std::string closers;
  out += '{';
  append_type_member(random, out, 20);
  out += ",\"tree\":";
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
  out += "0";
  out.append(closers.rbegin(), closers.rend());
}

void write_block(std::ofstream& file, std::string& block) {
  file.write(block.data(), static_cast<std::streamsize>(block.size()));
  block.clear();
}

void write_lines(std::ofstream& file, std::string_view workload, std::uint64_t bytes,
                 Random& random) {
  std::string block;
  std::uint64_t written = 0;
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
    written += block.size() - before;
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
  std::uint64_t room = bytes - head.size() - tail.size();
  // A smaller line (the instruction-count sample) still gets mixed text, not padding;
  // the margin leaves room for the last word or escape, which may overshoot.
  constexpr std::uint64_t kMargin = 64;
  std::string piece;
  append_mixed_text(random, piece,
                    static_cast<std::size_t>(
                        std::min<std::uint64_t>(1u << 20, room > kMargin ? room - kMargin : 0)));
  file << head;
  while (room >= piece.size()) {
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    room -= piece.size();
  }
  file << std::string(room, 'x') << tail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gen_data short|strings|nonascii|numbers|nesting|bigline BYTES OUTPUT\n";
    return 2;
  }
  const std::string_view workload = argv[1];
  const std::uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  if (!file) {
    std::cerr << "gen_data: cannot write " << argv[3] << "\n";
    return 1;
  }
  Random random(kSeed);
  if (workload == "bigline") {
    write_big_line(file, bytes, random);
  } else if (workload == "short" || workload == "strings" || workload == "nonascii" ||
             workload == "numbers" || workload == "nesting") {
    write_lines(file, workload, bytes, random);
  } else {
    std::cerr << "gen_data: unknown workload " << workload << "\n";
    return 2;
  }
  file.close();
  return file ? 0 : 1;
}
