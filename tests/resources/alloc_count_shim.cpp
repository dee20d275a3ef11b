// Test-only LD_PRELOAD library: counts the heap allocations of a process and writes the count
// to the file named by XFT_ALLOC_LOG at exit. The fixture links its C++ runtime statically, so
// its operator new reaches malloc here too; the real allocator is glibc's, behind __libc_*.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "shim_log.h"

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
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%ld\n", allocations.load());
  write_shim_log("XFT_ALLOC_LOG", text, n);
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
