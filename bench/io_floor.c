/* Floor for throughput: the input and output that a workload requires and
 * nothing else. It reads standard input in 64 KiB pieces and finds the line
 * feeds, as any line reader must, and of LINES lines it answers ANSWERS, spread
 * evenly, with the command lines of the answer (answer.h), one write() each.
 * The benchmark passes the number of lines of the file and of the fixture's
 * answers, so this program makes the same reads and writes as the fixture but
 * parses nothing: its CPU time is what those reads and writes alone cost. */
#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "answer.h"

enum { kInputBufferSize = 64 * 1024 };

/* Line `index` (from 0) of `lines` is answered when the even spread of
 * `answers` over the lines steps up there: exactly `answers` lines in all. */
static int is_answered(unsigned long long index, unsigned long long answers,
                       unsigned long long lines) {
  return (index + 1) * answers / lines > index * answers / lines;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const unsigned long long answers = strtoull(argv[1], NULL, 10);
  const unsigned long long lines = strtoull(argv[2], NULL, 10);
  if (lines == 0) return 0;
  static char buffer[kInputBufferSize];
  unsigned long long index = 0;
  int pending = 0; /* bytes of an unfinished line were read */
  for (;;) {
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;
    const char* p = buffer;
    const char* end = buffer + got;
    for (;;) {
      const char* lf = memchr(p, '\n', (size_t)(end - p));
      if (lf == NULL) {
        pending = p < end;
        break;
      }
      if (index < lines && is_answered(index, answers, lines)) write_answer();
      ++index;
      p = lf + 1;
      pending = 0;
    }
  }
  if (pending && index < lines && is_answered(index, answers, lines)) write_answer();
  return 0;
}
