// Runs a program with its standard output and error on a console screen buffer of its own, as in
// a cmd or PowerShell window, and prints what the console shows: so that a test can compare the
// text a person would read with the text expected, whatever the program handed the console.
//
//   console_capture.exe --in=FILE --out=FILE [--stdout=null] PROGRAM [ARGUMENT]...
//
// It runs in a console (under Wine: started on a terminal, which Wine makes a console) and gives
// the program a screen buffer of that console, not shown, 400 columns wide so that no line wraps.
// The program reads standard input from the --in file. With --stdout=null its standard output
// goes to NUL and only standard error is on the console. The console's output code page is 437,
// as in a US cmd window, so text handed to it as UTF-8 bytes shows garbled, as it would there.
// After the program ends, each row of the screen buffer is written to the --out file as UTF-8
// with its trailing blanks dropped and an LF, without the empty rows at the end. Exit status:
// the program's own; 124 when it did not end within 20 seconds (it is killed); 125 on a usage or
// start-up error, explained on standard error.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kTimedOut = 124;
constexpr int kCaptureError = 125;
constexpr DWORD kTimeoutMs = 20000;
constexpr SHORT kColumns = 400, kRows = 200;

int fail(const char* what) {
  std::fprintf(stderr, "console_capture: %s (error %lu)\n", what, GetLastError());
  return kCaptureError;
}

// One argument quoted for the command line as the C runtime splits it.
std::wstring quoted(const std::wstring& arg) {
  std::wstring text = L"\"";
  size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    text.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    text += c;
  }
  text.append(slashes * 2, L'\\');
  return text + L"\"";
}

std::string utf8(const wchar_t* text, int units) {
  if (units == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t *in_path = nullptr, *out_path = nullptr;
  bool stdout_null = false;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::wcsncmp(argv[first], L"--in=", 5) == 0)
      in_path = argv[first] + 5;
    else if (std::wcsncmp(argv[first], L"--out=", 6) == 0)
      out_path = argv[first] + 6;
    else if (std::wcscmp(argv[first], L"--stdout=null") == 0)
      stdout_null = true;
    else
      break;
  }
  if (first >= argc || in_path == nullptr || out_path == nullptr) {
    std::fprintf(stderr,
                 "usage: console_capture --in=FILE --out=FILE [--stdout=null] PROGRAM "
                 "[ARGUMENT]...\n");
    return kCaptureError;
  }
  if (!SetConsoleOutputCP(437)) return fail("not in a console");

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return fail("cannot make a screen buffer");
  if (!SetConsoleScreenBufferSize(screen, COORD{kColumns, kRows}))
    return fail("cannot size the screen buffer");
  const HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  const HANDLE in =
      CreateFileW(in_path, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return fail("cannot open the --in file");
  startup.hStdInput = in;
  startup.hStdOutput = stdout_null ? null : screen;
  startup.hStdError = screen;

  std::wstring command_line;
  for (int i = first; i < argc; ++i)
    command_line += (i == first ? L"" : L" ") + quoted(argv[i]);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return fail("cannot start the program");
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, kTimedOut);
    WaitForSingleObject(process.hProcess, kTimeoutMs);
    return kTimedOut;
  }
  DWORD status = kCaptureError;
  GetExitCodeProcess(process.hProcess, &status);

  std::vector<std::string> rows;
  std::vector<wchar_t> row(kColumns);
  for (SHORT y = 0; y < kRows; ++y) {
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterW(screen, row.data(), kColumns, COORD{0, y}, &got))
      return fail("cannot read the screen buffer");
    while (got > 0 && (row[got - 1] == L' ' || row[got - 1] == 0))
      --got;
    rows.push_back(utf8(row.data(), static_cast<int>(got)));
  }
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  std::string text;
  for (const std::string& r : rows)
    text += r + "\n";
  const HANDLE out = CreateFileW(out_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (out == INVALID_HANDLE_VALUE ||
      !WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return fail("cannot write the --out file");
  CloseHandle(out);
  return static_cast<int>(status);
}
