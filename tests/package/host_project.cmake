# Drives one throwaway host project end to end: copies it into WORK_DIR, configures, builds and
# runs its tests. The ways in of the README, one each:
#   installed  our build tree installed into a prefix, then found with find_package
#   vendored   a copy of this repository built from source with add_subdirectory
#   fetched    the README's FetchContent snippet, its address filled in with a file:// clone of
#              this repository whose main is the commit checked out here (so uncommitted changes
#              are not in it)
#   one_file   the one source file copied into the host's tree and built with the README's lines,
#              and the drop-in's beside it (with the explainer's, which it includes)
#   cmake -DHOW=installed|vendored|fetched|one_file -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=...
#         -DVERSION=... -DGENERATOR=... [-DCXX_COMPILER=...] [-DCONFIG=...] -P host_project.cmake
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
file(COPY "${CMAKE_CURRENT_LIST_DIR}/check_answer.cmake" "${CMAKE_CURRENT_LIST_DIR}/check_watch.cmake"
     "${CMAKE_CURRENT_LIST_DIR}/answer_tests.cmake"
     "${CMAKE_CURRENT_LIST_DIR}/read_expected.cmake" "${CMAKE_CURRENT_LIST_DIR}/../support/protocol.h"
     DESTINATION "${host_src}")

# The README's cmake code block that holds `marker`, up to its first line that holds `until` (to
# its end without one): what a reader copies into a project of theirs.
function(readme_snippet out_var marker until)
  file(READ "${SOURCE_DIR}/README.md" readme)
  string(REGEX MATCHALL "```cmake\n[^`]*```" blocks "${readme}")
  foreach(block IN LISTS blocks)
    string(FIND "${block}" "${marker}" at)
    if(at EQUAL -1)
      continue()
    endif()
    string(REGEX REPLACE "^```cmake\n" "" block "${block}")
    string(REGEX REPLACE "```$" "" block "${block}")
    if(until)
      string(FIND "${block}" "${until}" end)
      if(NOT end EQUAL -1)
        string(SUBSTRING "${block}" ${end} -1 rest)
        string(FIND "${rest}" "\n" line_end)
        math(EXPR cut "${end} + ${line_end} + 1")
        string(SUBSTRING "${block}" 0 ${cut} block)
      endif()
    endif()
    set(${out_var} "${block}" PARENT_SCOPE)
    return()
  endforeach()
  message(FATAL_ERROR "README.md has no cmake code block with '${marker}'")
endfunction()

# A host project made from the README's own lines: CMakeLists.txt.in with @README_SNIPPET@.
function(host_from_readme snippet)
  set(README_SNIPPET "${snippet}")
  configure_file("${host_src}/CMakeLists.txt.in" "${host_src}/CMakeLists.txt" @ONLY)
endfunction()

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
elseif(HOW STREQUAL "fetched")
  find_package(Git QUIET)
  if(NOT GIT_FOUND OR NOT EXISTS "${SOURCE_DIR}/.git")
    message("package.fetched_host left out: it needs git and a git checkout of the source")
    return()
  endif()
  # The repository to fetch from: a bare clone whose main is the commit checked out here.
  set(upstream "${WORK_DIR}/upstream.git")
  run_step("clone the source" "${GIT_EXECUTABLE}" clone --quiet --bare "${SOURCE_DIR}" "${upstream}")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the commit checked out in ${SOURCE_DIR}")
  endif()
  run_step("point main at ${head}" "${GIT_EXECUTABLE}" -C "${upstream}" branch --force main ${head})
  readme_snippet(snippet "FetchContent_Declare(xlate_fixture" "FetchContent_MakeAvailable")
  string(FIND "${snippet}" "<xlate-fixture-repository-url>" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README's FetchContent snippet has no <xlate-fixture-repository-url>:\n${snippet}")
  endif()
  string(REPLACE "<xlate-fixture-repository-url>" "file://${upstream}" snippet "${snippet}")
  host_from_readme("${snippet}")
elseif(HOW STREQUAL "one_file")
  readme_snippet(snippet "third_party/xlate_fixture/xlate_fixture.cpp" "")
  readme_snippet(README_WATCH_SNIPPET "third_party/xlate_fixture/xlate_fixture_watch.cpp" "")
  file(COPY "${SOURCE_DIR}/tests/fixtures/xlate_fixture.cpp"
            "${SOURCE_DIR}/tests/fixtures/xlate_fixture_explain.cpp"
            "${SOURCE_DIR}/tests/fixtures/xlate_fixture_watch.cpp"
       DESTINATION "${host_src}/third_party/xlate_fixture")
  host_from_readme("${snippet}")
else()
  message(FATAL_ERROR "HOW must be installed, vendored, fetched or one_file, not '${HOW}'")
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
