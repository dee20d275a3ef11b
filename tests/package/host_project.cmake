# Drives one throwaway host project end to end: copies it into WORK_DIR, configures, builds and
# runs its tests. HOW=installed installs our build tree into a prefix first; HOW=vendored lets the
# host build us from source with add_subdirectory.
#   cmake -DHOW=installed|vendored -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=...
#         -DGENERATOR=... [-DCXX_COMPILER=...] [-DCONFIG=...] -P host_project.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required HOW SOURCE_DIR BUILD_DIR WORK_DIR VERSION GENERATOR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "host_project.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT CONFIG)
  set(CONFIG Release)
endif()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
                  TIMEOUT 240)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${what} failed (${status}):\n${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(host_src "${WORK_DIR}/host")
set(host_build "${WORK_DIR}/host-build")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/${HOW}_host/" DESTINATION "${host_src}")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/check_answer.cmake" DESTINATION "${host_src}")

set(host_args -G "${GENERATOR}" "-DCMAKE_BUILD_TYPE=${CONFIG}")
if(CXX_COMPILER)
  list(APPEND host_args "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()

if(HOW STREQUAL "installed")
  # Installed into one directory and then moved: the package has to work wherever it lands.
  set(staging "${WORK_DIR}/staging")
  set(prefix "${WORK_DIR}/prefix")
  run_step("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${staging}" --config "${CONFIG}")
  file(RENAME "${staging}" "${prefix}")
  list(APPEND host_args "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXPECTED_PREFIX=${prefix}"
       "-DEXPECTED_VERSION=${VERSION}")
elseif(HOW STREQUAL "vendored")
  list(APPEND host_args "-DXLATE_FIXTURE_SOURCE_DIR=${SOURCE_DIR}")
else()
  message(FATAL_ERROR "HOW must be installed or vendored, not '${HOW}'")
endif()

run_step("configure host" "${CMAKE_COMMAND}" -S "${host_src}" -B "${host_build}" ${host_args})
run_step("build host" "${CMAKE_COMMAND}" --build "${host_build}" --config "${CONFIG}")

# Only the host's own tests may be registered in its build.
run_step("list host tests" "${CMAKE_CTEST_COMMAND}" --test-dir "${host_build}" -N -C "${CONFIG}")
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed "${step_output}")
if(NOT listed)
  message(FATAL_ERROR "the host build lists no tests:\n${step_output}")
endif()
foreach(entry IN LISTS listed)
  if(NOT entry MATCHES ": host\\.")
    message(FATAL_ERROR "a test that is not the host's own is in the host build: ${entry}")
  endif()
endforeach()

run_step("host tests" "${CMAKE_CTEST_COMMAND}" --test-dir "${host_build}" -C "${CONFIG}"
         --output-on-failure --timeout 60)
message(STATUS "host project (${HOW}) configured, built and passed its tests")
