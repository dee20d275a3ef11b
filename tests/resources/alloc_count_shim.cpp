// Test-only LD_PRELOAD library: counts the heap allocations of a process and writes the count
// to the file named by XFT_ALLOC_LOG at exit. The fixture links its C++ runtime statically, so
// its operator new reaches malloc here too; the real allocator is glibc's, behind __libc_*.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<long> allocations{0};

void* counted(void* p) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

__attribute__((destructor)) void write_count() {
  const char* path = std::getenv("XFT_ALLOC_LOG");
  if (path == nullptr) return;
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%ld\n", allocations.load());
  const int fd =
      static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (fd < 0) return;
  syscall(SYS_write, fd, text, static_cast<size_t>(n));
  syscall(SYS_close, fd);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  return counted(__libc_malloc(size));
}
void* calloc(size_t n, size_t size) {
  return counted(__libc_calloc(n, size));
}
void* realloc(void* p, size_t size) {
  return counted(__libc_realloc(p, size));
}
void* memalign(size_t align, size_t size) {
  return counted(__libc_memalign(align, size));
}
void* aligned_alloc(size_t align, size_t size) {
  return counted(__libc_memalign(align, size));
}

int posix_memalign(void** out, size_t align, size_t size) {
  void* p = counted(__libc_memalign(align, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
