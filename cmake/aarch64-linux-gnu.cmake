# Cross toolchain: Linux on ARM64 (little-endian) with the Debian cross compilers
# (g++-aarch64-linux-gnu), for running the program and the in-process tests under qemu-aarch64.
#   cmake -S . -B build/aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(XLATE_FIXTURE_CROSS_PREFIX aarch64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
