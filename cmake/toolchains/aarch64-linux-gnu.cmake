# 64-bit ARM (Debian arm64, 64-bit Raspberry Pi OS).
set(NAMESMITH_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NAMESMITH_CROSS_QEMU qemu-aarch64)
set(NAMESMITH_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
