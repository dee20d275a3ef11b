# Legs that build the program for another processor and rerun the tests against that build: ARM64
# and big-endian s390x, run under qemu-user (`cmake --workflow --preset aarch64`, `s390x`). Each
# leg runs the in-process tests of its own build and the host's black-box test binaries against
# its program (tests/variants/run_variant_leg.cmake). They are labelled leg: the quick run leaves
# them out. Included from tests/CMakeLists.txt after the black-box helper function is defined.

set(XLATE_FIXTURE_VARIANT_LEG_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/run_variant_leg.cmake")

# Deferred to the end of the directory so that every black-box test is listed by then.
function(xlate_fixture_add_variant_legs)
  xlate_fixture_blackbox_binaries(binaries)
  # name | compiler it needs | emulator | Debian packages | timeout (s)
  set(legs
      "aarch64|aarch64-linux-gnu-g++|qemu-aarch64|g++-aarch64-linux-gnu qemu-user|1800"
      "s390x|s390x-linux-gnu-g++|qemu-s390x|g++-s390x-linux-gnu qemu-user|1800")
  foreach(leg IN LISTS legs)
    string(REPLACE "|" ";" fields "${leg}")
    list(GET fields 0 name)
    list(GET fields 1 compiler)
    list(GET fields 2 emulator)
    list(GET fields 3 packages)
    list(GET fields 4 timeout)
    add_test(NAME leg.${name}
             COMMAND ${CMAKE_COMMAND} "-DLEG=${name}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                     "-DLEG_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}-leg"
                     "-DTEST_BINARIES=${binaries}" "-DCOMPILER=${compiler}"
                     "-DEMULATOR=${emulator}" "-DPACKAGES=${packages}"
                     -P "${XLATE_FIXTURE_VARIANT_LEG_SCRIPT}")
    # Each leg uses every core itself; emulation is slow, so each runs alone.
    set_tests_properties(leg.${name} PROPERTIES SKIP_REGULAR_EXPRESSION "leg left out:"
                                                TIMEOUT ${timeout} RUN_SERIAL TRUE
                                                LABELS "leg;${name}")
  endforeach()
endfunction()

# The host's own black-box binaries are what the legs rerun: a cross build has none to run here.
if(NOT CMAKE_CROSSCOMPILING)
  cmake_language(DEFER CALL xlate_fixture_add_variant_legs)
endif()
