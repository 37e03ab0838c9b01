# 32-bit x86 (Debian i386). An x86-64 kernel runs its programs as they are,
# given the loader and libraries under /usr/i686-linux-gnu.
set(NAMESMITH_CROSS_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
