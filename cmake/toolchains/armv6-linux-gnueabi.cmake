# 32-bit ARM for every 32-bit Raspberry Pi OS and Debian armhf system: ARMv6
# with VFP (Raspberry Pi 1, Zero, Zero W) and every later ARM processor.
# Debian's armhf libraries are built for ARMv7 with Thumb-2, which an ARMv6
# cannot run, and Raspberry Pi OS's own ARMv6 ones are not at hand here, so
# the programs carry their libraries: they are linked statically with those
# of Debian's armel cross tree, built for ARMv5TE. The armel libraries pass
# floating-point values in integer registers, and so does the programs' own
# code (softfp), which may use the VFP unit for its arithmetic.
set(NAMESMITH_CROSS_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NAMESMITH_CROSS_QEMU qemu-arm)
# The oldest processor the programs are for: the tests run them on it.
set(NAMESMITH_CROSS_QEMU_CPU arm1176)
set(NAMESMITH_CROSS_STATIC ON)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
