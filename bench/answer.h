/* The fixture's full answer to one event line, written as the protocol asks:
 * one write() per command line. Shared by the C yardsticks. */
#ifndef XLATE_FIXTURE_BENCH_ANSWER_H
#define XLATE_FIXTURE_BENCH_ANSWER_H

#include <string.h>
#include <unistd.h>

static const char* const kAnswer[] = {
    "{\"key\":\"ctrl+s\"}\n", "{\"delay_ms\":50}\n", "{\"text\":\"XLATE_OK\"}\n",
    "{\"key\":\"enter\"}\n",  "{\"delay_ms\":50}\n", "{\"key\":\"ctrl+s\"}\n",
    "{\"key\":\"ctrl+q\"}\n", "{\"commit\":true}\n",
};

static inline void write_answer(void) {
  for (size_t i = 0; i < sizeof kAnswer / sizeof kAnswer[0]; ++i) {
    /* Output failures are ignored, as the protocol says. */
    if (write(STDOUT_FILENO, kAnswer[i], strlen(kAnswer[i])) < 0) return;
  }
}

#endif
