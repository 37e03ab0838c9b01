# What every cross build with Debian's cross compilers shares; included by
# the toolchain file of each target, which sets NAMESMITH_CROSS_TRIPLET (the
# compilers' prefix, also the directory of the target's C library under
# /usr), CMAKE_SYSTEM_PROCESSOR and, where the target's programs cannot run
# on this machine as they are, NAMESMITH_CROSS_QEMU (the qemu-user program
# that runs them), NAMESMITH_CROSS_LOADER (the target's program loader;
# none for programs linked statically) and NAMESMITH_CROSS_QEMU_CPU (the
# processor qemu is to be, where not its default).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${NAMESMITH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NAMESMITH_CROSS_TRIPLET}-g++)

# Libraries, headers and CMake packages come from the target's tree only;
# programs run at build time (gzip, python) are this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${NAMESMITH_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run under qemu-user for the tests (binfmt may not be
# set up), started through the target's loader with the target's libraries.
# qemu's own -L would also look up every absolute path the program opens in
# the target's tree first, and show that tree's entries for "/".
if(NAMESMITH_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NAMESMITH_CROSS_QEMU})
  if(NAMESMITH_CROSS_QEMU_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${NAMESMITH_CROSS_QEMU_CPU})
  endif()
  if(NAMESMITH_CROSS_LOADER)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR
         /usr/${NAMESMITH_CROSS_TRIPLET}/lib/${NAMESMITH_CROSS_LOADER}
         --library-path /usr/${NAMESMITH_CROSS_TRIPLET}/lib)
  endif()
endif()
