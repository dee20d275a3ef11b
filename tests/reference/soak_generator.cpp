// Input of scripts/soak.sh: writes LINES random lines from the reference generator to
// stdout (LF or CR LF, all well-formed UTF-8) and what the fixture must answer to EXPECTED_PATH,
// both streamed, so a run of any length holds one line at a time.
//
//   xlate_fixture_soak_generator LINES SEED EXPECTED_PATH [nocommit]
//
// Prints "lines=N events=M input_bytes=B expected_bytes=E" to stderr at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "generator.h"
#include "reference.h"

namespace {

struct Totals {
  unsigned long long lines = 0, events = 0, input_bytes = 0, expected_bytes = 0;
};

bool write_bytes(std::FILE* f, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LINES SEED EXPECTED_PATH [nocommit]\n", argv[0]);
    return 2;
  }
  const unsigned long long lines = std::strtoull(argv[1], nullptr, 10);
  const bool nocommit = argc > 4 && std::strcmp(argv[4], "nocommit") == 0;
  std::FILE* expected = std::fopen(argv[3], "wb");
  if (expected == nullptr) {
    std::perror(argv[3]);
    return 2;
  }
  static char in_buf[1 << 16], exp_buf[1 << 16];
  std::setvbuf(stdout, in_buf, _IOFBF, sizeof in_buf);
  std::setvbuf(expected, exp_buf, _IOFBF, sizeof exp_buf);

  xft_ref::LineGenerator gen(std::strtoull(argv[2], nullptr, 10));
  std::bernoulli_distribution crlf(0.25);
  Totals t;
  for (; t.lines < lines; ++t.lines) {
    std::string text = gen.utf8_line();
    const xft_ref::Verdict verdict = xft_ref::classify_line(text);
    text += crlf(gen.rng()) ? "\r\n" : "\n";
    if (!write_bytes(stdout, text)) return 1;
    t.input_bytes += text.size();
    if (verdict == xft_ref::Verdict::event) {
      const std::string_view answer = xft_ref::choreography(nocommit);
      if (!write_bytes(expected, answer)) return 1;
      ++t.events;
      t.expected_bytes += answer.size();
    }
  }
  if (std::fflush(stdout) != 0 || std::fclose(expected) != 0) return 1;
  std::fprintf(stderr, "lines=%llu events=%llu input_bytes=%llu expected_bytes=%llu\n", t.lines,
               t.events, t.input_bytes, t.expected_bytes);
  return 0;
}
