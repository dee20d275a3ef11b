# Reruns the black-box test binaries of the host's test build against another build of the
# program: the Windows .exe under Wine, or a build for another processor under qemu-user.
# Included by the legs' cmake -P scripts.
#
#   xlate_fixture_run_blackbox_binaries(
#     RUN_DIR <dir> BINARIES <binary>... ENVIRONMENT <NAME=value>... [SHARDS <n>]
#     [TIMEOUT <seconds>] [RETRY_ONCE] [IN_PROCESS_TESTS <binary>...]
#     [IN_PROCESS_EMULATOR <emulator>] RESULT_VARIABLE <var>)
#
# A CTest file of the leg's own, written to RUN_DIR, runs every binary split into SHARDS
# GoogleTest shards (3 by default), each with its own TIMEOUT (600 s by default) and the given
# environment (XLATE_FIXTURE_PROGRAM, XLATE_FIXTURE_EMULATOR, ...), as many at a time as this
# process may use cores. IN_PROCESS_TESTS are test programs of the leg's own build, which run in
# the same way beside them, through IN_PROCESS_EMULATOR when that build is for another
# processor. RETRY_ONCE runs a failed shard once more, for emulators that now and then fail to
# start a process at all; both runs are shown. RESULT_VARIABLE is 0 when all pass.

# The start of a leg's script, which sets `leg_name` first: fails unless each variable named is
# given with -D, and splits the black-box binaries (-DTEST_BINARIES, joined by '|') into the list
# test_binaries.
macro(xlate_fixture_leg_arguments)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "the ${leg_name} leg needs -D${var}=...")
    endif()
  endforeach()
  string(REPLACE "|" ";" test_binaries "${TEST_BINARIES}")
endmacro()

# Runs a command of the leg (execute_process arguments); its failure fails the leg.
macro(run_or_fail what)
  execute_process(${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${leg_name} leg: ${what} failed (${rc})")
  endif()
endmacro()

# The processors this process may run on (nproc honours an affinity mask), at least 2.
function(xlate_fixture_usable_cores out_var)
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE nproc_rc)
  if(NOT nproc_rc EQUAL 0 OR NOT cores MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  if(cores LESS 2)
    set(cores 2)
  endif()
  set(${out_var} ${cores} PARENT_SCOPE)
endfunction()

function(xlate_fixture_run_blackbox_binaries)
  cmake_parse_arguments(PARSE_ARGV 0 arg "RETRY_ONCE"
                        "RUN_DIR;SHARDS;TIMEOUT;RESULT_VARIABLE;IN_PROCESS_EMULATOR"
                        "BINARIES;ENVIRONMENT;IN_PROCESS_TESTS")
  if(NOT arg_SHARDS)
    set(arg_SHARDS 3)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  xlate_fixture_usable_cores(cores)
  file(MAKE_DIRECTORY "${arg_RUN_DIR}")
  list(JOIN arg_ENVIRONMENT ";" env_text)
  math(EXPR last "${arg_SHARDS} - 1")
  set(ctest_file "")
  set(in_process_prefix "")
  if(arg_IN_PROCESS_EMULATOR)
    set(in_process_prefix "\"${arg_IN_PROCESS_EMULATOR}\" ")
  endif()
  foreach(binary IN LISTS arg_IN_PROCESS_TESTS arg_BINARIES)
    get_filename_component(name "${binary}" NAME_WE)
    set(prefix "")
    if(binary IN_LIST arg_IN_PROCESS_TESTS)
      set(prefix "${in_process_prefix}")
    endif()
    foreach(shard RANGE ${last})
      set(test "${name}.${shard}")
      string(APPEND ctest_file "add_test(\"${test}\" ${prefix}\"${binary}\")\n"
             "set_tests_properties(\"${test}\" PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT "
             "\"${env_text};GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${shard}\")\n")
    endforeach()
  endforeach()
  file(WRITE "${arg_RUN_DIR}/CTestTestfile.cmake" "${ctest_file}")
  set(retry "")
  if(arg_RETRY_ONCE)
    set(retry --repeat until-pass:2)
  endif()
  # CTest shows each shard as it starts and ends; the whole output of every shard goes to its log.
  list(LENGTH arg_BINARIES binary_count)
  list(LENGTH arg_IN_PROCESS_TESTS in_process_count)
  math(EXPR shard_count "(${binary_count} + ${in_process_count}) * ${arg_SHARDS}")
  message(STATUS "${leg_name} leg: ${shard_count} test shards, ${cores} at a time; their whole "
                 "output goes to ${arg_RUN_DIR}/Testing/Temporary/LastTest.log")
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure -j ${cores} ${retry}
                  WORKING_DIRECTORY "${arg_RUN_DIR}" RESULT_VARIABLE rc)
  set(${arg_RESULT_VARIABLE} ${rc} PARENT_SCOPE)
endfunction()
