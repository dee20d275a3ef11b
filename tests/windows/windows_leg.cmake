# The Windows leg: the black-box test binaries (built for this host) rerun against the Windows
# build of the program under Wine, so one set of cases covers both systems. Included from
# tests/CMakeLists.txt after the black-box helper function is defined.

# Windows-only cases; on this host they skip themselves unless run under an emulator.
xlate_fixture_blackbox_test(xlate_fixture_windows_tests windows/windows_test.cpp)

set(XLATE_FIXTURE_WINDOWS_LEG_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/run_windows_leg.cmake")

# Deferred to the end of the directory so that every black-box test is listed by then.
function(xlate_fixture_add_windows_leg)
  get_property(blackbox_tests GLOBAL PROPERTY XLATE_FIXTURE_BLACKBOX_TESTS)
  set(binaries "")
  foreach(test IN LISTS blackbox_tests)
    list(APPEND binaries "$<TARGET_FILE:${test}>")
  endforeach()
  # A list cannot pass through add_test's COMMAND as one argument; '|' never occurs in the paths.
  list(JOIN binaries "|" binaries)
  add_test(NAME leg.windows
           COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                   "-DLEG_DIR=${CMAKE_CURRENT_BINARY_DIR}/windows-leg" "-DTEST_BINARIES=${binaries}"
                   -P "${XLATE_FIXTURE_WINDOWS_LEG_SCRIPT}")
  # The leg uses every core itself; it runs alone so that Wine's slow starts do not time out.
  set_tests_properties(leg.windows PROPERTIES SKIP_REGULAR_EXPRESSION "Windows leg left out:"
                                              TIMEOUT 900 RUN_SERIAL TRUE LABELS leg)
endfunction()

if(XLATE_FIXTURE_EXTRA_LEGS)
  cmake_language(DEFER CALL xlate_fixture_add_windows_leg)
endif()
