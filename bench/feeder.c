/* The feeder of the throughput runs: writes FILE to standard output from memory in large blocks,
 * so that what is measured is the pipe and the program that reads it, not a reader of the file.
 *
 *   feeder [-b BLOCK_BYTES] [-p PIPE_BYTES] FILE
 *
 * The whole file is read into anonymous memory (on huge pages where the system gives them)
 * before the first write; then it goes out in writes of BLOCK_BYTES (256 KiB by default). With
 * -p, standard output's pipe buffer is set to PIPE_BYTES first (F_SETPIPE_SZ; 0 leaves it as it
 * is; the default is the largest an unprivileged process may set, /proc/sys/fs/pipe-max-size).
 * On standard error it prints "start_ns N pipe_bytes P": N the CLOCK_MONOTONIC time of the first
 * write, which the benchmark takes as the start of the run, P the pipe's buffer size.
 *
 * Writing from a mapping of the file itself was slower than `cat` on a virtual machine: every
 * 4 KiB page of the mapping costs the copy a TLB miss, dear under nested paging. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long largest_pipe_size(void) {
  long size = 0;
  FILE* f = fopen("/proc/sys/fs/pipe-max-size", "r");
  if (f != NULL) {
    if (fscanf(f, "%ld", &size) != 1) size = 0;
    fclose(f);
  }
  return size;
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

int main(int argc, char** argv) {
  long block = 256L << 10, pipe_size = largest_pipe_size();
  int opt;
  while ((opt = getopt(argc, argv, "b:p:")) != -1) {
    if (opt == 'b') {
      block = strtol(optarg, NULL, 10);
    } else if (opt == 'p') {
      pipe_size = strtol(optarg, NULL, 10);
    } else {
      return 2;
    }
  }
  if (optind + 1 != argc || block <= 0 || pipe_size < 0) {
    fprintf(stderr, "usage: feeder [-b BLOCK_BYTES] [-p PIPE_BYTES] FILE\n");
    return 2;
  }
  int fd = open(argv[optind], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[optind]);
    return 1;
  }
  size_t size = (size_t)st.st_size;
  char* data = NULL;
  if (size > 0) {
    data = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
      perror("mmap");
      return 1;
    }
    madvise(data, size, MADV_HUGEPAGE); /* a hint: without it, 4 KiB pages */
    for (size_t at = 0; at < size;) {
      ssize_t got = read(fd, data + at, size - at < (1u << 20) ? size - at : (1u << 20));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        perror("read");
        return 1;
      }
      at += (size_t)got;
    }
  }
  if (pipe_size > 0) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, (int)pipe_size);
  int pipe_bytes = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (size_t at = 0; at < size; at += (size_t)block) {
    size_t n = size - at < (size_t)block ? size - at : (size_t)block;
    if (write_all(STDOUT_FILENO, data + at, n) != 0) {
      perror("feeder: write");
      return 1;
    }
  }
  fprintf(stderr, "start_ns %lld pipe_bytes %d\n",
          (long long)start.tv_sec * 1000000000LL + start.tv_nsec, pipe_bytes);
  return 0;
}
