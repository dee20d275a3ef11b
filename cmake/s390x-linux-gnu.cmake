# Cross toolchain: Linux on IBM Z, s390x (big-endian) with the Debian cross compilers
# (g++-s390x-linux-gnu), for running the program and the in-process tests under qemu-s390x.
#   cmake -S . -B build/s390x --toolchain cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(XLATE_FIXTURE_CROSS_PREFIX s390x-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
