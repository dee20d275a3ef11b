# Runs the Windows leg (cmake -P): cross-builds the program with the `windows` preset, checks that
# the .exe needs no DLL beyond KERNEL32 and the C runtime, builds the Windows-side helpers of the
# Windows-only cases (the handle launcher, the example host), prepares a Wine prefix, and reruns
# the black-box test binaries against the .exe under Wine, several at a time.
#   -DSOURCE_DIR=<source tree> -DLEG_DIR=<work dir> -DTEST_BINARIES=<bin1|bin2|...>
# Without the MinGW-w64 compiler or Wine it prints "wine leg left out: <reason>" and ends
# successfully; the test's SKIP_REGULAR_EXPRESSION reports it as skipped.
cmake_minimum_required(VERSION 3.25)

set(leg_name wine)
include("${CMAKE_CURRENT_LIST_DIR}/../run_blackbox_binaries.cmake")
xlate_fixture_leg_arguments(SOURCE_DIR LEG_DIR TEST_BINARIES)

macro(leave_out reason)
  message("wine leg left out: ${reason}")
  return()
endmacro()

find_program(MINGW_CXX x86_64-w64-mingw32-g++)
find_program(MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
find_program(WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CACHE)
find_program(WINEBOOT wineboot NO_CACHE)
find_program(WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine NO_CACHE)
if(NOT MINGW_CXX)
  leave_out("x86_64-w64-mingw32-g++ not found (Debian: g++-mingw-w64-x86-64)")
endif()
if(NOT MINGW_OBJDUMP)
  leave_out("x86_64-w64-mingw32-objdump not found (Debian: binutils-mingw-w64-x86-64)")
endif()
if(NOT WINE OR NOT WINEBOOT OR NOT WINESERVER)
  leave_out("wine, wineboot or wineserver not found (Debian: wine, wine64)")
endif()

string(TIMESTAMP started "%s")

# 1. The program for Windows, as `cmake --workflow --preset windows` builds it, in a directory of
#    the leg's own.
set(fixture_build "${LEG_DIR}/fixture")
message(STATUS "wine leg: building the .exe in ${fixture_build}")
run_or_fail("configuring the windows preset"
            COMMAND ${CMAKE_COMMAND} --preset windows -B "${fixture_build}"
            WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_QUIET)
run_or_fail("building the windows preset" COMMAND ${CMAKE_COMMAND} --build "${fixture_build}")
set(program "${fixture_build}/xlate_fixture.exe")

# 2. Statically linked: only the system's own DLLs may be named, by the fixture and by its
#    companions, the explainer and the drop-in.
foreach(exe IN ITEMS xlate_fixture xlate_fixture_explain xlate_fixture_watch)
  execute_process(COMMAND "${MINGW_OBJDUMP}" -p "${fixture_build}/${exe}.exe"
                  OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" dll_lines "${headers}")
  if(NOT rc EQUAL 0 OR NOT dll_lines)
    message(FATAL_ERROR "Windows leg: cannot read the DLL list of ${fixture_build}/${exe}.exe")
  endif()
  foreach(line IN LISTS dll_lines)
    string(REPLACE "DLL Name: " "" dll "${line}")
    message(STATUS "${exe}.exe imports ${dll}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES "^(kernel32\\.dll|msvcrt\\.dll|ucrtbase\\.dll|api-ms-win-crt-.*\\.dll)$")
      message(FATAL_ERROR "Windows leg: ${exe}.exe needs ${dll}; link it statically")
    endif()
  endforeach()
endforeach()

# 3. The Windows-side helpers of the Windows-only cases: the launcher, the console capture (a
#    program's streams on a console screen buffer, read back as text), and the example host
#    (examples/host.cpp) built with each of MinGW-w64's thread models into a folder whose name
#    the ANSI code page of a Western system cannot spell, beside a copy of the program, so that
#    the host reaches it only through the wide-character API. The compilers run side by side
#    (execute_process runs its commands at once, as a pipeline; none of them reads its input).
set(launcher "${LEG_DIR}/std_handle_launcher.exe")
set(warnings -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static)
set(console_capture "${LEG_DIR}/console_capture.exe")
set(compile_commands
    COMMAND "${MINGW_CXX}" ${warnings} -o "${launcher}"
            "${SOURCE_DIR}/tests/windows/std_handle_launcher.cpp"
    COMMAND "${MINGW_CXX}" ${warnings} -municode -o "${console_capture}"
            "${SOURCE_DIR}/tests/windows/console_capture.cpp")
set(hosts_dir "${LEG_DIR}/hosts-日本")
file(REMOVE_RECURSE "${hosts_dir}")
file(MAKE_DIRECTORY "${hosts_dir}")
file(COPY_FILE "${program}" "${hosts_dir}/xlate_fixture.exe")
set(hosts "")
foreach(model IN ITEMS win32 posix)
  find_program(model_cxx x86_64-w64-mingw32-g++-${model} NO_CACHE)
  if(NOT model_cxx)
    message(STATUS "wine leg: no example host of the ${model} thread model "
                   "(x86_64-w64-mingw32-g++-${model} not found)")
    continue()
  endif()
  list(APPEND hosts "${hosts_dir}/host-${model}.exe")
  list(APPEND compile_commands COMMAND "${model_cxx}" ${warnings} -o "${hosts_dir}/host-${model}.exe"
                                       "${SOURCE_DIR}/examples/host.cpp")
  unset(model_cxx)
endforeach()
if(NOT hosts)
  # A MinGW-w64 without the two named compilers: its own thread model.
  list(APPEND hosts "${hosts_dir}/host.exe")
  list(APPEND compile_commands COMMAND "${MINGW_CXX}" ${warnings} -o "${hosts_dir}/host.exe"
                                       "${SOURCE_DIR}/examples/host.cpp")
endif()
message(STATUS "wine leg: building std_handle_launcher.exe, console_capture.exe and the example host "
               "in ${hosts_dir}")
execute_process(${compile_commands} RESULTS_VARIABLE compile_results)
foreach(result IN LISTS compile_results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wine leg: building the Windows-side helpers failed (${compile_results})")
  endif()
endforeach()
list(JOIN hosts "|" hosts)

# 4. A Wine prefix of the leg's own, made without a display and without Wine's chatter (which
#    would otherwise reach the child's standard error). No Mono or Gecko: nothing here needs them.
set(ENV{WINEPREFIX} "${LEG_DIR}/wineprefix")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
# Wine's server lives on in the background: its output goes to a file, since a pipe it inherited
# would keep execute_process waiting for it.
# One server for every run of the leg: starting it for each process would cost seconds. The leg
# stops it and the prefix's background processes at its end. When one still runs from an earlier
# leg, this start fails and that one serves.
set(wine_log "${LEG_DIR}/wine.log")
file(MAKE_DIRECTORY "${LEG_DIR}/wineprefix")
execute_process(COMMAND "${WINESERVER}" -p60 OUTPUT_FILE "${wine_log}" ERROR_FILE "${wine_log}")
# wineboot also starts the prefix's background programs, here, before any test: started by the
# first program of a test, they would hold on to its terminal, whose end that test waits for.
set(wineboot_init "")
if(NOT EXISTS "${LEG_DIR}/wineprefix/system.reg")
  message(STATUS "wine leg: making the Wine prefix ${LEG_DIR}/wineprefix (log: ${wine_log})")
  set(wineboot_init -i)
endif()
run_or_fail("wineboot ${wineboot_init} (see ${wine_log})"
            COMMAND "${WINEBOOT}" ${wineboot_init} OUTPUT_FILE "${wine_log}"
            ERROR_FILE "${wine_log}")

# 5. The test binaries against the .exe, several at a time, each split into shards. A shard
#    that fails is run once more, and both runs are shown: under load, Wine now and then fails to
#    start a process at all (exit status 1, no output), which is Wine's, not the program's. A
#    real fault fails both runs.
xlate_fixture_usable_cores(cores)
# The typed console cases wait on Wine's console for minutes, far longer than any other shard:
# their binary goes first, so that the rest run beside it rather than after it.
set(slowest ${test_binaries})
list(FILTER slowest INCLUDE REGEX "xlate_fixture_windows_test")
list(FILTER test_binaries EXCLUDE REGEX "xlate_fixture_windows_test")
list(PREPEND test_binaries ${slowest})
xlate_fixture_run_blackbox_binaries(
  RUN_DIR "${LEG_DIR}/run" BINARIES ${test_binaries} RETRY_ONCE RESULT_VARIABLE rc
  ENVIRONMENT "XLATE_FIXTURE_PROGRAM=${program}" "XLATE_FIXTURE_EMULATOR=${WINE}"
              "XLATE_FIXTURE_WINDOWS_LAUNCHER=${launcher}" "XLATE_FIXTURE_WINDOWS_HOSTS=${hosts}"
              "XLATE_FIXTURE_WINDOWS_CONSOLE=${console_capture}")
execute_process(COMMAND "${WINESERVER}" -k OUTPUT_FILE "${wine_log}" ERROR_FILE "${wine_log}")
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "Windows leg: ${seconds} s with ${cores} parallel runs")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Windows leg: some black-box tests failed under Wine")
endif()
