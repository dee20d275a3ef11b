/* Round-trip latency driver.
 *
 *   latency [-n ROUNDS] [-w WARMUP] [-l LINES] -- PROGRAM [ARGS...]
 *
 * Starts PROGRAM with pipes on its stdin and stdout, then repeatedly writes one
 * event line and waits until the whole answer (LINES line feeds, by default the
 * lines of answer.h) has come back,
 * without ever closing stdin in between. Prints the mean and the median
 * microseconds per round trip. Every wait has a timeout so a silent or dead
 * program fails the run instead of hanging it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "answer.h"

enum { kTimeoutMs = 5000 };

static const char kEventLine[] = "{\"type\":\"event\",\"id\":1}\n";

struct Child {
  pid_t pid;
  int to_child;
  int from_child;
};

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int start_child(char** argv, struct Child* child) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  child->pid = pid;
  child->to_child = in_pipe[1];
  child->from_child = out_pipe[0];
  return 0;
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    p += put;
    n -= (size_t)put;
  }
  return 0;
}

static size_t count_line_feeds(const char* p, size_t n) {
  size_t count = 0;
  for (const char* q = p; (q = memchr(q, '\n', n - (size_t)(q - p))) != NULL; ++q)
    ++count;
  return count;
}

/* Reads until `lines` line feeds have arrived; a round trip never overlaps the
 * next one, so the answer must end exactly at the last of them. */
static int read_answer(int fd, size_t lines) {
  char buffer[4096];
  size_t seen = 0;
  while (seen < lines) {
    struct pollfd pfd = {.fd = fd, .events = POLLIN, .revents = 0};
    int ready = poll(&pfd, 1, kTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    seen += count_line_feeds(buffer, (size_t)got);
  }
  return seen == lines ? 0 : -1;
}

static int one_round_trip(const struct Child* child, size_t lines) {
  if (write_all(child->to_child, kEventLine, sizeof kEventLine - 1) != 0) return -1;
  return read_answer(child->from_child, lines);
}

static void stop_child(struct Child* child) {
  close(child->to_child);
  for (int waited_ms = 0; waited_ms < kTimeoutMs; waited_ms += 10) {
    if (waitpid(child->pid, NULL, WNOHANG) == child->pid) {
      close(child->from_child);
      return;
    }
    usleep(10 * 1000);
  }
  kill(child->pid, SIGKILL);
  waitpid(child->pid, NULL, 0);
  close(child->from_child);
}

static int compare_doubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static void usage(void) {
  fprintf(stderr, "usage: latency [-n ROUNDS] [-w WARMUP] [-l LINES] -- PROGRAM [ARGS...]\n");
}

int main(int argc, char** argv) {
  long rounds = 20000, warmup = 200, lines = kAnswerLines;
  int opt;
  while ((opt = getopt(argc, argv, "n:w:l:")) != -1) {
    if (opt == 'n')
      rounds = strtol(optarg, NULL, 10);
    else if (opt == 'w')
      warmup = strtol(optarg, NULL, 10);
    else if (opt == 'l')
      lines = strtol(optarg, NULL, 10);
    else {
      usage();
      return 2;
    }
  }
  if (optind >= argc || rounds <= 0 || warmup < 0 || lines <= 0) {
    usage();
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct Child child;
  if (start_child(argv + optind, &child) != 0) {
    perror("latency: start");
    return 1;
  }
  double* samples = malloc((size_t)rounds * sizeof *samples);
  int failed = samples == NULL;
  for (long i = 0; !failed && i < warmup; ++i)
    failed = one_round_trip(&child, (size_t)lines) != 0;
  double started = now_us();
  for (long i = 0; !failed && i < rounds; ++i) {
    double t0 = now_us();
    failed = one_round_trip(&child, (size_t)lines) != 0;
    samples[i] = now_us() - t0;
  }
  double total = now_us() - started;
  stop_child(&child);
  if (failed) {
    fprintf(stderr, "latency: no complete answer within %d ms\n", kTimeoutMs);
    free(samples);
    return 1;
  }
  qsort(samples, (size_t)rounds, sizeof *samples, compare_doubles);
  printf("rounds %ld mean_us %.3f median_us %.3f\n", rounds, total / (double)rounds,
         samples[rounds / 2]);
  free(samples);
  return 0;
}
