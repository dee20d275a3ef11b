# Release artifacts in one command: a fully static Linux x86-64 fixture and the static Windows
# x86-64 .exe, each with its explainer (xlate_fixture_explain), side by side in one folder with a
# SHA256SUMS file.
#
#   cmake -P cmake/release.cmake [-DOUT_DIR=out/release] [-DBUILD_ROOT=build/release]
#                                [-DREQUIRE_WINDOWS=ON] [-DCHECK_REPRODUCIBLE=ON]
#
# The builds use the release-linux and release-windows presets, which keep paths, build ids and
# time stamps out of the binaries. CHECK_REPRODUCIBLE=ON builds every artifact a second time in
# another directory and fails unless both builds are byte for byte the same.
# Without the MinGW-w64 compilers, or when the Windows build fails, the Windows half is skipped
# with a message, unless REQUIRE_WINDOWS=ON.
cmake_minimum_required(VERSION 3.25)

get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT OUT_DIR)
  set(OUT_DIR "${source_dir}/out/release")
endif()
if(NOT BUILD_ROOT)
  set(BUILD_ROOT "${source_dir}/build/release")
endif()
get_filename_component(OUT_DIR "${OUT_DIR}" ABSOLUTE)
get_filename_component(BUILD_ROOT "${BUILD_ROOT}" ABSOLUTE)

file(STRINGS "${source_dir}/CMakeLists.txt" project_line REGEX "^project\\(xlate_fixture VERSION")
string(REGEX REPLACE ".* VERSION ([0-9.]+).*" "\\1" version "${project_line}")
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "cannot read the project version from CMakeLists.txt")
endif()

# Runs the preset's configure and build in binary_dir. Sets <out_ok> and <out_log>.
function(build_preset preset binary_dir out_ok out_log)
  file(REMOVE_RECURSE "${binary_dir}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source_dir}" --preset "${preset}" -B "${binary_dir}"
                  WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 600)
  if(status STREQUAL "0")
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${binary_dir}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE build_log ERROR_VARIABLE build_log
                    TIMEOUT 600)
    string(APPEND log "${build_log}")
  endif()
  if(status STREQUAL "0")
    set(${out_ok} TRUE PARENT_SCOPE)
  else()
    set(${out_ok} FALSE PARENT_SCOPE)
  endif()
  set(${out_log} "${log}" PARENT_SCOPE)
endfunction()

# Builds the preset (twice when checking reproducibility) and copies the program to OUT_DIR as
# artifact_name. Sets <out_ok> and <out_log>.
function(make_artifact preset program artifact_name out_ok out_log)
  build_preset("${preset}" "${BUILD_ROOT}/${preset}" ok log)
  if(ok AND CHECK_REPRODUCIBLE)
    # Another directory on purpose: the build path must not leak into the binary either.
    build_preset("${preset}" "${BUILD_ROOT}/${preset}-again" ok log)
    if(ok)
      file(SHA256 "${BUILD_ROOT}/${preset}/${program}" first)
      file(SHA256 "${BUILD_ROOT}/${preset}-again/${program}" second)
      if(NOT first STREQUAL second)
        message(FATAL_ERROR "${preset}: two builds of ${program} differ (${first} vs ${second})")
      endif()
      message(STATUS "${preset}: two builds in different directories are identical")
    endif()
  endif()
  if(ok)
    file(COPY_FILE "${BUILD_ROOT}/${preset}/${program}" "${OUT_DIR}/${artifact_name}")
  endif()
  set(${out_ok} ${ok} PARENT_SCOPE)
  set(${out_log} "${log}" PARENT_SCOPE)
endfunction()

# The explainer, built beside the fixture by the same preset (twice when checking reproducibility),
# goes out as artifact_name too.
function(add_explainer_artifact preset program artifact_name)
  if(CHECK_REPRODUCIBLE)
    file(SHA256 "${BUILD_ROOT}/${preset}/${program}" first)
    file(SHA256 "${BUILD_ROOT}/${preset}-again/${program}" second)
    if(NOT first STREQUAL second)
      message(FATAL_ERROR "${preset}: two builds of ${program} differ (${first} vs ${second})")
    endif()
  endif()
  file(COPY_FILE "${BUILD_ROOT}/${preset}/${program}" "${OUT_DIR}/${artifact_name}")
endfunction()

function(last_lines text count out)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(LENGTH lines total)
  math(EXPR first "${total} - ${count}")
  if(first LESS 0)
    set(first 0)
  endif()
  list(SUBLIST lines ${first} ${count} tail)
  list(JOIN tail "\n" tail)
  set(${out} "${tail}" PARENT_SCOPE)
endfunction()

# The Linux artifact must load nothing at start-up and must answer like the fixture.
function(check_linux_artifact path)
  find_program(readelf readelf)
  if(readelf)
    execute_process(COMMAND "${readelf}" --program-headers --wide "${path}" OUTPUT_VARIABLE headers
                    RESULT_VARIABLE status)
    if(NOT status STREQUAL "0" OR headers MATCHES "INTERP|DYNAMIC")
      message(FATAL_ERROR "${path} is not a fully static executable:\n${headers}")
    endif()
  endif()
  foreach(mode IN ITEMS "" nocommit)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DFIXTURE=${path}" "-DMODE=${mode}"
                            "-DWORK_DIR=${BUILD_ROOT}/smoke" -P
                            "${source_dir}/tests/package/check_answer.cmake"
                    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 120)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "${path} does not answer as the fixture must:\n${log}")
    endif()
  endforeach()
endfunction()

# A static .exe imports only from system DLLs, never from the MinGW runtime DLLs.
function(check_windows_artifact path)
  find_program(objdump x86_64-w64-mingw32-objdump)
  if(NOT objdump)
    return()
  endif()
  execute_process(COMMAND "${objdump}" -p "${path}" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${headers}")
  if(NOT status STREQUAL "0" OR dlls MATCHES "libstdc|libgcc|libwinpthread")
    message(FATAL_ERROR "${path} needs MinGW runtime DLLs: ${dlls}")
  endif()
endfunction()

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")

set(linux_name "xlate_fixture-${version}-linux-x86_64")
make_artifact(release-linux xlate_fixture "${linux_name}" ok log)
if(NOT ok)
  message(FATAL_ERROR "the Linux release build failed:\n${log}")
endif()
check_linux_artifact("${OUT_DIR}/${linux_name}")
add_explainer_artifact(release-linux xlate_fixture_explain
                       "xlate_fixture_explain-${version}-linux-x86_64")

set(windows_name "xlate_fixture-${version}-windows-x86_64.exe")
find_program(mingw_cxx x86_64-w64-mingw32-g++)
if(NOT mingw_cxx)
  set(windows_skipped "the MinGW-w64 compiler x86_64-w64-mingw32-g++ is not installed")
else()
  make_artifact(release-windows xlate_fixture.exe "${windows_name}" ok log)
  if(ok)
    check_windows_artifact("${OUT_DIR}/${windows_name}")
    add_explainer_artifact(release-windows xlate_fixture_explain.exe
                           "xlate_fixture_explain-${version}-windows-x86_64.exe")
  else()
    last_lines("${log}" 25 tail)
    set(windows_skipped "the Windows build failed (does the fixture build for Windows yet?):\n${tail}")
  endif()
endif()
if(windows_skipped)
  if(REQUIRE_WINDOWS)
    message(FATAL_ERROR "no Windows artifact: ${windows_skipped}")
  endif()
  message(WARNING "Windows artifact skipped: ${windows_skipped}")
endif()

# sha256sum's own format, so that `sha256sum -c SHA256SUMS` checks the folder.
file(GLOB artifacts RELATIVE "${OUT_DIR}" "${OUT_DIR}/xlate_fixture-*"
     "${OUT_DIR}/xlate_fixture_explain-*")
list(SORT artifacts)
set(sums "")
foreach(artifact IN LISTS artifacts)
  file(SHA256 "${OUT_DIR}/${artifact}" hash)
  string(APPEND sums "${hash}  ${artifact}\n")
endforeach()
file(WRITE "${OUT_DIR}/SHA256SUMS" "${sums}")
message(STATUS "release artifacts in ${OUT_DIR}:\n${sums}")
