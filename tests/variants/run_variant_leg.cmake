# Runs one leg that builds the program for another processor and tests that build (cmake -P):
#   aarch64   ARM64, cross-built statically and run under qemu-aarch64
#   s390x     IBM Z, big-endian, cross-built statically and run under qemu-s390x
# It configures the preset of the leg's name in a directory of its own, builds the program and
# the in-process tests (the tests labelled "unit"), and runs those (under the emulator, for a
# cross build) beside the host's black-box test binaries, which it reruns against the program
# built there, all split into GoogleTest shards.
#   -DLEG=<name> -DSOURCE_DIR=<source tree> -DLEG_DIR=<work dir> -DTEST_BINARIES=<bin1|bin2|...>
#   [-DCOMPILER=<compiler the preset needs>] [-DEMULATOR=<emulator of the program>]
#   [-DPACKAGES=<Debian packages that bring them>]
# Without the compiler or the emulator it prints "<name> leg left out: <reason>" and ends
# successfully; the test's SKIP_REGULAR_EXPRESSION reports it as skipped.
cmake_minimum_required(VERSION 3.25)

set(leg_name "${LEG}")
include("${CMAKE_CURRENT_LIST_DIR}/../run_blackbox_binaries.cmake")
xlate_fixture_leg_arguments(LEG SOURCE_DIR LEG_DIR TEST_BINARIES)

foreach(tool IN ITEMS ${COMPILER} ${EMULATOR})
  unset(tool_path)
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    message("${LEG} leg left out: ${tool} not found (Debian: ${PACKAGES})")
    return()
  endif()
endforeach()

string(TIMESTAMP started "%s")
xlate_fixture_usable_cores(cores)

# 1. Configure with the leg's preset, in the leg's own directory.
set(build "${LEG_DIR}/build")
run_or_fail("configuring the ${LEG} preset"
            COMMAND ${CMAKE_COMMAND} --preset ${LEG} -B "${build}"
            WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_QUIET)

# 2. The program and the in-process test programs: those of the tests labelled "unit". CTest
#    names a test's program in its command (after the emulator, if any) once it is built;
#    before, it leaves the command out, and such a test is named after its target.
function(list_unit_tests targets_var paths_var)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -L unit --show-only=json-v1
                  WORKING_DIRECTORY "${build}" OUTPUT_VARIABLE tests_json RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${LEG} leg: cannot list the in-process tests of ${build}")
  endif()
  set(targets "")
  set(paths "")
  string(JSON test_count LENGTH "${tests_json}" tests)
  if(test_count EQUAL 0)
    message(FATAL_ERROR "${LEG} leg: no test labelled unit in ${build}")
  endif()
  math(EXPR last "${test_count} - 1")
  foreach(i RANGE ${last})
    string(JSON target GET "${tests_json}" tests ${i} name)
    string(JSON words ERROR_VARIABLE no_command LENGTH "${tests_json}" tests ${i} command)
    if(NOT no_command)
      math(EXPR last_word "${words} - 1")
      foreach(w RANGE ${last_word})
        string(JSON word GET "${tests_json}" tests ${i} command ${w})
        string(FIND "${word}" "${build}/" at)
        if(at EQUAL 0)
          get_filename_component(target "${word}" NAME_WE)
          list(APPEND paths "${word}")
          break()
        endif()
      endforeach()
    endif()
    list(APPEND targets ${target})
  endforeach()
  list(REMOVE_DUPLICATES targets)
  list(REMOVE_DUPLICATES paths)
  set(${targets_var} ${targets} PARENT_SCOPE)
  set(${paths_var} ${paths} PARENT_SCOPE)
endfunction()

list_unit_tests(targets unused)
run_or_fail("building xlate_fixture ${targets}"
            COMMAND ${CMAKE_COMMAND} --build "${build}" --parallel ${cores}
                    --target xlate_fixture xlate_fixture_explain xlate_fixture_watch ${targets})
list_unit_tests(unused in_process_tests)
list(LENGTH targets wanted)
list(LENGTH in_process_tests built)
if(NOT built EQUAL wanted)
  message(FATAL_ERROR "${LEG} leg: the in-process tests ${targets} are not all in ${build}")
endif()

# Under an emulator, some twenty times slower, the exhaustive number test stops at 5 bytes, not 7.
if(EMULATOR)
  set(number_length 5)
else()
  set(number_length 7)
endif()

# 3. The in-process tests, where the program's code runs in the test itself, and the host's
#    black-box test binaries against the program of this build, all at once in shards.
xlate_fixture_run_blackbox_binaries(
  RUN_DIR "${LEG_DIR}/run" BINARIES ${test_binaries} RESULT_VARIABLE rc
  IN_PROCESS_TESTS ${in_process_tests} IN_PROCESS_EMULATOR "${EMULATOR}"
  ENVIRONMENT "XLATE_FIXTURE_PROGRAM=${build}/xlate_fixture" "XLATE_FIXTURE_EMULATOR=${EMULATOR}"
              "XLATE_FIXTURE_NUMBER_LENGTH=${number_length}")

string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "${LEG} leg: ${seconds} s with ${cores} parallel runs")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${LEG} leg: some tests failed")
endif()
