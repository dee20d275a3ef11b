# Runs the fixture as a host would: one event line on its stdin, then end of input.
# Passes when the answer is exactly the command run of the mode, nothing on stderr, status 0. The
# answer is the tests' own, read from tests/support/protocol.h (../support/ from here, or EXPECTED).
#   cmake -DFIXTURE=<program> -DMODE=<value or empty for unset> -DWORK_DIR=<dir>
#         [-DEMULATOR=<program that runs it, e.g. qemu-aarch64>] [-DEXPECTED=<protocol.h>]
#         -P check_answer.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required FIXTURE WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_answer.cmake needs -D${required}=...")
  endif()
endforeach()

if(NOT EXPECTED)
  set(EXPECTED "${CMAKE_CURRENT_LIST_DIR}/../support/protocol.h")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/read_expected.cmake")
xlate_fixture_expected_answer("${EXPECTED}" "${MODE}" expected lines)
if(MODE STREQUAL "")
  set(env_arg "--unset=XLATE_FIXTURE_MODE")
else()
  set(env_arg "XLATE_FIXTURE_MODE=${MODE}")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(input "${WORK_DIR}/event-${MODE}.jsonl")
file(WRITE "${input}" "{\"type\":\"event\"}\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "${env_arg}" ${EMULATOR} "${FIXTURE}"
                INPUT_FILE "${input}"
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                RESULT_VARIABLE status
                TIMEOUT 30)

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "fixture ${FIXTURE} ended with '${status}', expected 0")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "fixture wrote to stderr:\n${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "fixture answer (mode '${MODE}') differs.\nexpected:\n${expected}\ngot:\n${out}")
endif()
message(STATUS "fixture answered the event line in mode '${MODE}' as expected")
