# 64-bit IBM Z (Debian s390x): the big-endian target.
set(NAMESMITH_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(NAMESMITH_CROSS_QEMU qemu-s390x)
set(NAMESMITH_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
