/* Peak-RSS launcher.
 *
 *   rss [-c CPU] -- PROGRAM [ARGS...]
 *
 * Runs PROGRAM (pinned to CPU if given) with this process's stdin and stdout, waits for it and
 * prints "maxrss_kib N user_s U sys_s S exit E end_ns T" on stderr, T the CLOCK_MONOTONIC time at
 * which it was reaped (the end of a throughput run). The kernel counts the launcher's own pages at the moment
 * of exec into the child's peak, so the launcher must be this small: a Python or shell parent would
 * put its own tens of MiB under every figure. `rss -- true` shows the floor that remains. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

int main(int argc, char** argv) {
  int cpu = -1;
  int opt;
  while ((opt = getopt(argc, argv, "c:")) != -1) {
    if (opt != 'c') return 2;
    cpu = atoi(optarg);
  }
  int first = optind;
  if (first >= argc) {
    fprintf(stderr, "usage: rss [-c CPU] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (cpu >= 0) pin_to_cpu(cpu);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(stderr, "maxrss_kib %ld user_s %ld.%06ld sys_s %ld.%06ld exit %d end_ns %lld\n",
          usage.ru_maxrss, (long)usage.ru_utime.tv_sec, (long)usage.ru_utime.tv_usec,
          (long)usage.ru_stime.tv_sec, (long)usage.ru_stime.tv_usec, code,
          (long long)end.tv_sec * 1000000000LL + end.tv_nsec);
  return code;
}
