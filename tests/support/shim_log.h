// For the LD_PRELOAD shims of the tests: at the process's exit, writes a shim's tally to the file
// that an environment variable names. Straight to the kernel, past the read() and write() that a
// shim may replace.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

inline void write_shim_log(const char* variable, const char* text, int length) {
  const char* path = std::getenv(variable);
  if (path == nullptr || length <= 0) return;
  const int fd =
      static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (fd < 0) return;
  syscall(SYS_write, fd, text, static_cast<size_t>(length));
  syscall(SYS_close, fd);
}
