/* The fixture's full answer to one event line, written as the protocol asks: one write() per
 * command line. The one copy in the benchmark: the C and C++ programs include it, and the Python
 * ones read it (answer.py). Keep each command line one string literal, ending in "\n": the quick
 * test run reads them so and holds them to tests/support/protocol.h (answer_copies). */
#ifndef XLATE_FIXTURE_BENCH_ANSWER_H
#define XLATE_FIXTURE_BENCH_ANSWER_H

#include <string.h>
#include <unistd.h>

static const char* const kAnswer[] = {
    "{\"key\":\"ctrl+s\"}\n", "{\"delay_ms\":50}\n", "{\"text\":\"XLATE_OK\"}\n",
    "{\"key\":\"enter\"}\n",  "{\"delay_ms\":50}\n", "{\"key\":\"ctrl+s\"}\n",
    "{\"key\":\"ctrl+q\"}\n", "{\"commit\":true}\n",
};

enum { kAnswerLines = sizeof kAnswer / sizeof kAnswer[0] };

static inline void write_answer(void) {
  for (size_t i = 0; i < kAnswerLines; ++i) {
    /* Output failures are ignored, as the protocol says. */
    if (write(STDOUT_FILENO, kAnswer[i], strlen(kAnswer[i])) < 0) return;
  }
}

#endif
