/* Floor for latency and start-up: a responder that does no JSON at all.
 * It answers every input line that contains the bytes "event" with the full
 * answer (answer.h), one write() per line, exactly as the fixture's protocol
 * asks, and otherwise only looks for line feeds. */
#define _GNU_SOURCE
#include <string.h>
#include <unistd.h>

#include "answer.h"

enum { kInputBufferSize = 64 * 1024, kNeedleLength = 5 };

/* The line seen so far may end in a prefix of "event" that the next read
 * completes, so the last few bytes of the line are carried over. */
struct LineState {
  int found;
  char tail[kNeedleLength - 1];
  size_t tail_length;
};

static int found_across_boundary(const struct LineState* state, const char* p, size_t n) {
  char joined[2 * (kNeedleLength - 1)];
  size_t head = n < kNeedleLength - 1 ? n : kNeedleLength - 1;
  memcpy(joined, state->tail, state->tail_length);
  memcpy(joined + state->tail_length, p, head);
  return memmem(joined, state->tail_length + head, "event", kNeedleLength) != NULL;
}

static void remember_tail(struct LineState* state, const char* p, size_t n) {
  char joined[2 * (kNeedleLength - 1)];
  size_t keep = kNeedleLength - 1;
  size_t from_p = n < keep ? n : keep;
  size_t from_old = keep - from_p;
  if (from_old > state->tail_length) from_old = state->tail_length;
  memcpy(joined, state->tail + state->tail_length - from_old, from_old);
  memcpy(joined + from_old, p + n - from_p, from_p);
  memcpy(state->tail, joined, from_old + from_p);
  state->tail_length = from_old + from_p;
}

static void scan_piece(struct LineState* state, const char* p, size_t n) {
  if (state->found || n == 0) return;
  if (found_across_boundary(state, p, n) || memmem(p, n, "event", kNeedleLength) != NULL) {
    state->found = 1;
    return;
  }
  remember_tail(state, p, n);
}

static void reset(struct LineState* state) {
  state->found = 0;
  state->tail_length = 0;
}

int main(void) {
  static char buffer[kInputBufferSize];
  struct LineState state;
  reset(&state);
  for (;;) {
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;
    const char* p = buffer;
    const char* end = buffer + got;
    while (p < end) {
      const char* lf = memchr(p, '\n', (size_t)(end - p));
      if (lf == NULL) {
        scan_piece(&state, p, (size_t)(end - p));
        break;
      }
      scan_piece(&state, p, (size_t)(lf - p));
      if (state.found) write_answer();
      reset(&state);
      p = lf + 1;
    }
  }
  if (state.found) write_answer();
  return 0;
}
