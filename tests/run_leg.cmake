# Runs one extra leg of the test suite, `cmake --workflow --preset PRESET`, from the source dir.
# A leg whose compiler is missing is left out with a notice (the CTest test reports it skipped)
# rather than failed, so the suite runs on a machine that has only the main toolchain.
#   cmake -DPRESET=asan -DCOMPILER=clang++ -DSOURCE_DIR=... -P run_leg.cmake
find_program(leg_compiler NAMES ${COMPILER})
if(NOT leg_compiler)
  message("Leg '${PRESET}' left out: ${COMPILER} not found (Debian package clang)")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --workflow --preset ${PRESET}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Leg '${PRESET}' failed (${result})")
endif()
