#!/usr/bin/env bash
# Builds the Debian package of both programs, their manual pages, copyright
# file and changelog, or the zip of the Windows build:
#   scripts/package.sh [DIR [ARCH]]   DIR/namesmith_VERSION_ARCH.deb
#     DIR: build-deb. ARCH: this machine's (dpkg --print-architecture), or
#     i386, armhf, arm64 or s390x, cross-built with the project's toolchain
#     files and Debian's cross compiler (g++-TRIPLET); armhf's programs are
#     for ARMv6 and later, linked statically with armel's libraries
#   scripts/package.sh --windows [DIR]
#                                DIR/namesmith-VERSION-win64.zip (DIR: build-zip):
#                                both .exe, their pages as text, the licence,
#                                cross-built with mingw-w64
# A release build without the tests, in a build directory of its own. Every
# time in the package is the last commit's (SOURCE_DATE_EPOCH, when not set
# already), so two builds of one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
generator=DEB kind=deb dir=build-deb
flags=()
arch=""
if [ "${1:-}" = "--windows" ]; then
  shift
  generator=ZIP kind=zip dir=build-zip
  flags=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake)
else
  arch=${2:-$(dpkg --print-architecture)}
fi
dir=${1:-$dir}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y doc/changelog)
fi
export SOURCE_DATE_EPOCH

flags+=(-DBUILD_TESTING=OFF -DNAMESMITH_SANITIZE=OFF -DNAMESMITH_HARDEN=ON
        -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  toolchain=""
  case $arch in
    i386) triplet=i686-linux-gnu ;;
    armhf) triplet=arm-linux-gnueabi toolchain=armv6-linux-gnueabi ;;
    arm64) triplet=aarch64-linux-gnu ;;
    s390x) triplet=s390x-linux-gnu ;;
    *) echo "package.sh: no cross build for $arch" >&2; exit 2 ;;
  esac
  toolchain=cmake/toolchains/${toolchain:-$triplet}.cmake
  [ -f "$toolchain" ] || { echo "package.sh: no toolchain file for $arch" >&2; exit 2; }
  scripts/deps.sh "g++-$triplet" dpkg-dev
  flags+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
fi
# A build directory keeps the generator it was first configured with.
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  flags+=(-G Ninja)
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" >/dev/null
rm -f "$dir"/*."$kind"
(cd "$dir" && cpack -G "$generator" >/dev/null)
ls "$dir"/*."$kind"
