# Runs the explainer as a user would, on an event line and a line the fixture ignores, and checks
# what it says of each: the length of the answer in the mode, the reason and the column of the
# other with its excerpt, the summary, and exit status 1 (some line gets no answer). The length of
# the answer is read from the tests' tests/support/protocol.h (../support/ from here, or EXPECTED).
#   cmake -DFIXTURE=<explainer> -DMODE=<value or empty for unset> -DWORK_DIR=<dir>
#         [-DEMULATOR=<program that runs it, e.g. qemu-aarch64>] [-DEXPECTED=<protocol.h>]
#         -P check_explainer.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required FIXTURE WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_explainer.cmake needs -D${required}=...")
  endif()
endforeach()

if(MODE STREQUAL "")
  set(env_arg "--unset=XLATE_FIXTURE_MODE")
else()
  set(env_arg "XLATE_FIXTURE_MODE=${MODE}")
endif()
if(NOT EXPECTED)
  set(EXPECTED "${CMAKE_CURRENT_LIST_DIR}/../support/protocol.h")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/read_expected.cmake")
xlate_fixture_expected_answer("${EXPECTED}" "${MODE}" answer lines)
set(expected "<stdin>:1: note: answered with ${lines} command lines
<stdin>:2:9: warning: the top-level \"type\" is the number 1, not the string \"event\"
    2 | {\"type\":1}
      |         ^
<stdin>: 2 lines: 1 answered, 1 ignored
")

file(MAKE_DIRECTORY "${WORK_DIR}")
set(input "${WORK_DIR}/explain-${MODE}.jsonl")
file(WRITE "${input}" "{\"type\":\"event\"}\n{\"type\":1}\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "${env_arg}" ${EMULATOR} "${FIXTURE}"
                INPUT_FILE "${input}"
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                RESULT_VARIABLE status
                TIMEOUT 30)

if(NOT status STREQUAL "1" OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "explainer ${FIXTURE} (mode '${MODE}') ended with '${status}', expected 1."
                      "\nexpected:\n${expected}\ngot:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "explainer said what it should of two lines in mode '${MODE}'")
