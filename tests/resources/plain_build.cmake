# The README's plainest build, one compiler call on the one file, gives a program that answers an
# event line and loads no shared library but the C library, so that a toolchain that links only
# what is used (g++ on Debian does) starts it with the C library alone. A static local with a
# thread-safe guard, for one, would make it load libstdc++ at every start.
#   cmake -DCXX=<compiler> -DSOURCE=<xlate_fixture.cpp> -DWORK_DIR=<dir> -DOBJDUMP=<objdump>
#         -DCHECK_ANSWER=<check_answer.cmake> -P plain_build.cmake
cmake_minimum_required(VERSION 3.25)

# The one compiler call, at an optimization level, to WORK_DIR/<name>.
function(build_plain level name)
  execute_process(COMMAND "${CXX}" -std=c++20 ${level} -o "${WORK_DIR}/${name}" "${SOURCE}"
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "c++ -std=c++20 ${level} -o ${name} xlate_fixture.cpp failed:\n${err}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(program "${WORK_DIR}/xlate_fixture")
build_plain(-O2 xlate_fixture)

execute_process(COMMAND "${CMAKE_COMMAND}" -DFIXTURE=${program} -DMODE= -DWORK_DIR=${WORK_DIR}
                        -P "${CHECK_ANSWER}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the plain build does not answer an event line:\n${out}${err}")
endif()

# The shared libraries it loads: the C library (with the dynamic loader) and nothing else, neither
# the C++ runtime nor the compiler's support library (a bit count g++ turns into a libgcc call
# where the processor has no instruction for it would bring libgcc_s).
execute_process(COMMAND "${OBJDUMP}" -p "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE headers)
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
if(NOT status STREQUAL "0" OR NOT needed)
  message(FATAL_ERROR "${OBJDUMP} -p lists no shared library for ${program}:\n${headers}")
endif()
set(others "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "^NEEDED +" "" library "${entry}")
  string(STRIP "${library}" library)
  if(NOT library MATCHES "^(libc\\.so\\.[0-9]+|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
    list(APPEND others "${library}")
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "the plain build loads more than the C library: ${others}")
endif()

# Built without optimization, as a host's debug build would be, the program must answer lines
# that reach the wide blocks (text, number lists, the descent) as the optimized one does: the
# code written once for every width runs inside functions built for AVX2 only if it is inlined
# there whatever the optimization, and a vector passed between code built for AVX2 and code that
# is not gets lost. (On a processor without AVX2 both take the narrower paths.)
set(debug_program "${WORK_DIR}/xlate_fixture_O0")
build_plain(-O0 xlate_fixture_O0)
string(ASCII 195 169 32 230 151 165 32 240 159 152 128 32 characters)  # U+00E9 U+65E5 U+1F600
string(REPEAT "caf${characters}\\n " 12 text)
string(REPEAT "1234,-5.5e3,0.25," 12 numbers)
string(REPEAT [[{"name":"value","n":-3.5e2,"list":[true,null,false,1,]] 20 deep)
string(REPEAT "]}" 20 closing)
set(lines
    "{\"type\":\"event\",\"t\":\"${text}\"}"
    "{\"type\":\"event\",\"t\":\"${text}\t\"}"
    "{\"type\":\"event\",\"n\":[${numbers}7]}"
    "{\"type\":\"event\",\"n\":[${numbers}07]}"
    "{\"type\":\"event\",\"d\":[[[[[${deep}0${closing}]]]]]}"
    "{\"type\":\"event\",\"d\":[[[[[${deep}0${closing}]]]]}}")
string(JOIN "\n" input ${lines})
file(WRITE "${WORK_DIR}/wide_blocks.jsonl" "${input}\n")
foreach(build IN ITEMS program debug_program)
  execute_process(COMMAND "${${build}}" INPUT_FILE "${WORK_DIR}/wide_blocks.jsonl"
                  OUTPUT_VARIABLE answers_${build} RESULT_VARIABLE status TIMEOUT 30)
endforeach()
# The 3 event lines' answers, as the tests state the answer (tests/support/protocol.h).
cmake_path(GET CHECK_ANSWER PARENT_PATH checks_dir)
include("${checks_dir}/read_expected.cmake")
xlate_fixture_expected_answer("${checks_dir}/../support/protocol.h" "" answer lines)
string(REPEAT "${answer}" 3 three_answers)
if(NOT answers_program STREQUAL three_answers OR NOT answers_debug_program STREQUAL answers_program)
  message(FATAL_ERROR "built with -O0, the program answers the lines that reach the wide blocks "
                      "otherwise than built with -O2 (or -O2 does not answer exactly the 3 events)")
endif()
message(STATUS "plain build: answers an event line and loads the C library alone; "
               "unoptimized, it answers as optimized")
