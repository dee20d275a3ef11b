// Starts the fixture the way only a Windows parent can: with a standard handle that is NULL or
// INVALID_HANDLE_VALUE, or with XLATE_FIXTURE_MODE holding UTF-16 code units that no Unix
// environment can carry (an unpaired surrogate). Its own standard handles are passed on for the
// rest, so the black-box tests drive it like the fixture itself.
//
//   std_handle_launcher.exe [--stdin=null|invalid] [--stdout=null|invalid] [--mode=HEX,HEX,...]
//                           PROGRAM
//
// Exit status: the fixture's own; 124 when it did not end within 20 seconds (it is killed);
// 125 on a usage or start-up error of the launcher, explained on standard error.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int kTimedOut = 124;
constexpr int kLauncherError = 125;
constexpr DWORD kTimeoutMs = 20000;

struct Options {
  std::string_view stdin_kind, stdout_kind;  // "", "null" or "invalid"
  bool set_mode = false;
  std::wstring mode;
  std::string program;
};

int fail(const char* what) {
  std::fprintf(stderr, "std_handle_launcher: %s (error %lu)\n", what, GetLastError());
  return kLauncherError;
}

bool parse_code_units(std::string_view list, std::wstring& out) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string unit(list.substr(0, comma));
    char* end = nullptr;
    const unsigned long value = std::strtoul(unit.c_str(), &end, 16);
    if (unit.empty() || *end != '\0' || value == 0 || value > 0xFFFF) return false;
    out.push_back(static_cast<wchar_t>(value));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return true;
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--stdin="))
      options.stdin_kind = arg.substr(8);
    else if (arg.starts_with("--stdout="))
      options.stdout_kind = arg.substr(9);
    else if (arg.starts_with("--mode="))
      options.set_mode = parse_code_units(arg.substr(7), options.mode);
    else if (i == argc - 1)
      options.program = arg;
    else
      return false;
  }
  return !options.program.empty();
}

// The handle the child gets: an inheritable copy of ours, or the requested bad value.
bool child_handle(std::string_view kind, DWORD which, HANDLE& out) {
  if (kind == "null") {
    out = nullptr;
    return true;
  }
  if (kind == "invalid") {
    out = INVALID_HANDLE_VALUE;
    return true;
  }
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    out = own;
    return true;
  }
  return DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &out, 0, TRUE,
                         DUPLICATE_SAME_ACCESS) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: std_handle_launcher [--stdin=null|invalid] "
                 "[--stdout=null|invalid] [--mode=HEX,...] PROGRAM\n");
    return kLauncherError;
  }
  if (options.set_mode && !SetEnvironmentVariableW(L"XLATE_FIXTURE_MODE", options.mode.c_str()))
    return fail("cannot set XLATE_FIXTURE_MODE");

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (!child_handle(options.stdin_kind, STD_INPUT_HANDLE, startup.hStdInput) ||
      !child_handle(options.stdout_kind, STD_OUTPUT_HANDLE, startup.hStdOutput) ||
      !child_handle("", STD_ERROR_HANDLE, startup.hStdError))
    return fail("cannot pass on a standard handle");

  std::string command_line = "\"" + options.program + "\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return fail("cannot start the program");
  CloseHandle(process.hThread);

  if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, kTimedOut);
    WaitForSingleObject(process.hProcess, kTimeoutMs);
    return kTimedOut;
  }
  DWORD status = kLauncherError;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
