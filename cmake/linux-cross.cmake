# The body of the cross toolchains for Linux on another processor (aarch64-linux-gnu.cmake,
# s390x-linux-gnu.cmake), with the Debian cross compilers of the target
# XLATE_FIXTURE_CROSS_PREFIX, whose programs qemu-user runs: CTest runs the test programs of such
# a build through it. Everything is linked statically, so qemu runs the programs without the
# target's dynamic loader and libraries (no -L sysroot needed).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${XLATE_FIXTURE_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${XLATE_FIXTURE_CROSS_PREFIX}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR})

# Look for libraries and headers only in the target's sysroot, programs only on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${XLATE_FIXTURE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
