# Cross toolchain: Linux on ARM64 (little-endian) with the Debian cross compilers
# (g++-aarch64-linux-gnu), for running the program and the in-process tests under qemu-aarch64.
#   cmake -S . -B build/aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
# Everything is linked statically, so qemu-aarch64 runs the programs without the target's
# dynamic loader and libraries (no -L sysroot needed).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(XLATE_FIXTURE_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${XLATE_FIXTURE_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${XLATE_FIXTURE_CROSS_PREFIX}-g++)
# CTest runs the test programs of such a build through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Look for libraries and headers only in the target's sysroot, programs only on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${XLATE_FIXTURE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
