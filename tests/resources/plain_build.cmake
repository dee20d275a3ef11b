# The README's plainest build, one compiler call on the one file, gives a program that answers an
# event line and loads no shared library but the C library, so that a toolchain that links only
# what is used (g++ on Debian does) starts it with the C library alone. A static local with a
# thread-safe guard, for one, would make it load libstdc++ at every start.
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

message(STATUS "plain build: answers an event line and loads the C library alone")
