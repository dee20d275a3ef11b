# Cross toolchain: Windows x86-64 with the Debian MinGW-w64 compilers.
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
# Programs are linked fully static so the .exe needs no libstdc++, libgcc or
# winpthread DLL next to it: only KERNEL32.dll and the C runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XLATE_FIXTURE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${XLATE_FIXTURE_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${XLATE_FIXTURE_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${XLATE_FIXTURE_MINGW_PREFIX}-windres)

# Look for libraries and headers only in the target's sysroot, programs only on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${XLATE_FIXTURE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
