// Test-only LD_PRELOAD library: injects faults into the fixture's read() on fd 0 and write() on
// fd 1, the calls through which the program meets its peer.
//
//   XFT_READ_PLAN, XFT_WRITE_PLAN   comma-separated steps for the successive calls, each
//                                   "ok", "eintr", "eagain", "eio" or "short:K" (let at most K
//                                   bytes through), optionally followed by "*COUNT". After the
//                                   last step every call passes, unless the plan starts with
//                                   '~', which repeats it forever.
//   XFT_SHIM_LOG                    file that receives "reads=N writes=M" at exit, so a test can
//                                   tell that the faults really reached the program.
//
// Real transfers go straight to the kernel, so nothing else in the process is affected.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shim_log.h"

namespace {

enum class Op { pass, eintr, eagain, eio, limit };

struct Step {
  Op op = Op::pass;
  long limit = 0;
  long count = 1;
};

struct Plan {
  Step steps[64];
  int size = 0;
  bool cycle = false;
  int index = 0;
  long used = 0;  // calls served by steps[index] so far
  long calls = 0;
};

Op parse_op(const char* word, size_t len) {
  auto is = [&](const char* w) { return len == std::strlen(w) && std::strncmp(word, w, len) == 0; };
  if (is("eintr")) return Op::eintr;
  if (is("eagain")) return Op::eagain;
  if (is("eio")) return Op::eio;
  if (len > 6 && std::strncmp(word, "short:", 6) == 0) return Op::limit;
  return Op::pass;
}

Plan parse_plan(const char* text) {
  Plan plan;
  if (text == nullptr) return plan;
  if (*text == '~') {
    plan.cycle = true;
    ++text;
  }
  while (*text != '\0' && plan.size < 64) {
    const char* end = std::strchr(text, ',');
    if (end == nullptr) end = text + std::strlen(text);
    const char* star =
        static_cast<const char*>(std::memchr(text, '*', static_cast<size_t>(end - text)));
    const char* word_end = star != nullptr ? star : end;
    Step& step = plan.steps[plan.size++];
    step.op = parse_op(text, static_cast<size_t>(word_end - text));
    if (step.op == Op::limit) step.limit = std::strtol(text + 6, nullptr, 10);
    if (star != nullptr) step.count = std::strtol(star + 1, nullptr, 10);
    text = *end == ',' ? end + 1 : end;
  }
  return plan;
}

Step next_step(Plan& plan) {
  ++plan.calls;
  while (plan.index < plan.size && plan.used >= plan.steps[plan.index].count) {
    plan.used = 0;
    if (++plan.index == plan.size && plan.cycle) plan.index = 0;
  }
  if (plan.index >= plan.size) return Step{};
  ++plan.used;
  return plan.steps[plan.index];
}

Plan& read_plan() {
  static Plan plan = parse_plan(std::getenv("XFT_READ_PLAN"));
  return plan;
}

Plan& write_plan() {
  static Plan plan = parse_plan(std::getenv("XFT_WRITE_PLAN"));
  return plan;
}

// Applies one step: a fault sets errno and returns -1, otherwise the (possibly limited) call
// goes to the kernel.
long apply(const Step& step, long sys, int fd, void* buf, size_t size) {
  switch (step.op) {
    case Op::eintr:
      errno = EINTR;
      return -1;
    case Op::eagain:
      errno = EAGAIN;
      return -1;
    case Op::eio:
      errno = EIO;
      return -1;
    case Op::limit:
      if (size > static_cast<size_t>(step.limit)) size = static_cast<size_t>(step.limit);
      break;
    case Op::pass:
      break;
  }
  return syscall(sys, fd, buf, size);
}

__attribute__((destructor)) void write_log() {
  char text[96];
  const int n = std::snprintf(text, sizeof text, "reads=%ld writes=%ld\n", read_plan().calls,
                              write_plan().calls);
  write_shim_log("XFT_SHIM_LOG", text, n);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t size) {
  if (fd != 0) return syscall(SYS_read, fd, buf, size);
  return apply(next_step(read_plan()), SYS_read, fd, buf, size);
}

extern "C" ssize_t write(int fd, const void* buf, size_t size) {
  if (fd != 1) return syscall(SYS_write, fd, buf, size);
  return apply(next_step(write_plan()), SYS_write, fd, const_cast<void*>(buf), size);
}
