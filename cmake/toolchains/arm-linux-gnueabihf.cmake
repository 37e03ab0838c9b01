# 32-bit ARM with hardware floating point (Debian armhf, 32-bit Raspberry
# Pi OS).
set(NAMESMITH_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NAMESMITH_CROSS_QEMU qemu-arm)
set(NAMESMITH_CROSS_LOADER ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
