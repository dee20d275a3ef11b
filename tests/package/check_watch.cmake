# Runs the drop-in as a host would run the fixture, on an event line and a line the fixture
# ignores, then end of input: its standard output must be the fixture's answer in the mode and its
# status 0, and its standard error the report of the ignored line and the summary. The answer is
# read from the tests' tests/support/protocol.h (../support/ from here, or EXPECTED).
#   cmake -DFIXTURE=<drop-in> -DMODE=<value or empty for unset> -DWORK_DIR=<dir>
#         [-DEMULATOR=<program that runs it, e.g. qemu-aarch64>] [-DEXPECTED=<protocol.h>]
#         -P check_watch.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required FIXTURE WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_watch.cmake needs -D${required}=...")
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
set(expected_log "<stdin>:2:9: warning: the top-level \"type\" is the number 1, not the string \"event\"
    2 | {\"type\":1}
      |         ^
<stdin>: 2 lines: 1 answered, 1 ignored
")

file(MAKE_DIRECTORY "${WORK_DIR}")
set(input "${WORK_DIR}/watch-${MODE}.jsonl")
file(WRITE "${input}" "{\"type\":\"event\"}\n{\"type\":1}\n")

# The options a host might leave to the environment are not this check's.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "${env_arg}" --unset=XLATE_FIXTURE_WATCH_LOG
                        --unset=XLATE_FIXTURE_WATCH_FORMAT --unset=XLATE_FIXTURE_WATCH_ALL
                        --unset=XLATE_FIXTURE_WATCH_EXCERPTS ${EMULATOR} "${FIXTURE}"
                INPUT_FILE "${input}"
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                RESULT_VARIABLE status
                TIMEOUT 30)

if(NOT status STREQUAL "0" OR NOT out STREQUAL answer OR NOT err STREQUAL expected_log)
  message(FATAL_ERROR "drop-in ${FIXTURE} (mode '${MODE}') ended with '${status}', expected 0."
                      "\nexpected on stdout:\n${answer}\ngot:\n${out}"
                      "\nexpected on stderr:\n${expected_log}\ngot:\n${err}")
endif()
message(STATUS "drop-in answered as the fixture and said why a line got no answer in mode '${MODE}'")
