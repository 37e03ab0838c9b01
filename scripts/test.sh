#!/usr/bin/env bash
# Builds everything and runs the quick suite: the unit tests and the
# end-to-end runs of the real programs on pseudo-terminals. Tests labelled
# "heavy" (emulators, loop devices, FUSE, cross targets) are left to their
# own scripts under scripts/ci/, which .ci/run calls after this one.
#   scripts/test.sh              ordinary build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

dir=build
flags=(-DBUILD_TESTING=ON -DNAMESMITH_SANITIZE=OFF)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags=(-DBUILD_TESTING=ON -DNAMESMITH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# A build directory keeps the generator it was first configured with (a
# plain "cmake -B build" chooses Make); only a new one is set up for Ninja.
[ -f "$dir/CMakeCache.txt" ] || flags+=(-G Ninja)
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE heavy
