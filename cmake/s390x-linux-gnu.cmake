# Cross toolchain: Linux on IBM Z, s390x (big-endian) with the Debian cross compilers
# (g++-s390x-linux-gnu), for running the program and the in-process tests under qemu-s390x.
#   cmake -S . -B build/s390x --toolchain cmake/s390x-linux-gnu.cmake
# Everything is linked statically, so qemu-s390x runs the programs without the target's
# dynamic loader and libraries (no -L sysroot needed).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(XLATE_FIXTURE_CROSS_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${XLATE_FIXTURE_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${XLATE_FIXTURE_CROSS_PREFIX}-g++)
# CTest runs the test programs of such a build through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)

# Look for libraries and headers only in the target's sysroot, programs only on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${XLATE_FIXTURE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
