# 64-bit Windows programs built on Linux with mingw-w64 (Debian's
# g++-mingw-w64-x86-64). The compiler's POSIX-threads variant is used, as
# GoogleTest needs std::mutex; the C++ runtime, libgcc and winpthread are
# linked in statically, so that each program is one .exe with no DLL beside
# it.
#   cmake -S . -B build-win64 --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NAMESMITH_TARGET x86_64-w64-mingw32)

find_program(CMAKE_CXX_COMPILER NAMES ${NAMESMITH_TARGET}-g++-posix
                                       ${NAMESMITH_TARGET}-g++ REQUIRED)
# GoogleTest's own build asks for a C compiler too.
find_program(CMAKE_C_COMPILER NAMES ${NAMESMITH_TARGET}-gcc-posix
                                     ${NAMESMITH_TARGET}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${NAMESMITH_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NAMESMITH_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs built here run under wine on the build machine (the unit tests,
# and ctest's discovery of them).
find_program(NAMESMITH_WINE NAMES wine)
if(NAMESMITH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NAMESMITH_WINE})
endif()
