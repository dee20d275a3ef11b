# The Windows build of the program rerunning the black-box tests under Wine: the wine leg
# (`cmake --workflow --preset wine`). Included from tests/CMakeLists.txt after the black-box
# helper function is defined.

# Windows-only cases; on this host they skip themselves unless run under an emulator.
xlate_fixture_blackbox_test(windows windows/windows_test.cpp)
# The explainer's: file names in any language, and its streams' line ends.
xlate_fixture_blackbox_test(explainer_windows ONLY default windows/explainer_windows_test.cpp)
add_dependencies(xlate_fixture_explainer_windows_test xlate_fixture_explain)

# The leg's test runs the test binaries (built for this host) against the .exe, so one set of
# cases covers both systems. It is labelled leg: the quick run leaves it out.
set(XLATE_FIXTURE_WINDOWS_LEG_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/run_windows_leg.cmake")

# Deferred to the end of the directory so that every black-box test is listed by then.
function(xlate_fixture_add_windows_leg)
  xlate_fixture_blackbox_binaries(binaries)
  add_test(NAME leg.wine
           COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                   "-DLEG_DIR=${CMAKE_CURRENT_BINARY_DIR}/wine-leg" "-DTEST_BINARIES=${binaries}"
                   -P "${XLATE_FIXTURE_WINDOWS_LEG_SCRIPT}")
  # The leg uses every core itself; it runs alone so that Wine's slow starts do not time out.
  set_tests_properties(leg.wine PROPERTIES SKIP_REGULAR_EXPRESSION "wine leg left out:"
                                           TIMEOUT 900 RUN_SERIAL TRUE LABELS "leg;wine")
endfunction()

# The host's own black-box binaries are what the leg reruns: a cross build has none to run here.
if(NOT CMAKE_CROSSCOMPILING)
  cmake_language(DEFER CALL xlate_fixture_add_windows_leg)
endif()
