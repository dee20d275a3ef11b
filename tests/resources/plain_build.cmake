# The README's plainest build, one compiler call on the one file, gives a program that answers an
# event line and needs nothing of the C++ runtime, so that a toolchain that links only what is
# used (g++ on Debian does) starts it with the C library alone. A static local with a thread-safe
# guard, for one, would make it load libstdc++ at every start.
#   cmake -DCXX=<compiler> -DSOURCE=<xlate_fixture.cpp> -DWORK_DIR=<dir> -DOBJDUMP=<objdump>
#         -DCHECK_ANSWER=<check_answer.cmake> -P plain_build.cmake
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY "${WORK_DIR}")
set(program "${WORK_DIR}/xlate_fixture")
execute_process(COMMAND "${CXX}" -std=c++20 -O2 -o "${program}" "${SOURCE}"
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "c++ -std=c++20 -O2 -o xlate_fixture xlate_fixture.cpp failed:\n${err}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -DFIXTURE=${program} -DMODE= -DWORK_DIR=${WORK_DIR}
                        -P "${CHECK_ANSWER}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the plain build does not answer an event line:\n${out}${err}")
endif()

# The dynamic symbols it takes from elsewhere, with the version of the library that has them.
execute_process(COMMAND "${OBJDUMP}" -T "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE symbols)
if(NOT status STREQUAL "0" OR NOT symbols MATCHES "GLIBC_")
  message(FATAL_ERROR "${OBJDUMP} -T lists no symbol of the C library for ${program}:\n${symbols}")
endif()
string(REGEX MATCHALL "[^\n]*\\*UND\\*[^\n]*(GLIBCXX_|CXXABI_)[^\n]*" runtime "${symbols}")
if(runtime)
  list(JOIN runtime "\n" runtime)
  message(FATAL_ERROR "the plain build needs the C++ runtime:\n${runtime}")
endif()
message(STATUS "plain build: answers an event line and needs nothing of the C++ runtime")
