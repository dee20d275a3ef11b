# Install rules and the CMake package: a host project that installed the fixture writes
#   find_package(xlate_fixture CONFIG REQUIRED)
# and runs $<TARGET_FILE:xlate_fixture::xlate_fixture> in its own tests.

# A host that vendors us with add_subdirectory/FetchContent usually wants the fixture only at build
# time, so our install rules stay out of its install tree unless it asks for them.
option(XLATE_FIXTURE_INSTALL "Add the install rules and the CMake package" ${PROJECT_IS_TOP_LEVEL})
if(NOT XLATE_FIXTURE_INSTALL)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(XLATE_FIXTURE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/xlate_fixture"
    CACHE STRING "Where the CMake package files go, relative to the install prefix")

install(TARGETS xlate_fixture xlate_fixture_explain xlate_fixture_watch EXPORT xlate_fixtureTargets
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(EXPORT xlate_fixtureTargets NAMESPACE xlate_fixture:: DESTINATION "${XLATE_FIXTURE_CMAKE_DIR}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/xlate_fixtureConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/xlate_fixtureConfig.cmake"
                              INSTALL_DESTINATION "${XLATE_FIXTURE_CMAKE_DIR}")
# The package holds a program, not a library: a 32-bit host may run a 64-bit fixture just fine.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/xlate_fixtureConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${PROJECT_BINARY_DIR}/xlate_fixtureConfig.cmake"
              "${PROJECT_BINARY_DIR}/xlate_fixtureConfigVersion.cmake"
        DESTINATION "${XLATE_FIXTURE_CMAKE_DIR}")
