# Release artifacts in one command: the fixture, its explainer (xlate_fixture_explain) and its
# drop-in (xlate_fixture_watch), fully static for Linux x86-64 and Linux ARM64 and as static Windows x86-64 .exe files, side by side in
# one folder with a SHA256SUMS file.
#
#   cmake -P cmake/release.cmake [-DOUT_DIR=out/release] [-DBUILD_ROOT=build/release]
#                                [-DREQUIRE_ALL=ON] [-DCHECK_REPRODUCIBLE=ON]
#
# Each platform is built with its release preset (release-linux, release-windows,
# release-linux-aarch64), which keeps paths, build ids and time stamps out of the binaries.
# CHECK_REPRODUCIBLE=ON builds every platform a second time in another directory and fails unless
# both builds are byte for byte the same. A platform whose cross compiler is not installed is
# skipped with a warning, unless REQUIRE_ALL=ON (REQUIRE_WINDOWS=ON requires the Windows one); a
# build that fails stops the script. Each artifact is checked before it is kept, and run where
# this machine can run it: the Linux x86-64 ones natively, the ARM64 ones under qemu-aarch64 and
# the Windows ones under Wine, each where installed (Wine in a prefix of the script's own,
# BUILD_ROOT/wineprefix, made on the first run).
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

# Builds the preset (twice when checking reproducibility, comparing each program's bytes). Sets
# <out_ok> and <out_log>.
function(build_platform preset programs suffix out_ok out_log)
  build_preset("${preset}" "${BUILD_ROOT}/${preset}" ok log)
  if(ok AND CHECK_REPRODUCIBLE)
    # Another directory on purpose: the build path must not leak into the binary either.
    build_preset("${preset}" "${BUILD_ROOT}/${preset}-again" ok log)
    if(ok)
      foreach(program IN LISTS programs)
        file(SHA256 "${BUILD_ROOT}/${preset}/${program}${suffix}" first)
        file(SHA256 "${BUILD_ROOT}/${preset}-again/${program}${suffix}" second)
        if(NOT first STREQUAL second)
          message(FATAL_ERROR "${preset}: two builds of ${program} differ (${first} vs ${second})")
        endif()
      endforeach()
      message(STATUS "${preset}: two builds in different directories are identical")
    endif()
  endif()
  set(${out_ok} ${ok} PARENT_SCOPE)
  set(${out_log} "${log}" PARENT_SCOPE)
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

# The programs of each platform: each becomes the artifact <target>-<version>-<platform>[.exe].
# Adding a program to the release is adding a line here (its target must be in the presets' build).
#
# Each is <target>|<script that runs it, or nothing>: an artifact with a script is run by it
# (cmake -DFIXTURE=<artifact> -DMODE=<"" or nocommit> -DEMULATOR=<emulator or nothing>
# -DWORK_DIR=<dir> -P <script>), as the fixture is by check_answer.cmake.
set(programs
    "xlate_fixture|tests/package/check_answer.cmake"
    "xlate_fixture_explain|tests/package/check_explainer.cmake"
    "xlate_fixture_watch|tests/package/check_watch.cmake")

# The platforms, as <preset>|<platform>|<file suffix>|<compiler it needs>|<check>: the check is
#   linux    fully static, and run by the program's script
#   qemu-*   the same, run under that emulator when it is installed
#   windows  imports no MinGW runtime DLL, and run by the program's script under Wine when it is
#            installed
set(platforms
    "release-linux|linux-x86_64||c++|linux"
    "release-windows|windows-x86_64|.exe|x86_64-w64-mingw32-g++|windows"
    "release-linux-aarch64|linux-aarch64||aarch64-linux-gnu-g++|qemu-aarch64")

# Runs the program's script on the artifact in both modes (under `emulator` when it is not empty).
function(run_artifact_script path emulator script)
  foreach(mode IN ITEMS "" nocommit)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DFIXTURE=${path}" "-DMODE=${mode}"
                            "-DEMULATOR=${emulator}" "-DWORK_DIR=${BUILD_ROOT}/smoke" -P
                            "${source_dir}/${script}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 120)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "${path} fails ${script}:\n${log}")
    endif()
  endforeach()
endfunction()

# A Linux artifact loads nothing at start-up and, with a script, passes it in both modes (under
# `emulator` when it is not empty).
function(check_linux_artifact path emulator script)
  find_program(readelf readelf)
  if(readelf)
    execute_process(COMMAND "${readelf}" --program-headers --wide "${path}" OUTPUT_VARIABLE headers
                    RESULT_VARIABLE status)
    if(NOT status STREQUAL "0" OR headers MATCHES "INTERP|DYNAMIC")
      message(FATAL_ERROR "${path} is not a fully static executable:\n${headers}")
    endif()
  endif()
  if(script)
    run_artifact_script("${path}" "${emulator}" "${script}")
  endif()
endfunction()

# Wine for the Windows artifacts, made ready once: a prefix of the script's own, kept between
# runs, without a display and without Wine's own messages, which would reach the programs'
# standard error. Its server and its background programs are started first, by wineboot, with
# their output in a file: started by a checked program, they would hold on to its output pipe,
# and so keep the check waiting for its end. Sets wine_program: the wine program, or empty when
# Wine is not installed.
macro(prepare_wine)
  if(NOT DEFINED wine_program)
    find_program(wine_program NAMES wine wine64 PATHS /usr/lib/wine NO_CACHE)
    find_program(wineboot_program wineboot NO_CACHE)
    find_program(wineserver_program NAMES wineserver wineserver64 PATHS /usr/lib/wine NO_CACHE)
    if(NOT wine_program OR NOT wineboot_program OR NOT wineserver_program)
      set(wine_program "")
    else()
      set(ENV{WINEPREFIX} "${BUILD_ROOT}/wineprefix")
      set(ENV{WINEDEBUG} "-all")
      set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
      unset(ENV{DISPLAY})
      unset(ENV{WAYLAND_DISPLAY})
      set(wine_log "${BUILD_ROOT}/wine.log")
      file(MAKE_DIRECTORY "${BUILD_ROOT}/wineprefix")
      execute_process(COMMAND "${wineserver_program}" -p60 OUTPUT_FILE "${wine_log}"
                      ERROR_FILE "${wine_log}")
      set(wineboot_init "")
      if(NOT EXISTS "${BUILD_ROOT}/wineprefix/system.reg")
        message(STATUS "making the Wine prefix ${BUILD_ROOT}/wineprefix (log: ${wine_log})")
        set(wineboot_init -i)
      endif()
      execute_process(COMMAND "${wineboot_program}" ${wineboot_init} OUTPUT_FILE "${wine_log}"
                      ERROR_FILE "${wine_log}" RESULT_VARIABLE status TIMEOUT 600)
      if(NOT status STREQUAL "0")
        message(FATAL_ERROR "wineboot ${wineboot_init} failed (${status}), see ${wine_log}")
      endif()
    endif()
  endif()
endmacro()

# A static .exe imports only from system DLLs, never from the MinGW runtime DLLs, and, with a
# script, passes it in both modes under Wine where Wine is installed (see prepare_wine).
function(check_windows_artifact path script)
  get_filename_component(name "${path}" NAME)
  find_program(objdump x86_64-w64-mingw32-objdump)
  if(objdump)
    execute_process(COMMAND "${objdump}" -p "${path}" OUTPUT_VARIABLE headers
                    RESULT_VARIABLE status)
    string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${headers}")
    if(NOT status STREQUAL "0" OR dlls MATCHES "libstdc|libgcc|libwinpthread")
      message(FATAL_ERROR "${path} needs MinGW runtime DLLs: ${dlls}")
    endif()
  endif()
  if(NOT script)
    message(STATUS "${name}: imports no MinGW runtime DLL")
    return()
  endif()
  if(wine_program)
    run_artifact_script("${path}" "${wine_program}" "${script}")
    message(STATUS "${name}: imports no MinGW runtime DLL, passes ${script} under Wine")
  else()
    message(STATUS "${name}: imports no MinGW runtime DLL")
    message(WARNING "${name} not run: Wine is not installed (Debian: wine, wine64)")
  endif()
endfunction()

function(check_artifact path check script)
  get_filename_component(name "${path}" NAME)
  set(run "")
  if(script)
    set(run ", passes ${script}")
  endif()
  if(check STREQUAL "linux")
    check_linux_artifact("${path}" "" "${script}")
    message(STATUS "${name}: fully static${run}")
  elseif(check STREQUAL "windows")
    check_windows_artifact("${path}" "${script}")
  elseif(check MATCHES "^qemu-")
    find_program(emulator_path ${check} NO_CACHE)
    if(emulator_path)
      check_linux_artifact("${path}" "${emulator_path}" "${script}")
      message(STATUS "${name}: fully static${run} under ${check}")
    else()
      message(WARNING "${name} not run: ${check} is not installed (Debian: qemu-user)")
    endif()
  endif()
endfunction()

set(program_targets "")
foreach(program_line IN LISTS programs)
  string(REGEX REPLACE "\\|.*" "" target "${program_line}")
  list(APPEND program_targets "${target}")
endforeach()

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")

foreach(platform_line IN LISTS platforms)
  string(REPLACE "|" ";" fields "${platform_line}")
  list(GET fields 0 preset)
  list(GET fields 1 platform)
  list(GET fields 2 suffix)
  list(GET fields 3 compiler)
  list(GET fields 4 check)
  set(required FALSE)
  if(preset STREQUAL "release-linux" OR REQUIRE_ALL
     OR (preset STREQUAL "release-windows" AND REQUIRE_WINDOWS))
    set(required TRUE)
  endif()
  set(skipped "")
  find_program(compiler_path ${compiler} NO_CACHE)
  if(NOT compiler_path)
    set(skipped "the compiler ${compiler} is not installed")
  else()
    build_platform("${preset}" "${program_targets}" "${suffix}" ok log)
    if(NOT ok)
      last_lines("${log}" 25 tail)
      message(FATAL_ERROR "the ${preset} build failed:\n${tail}")
    endif()
  endif()
  if(skipped AND required)
    message(FATAL_ERROR "no ${platform} artifacts: ${skipped}")
  elseif(skipped)
    message(WARNING "${platform} artifacts skipped: ${skipped}")
    continue()
  endif()
  if(check STREQUAL "windows")
    prepare_wine()
  endif()
  foreach(program_line IN LISTS programs)
    string(REPLACE "|" ";" fields "${program_line}")
    list(GET fields 0 program)
    list(LENGTH fields field_count)
    set(script "")
    if(field_count GREATER 1)
      list(GET fields 1 script)
    endif()
    set(artifact "${program}-${version}-${platform}${suffix}")
    file(COPY_FILE "${BUILD_ROOT}/${preset}/${program}${suffix}" "${OUT_DIR}/${artifact}")
    check_artifact("${OUT_DIR}/${artifact}" "${check}" "${script}")
  endforeach()
endforeach()

if(wine_program)
  execute_process(COMMAND "${wineserver_program}" -k OUTPUT_FILE "${wine_log}"
                  ERROR_FILE "${wine_log}")
endif()

# sha256sum's own format, so that `sha256sum -c SHA256SUMS` checks the folder.
file(GLOB artifacts RELATIVE "${OUT_DIR}" "${OUT_DIR}/*-${version}-*")
list(SORT artifacts)
set(sums "")
foreach(artifact IN LISTS artifacts)
  file(SHA256 "${OUT_DIR}/${artifact}" hash)
  string(APPEND sums "${hash}  ${artifact}\n")
endforeach()
file(WRITE "${OUT_DIR}/SHA256SUMS" "${sums}")
message(STATUS "release artifacts in ${OUT_DIR}:\n${sums}")
