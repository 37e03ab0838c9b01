#!/usr/bin/env bash
# Builds the programs and the whole test suite for another processor with
# Debian's cross compilers and runs it there: i386 natively (an x86-64
# kernel runs 32-bit programs), armhf, arm64 and s390x (big-endian) under
# qemu-user. armhf is the build its package ships: ARMv6 with VFP, linked
# statically (cmake/toolchains/armv6-linux-gnueabi.cmake), run as an
# ARM1176. GoogleTest is built for the target within the project, from
# the source Debian ships in /usr/src/googletest (package googletest).
#   scripts/ci/cross.sh TARGET     TARGET: i386, armhf, arm64 or s390x
#   scripts/ci/cross.sh all        the four, one after the other
# Works in build-cross/TARGET/ and prints what each step cost. Prints
# "skipped: ..." and succeeds where this machine cannot run the target.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:-}
targets=(i386 armhf arm64 s390x)

if [ "$target" = all ]; then
  # Everything is installed first, in one go.
  scripts/deps.sh
  scripts/deps.sh googletest qemu-user g++-i686-linux-gnu g++-arm-linux-gnueabi \
    g++-aarch64-linux-gnu g++-s390x-linux-gnu
  mkdir -p build-cross
  # One after the other: side by side, the emulated suites starve each
  # other's timed waits, and the machine's CPUs are busy with one already.
  failed=()
  for t in "${targets[@]}"; do
    "$0" "$t" >"build-cross/$t.log" 2>&1 || failed+=("$t")
    grep "^cross $t:" "build-cross/$t.log" || true
  done
  for t in "${failed[@]}"; do
    echo "cross $t failed; the end of build-cross/$t.log:"
    tail -n 150 "build-cross/$t.log"
  done
  exit $((${#failed[@]} > 0))
fi

toolchain=""
case $target in
  i386) triplet=i686-linux-gnu qemu="" ;;
  armhf) triplet=arm-linux-gnueabi qemu=qemu-arm toolchain=armv6-linux-gnueabi ;;
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  s390x) triplet=s390x-linux-gnu qemu=qemu-s390x ;;
  *) echo "usage: $0 i386|armhf|arm64|s390x|all" >&2; exit 2 ;;
esac
dir=build-cross/$target
jobs=$(nproc)
root=/usr/$triplet
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
log() { echo "cross $target: $*"; }
skip() { log "skipped: $*"; exit 0; }
started=$SECONDS
timed() {
  local what=$1 at=$SECONDS
  shift
  "$@"
  log "$what: $((SECONDS - at)) s"
}

timed "install" scripts/deps.sh "g++-$triplet" googletest ${qemu:+qemu-user}
[ -z "$qemu" ] || command -v "$qemu" >/dev/null || skip "no $qemu"

# The tests run the target's programs from the build tree. On i386 they are
# linked to the loader and libraries of the cross tree, where the machine
# has none of its own; the packages are built without this.
flags=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/${toolchain:-$triplet}.cmake")
if [ -z "$qemu" ]; then
  native=(-Wl,--dynamic-linker="$(echo "$root"/lib/ld-linux*.so.*)" -Wl,-rpath,"$root/lib")
  flags+=(-DCMAKE_EXE_LINKER_FLAGS="${native[*]}")
  echo 'int main() { return 0; }' | "$triplet-g++" -x c++ - -o "$dir/probe" "${native[@]}"
  "$dir/probe" 2>/dev/null || skip "this kernel does not run 32-bit x86 programs"
fi

build() {
  cmake -S . -B "$dir/build" -G Ninja "${flags[@]}" \
    -DBUILD_TESTING=ON -DNAMESMITH_SANITIZE=OFF >/dev/null
  # Only warnings and errors are shown, not the steps.
  cmake --build "$dir/build" --parallel "$jobs" | { grep -v '^\[[0-9]*/[0-9]*\] ' || true; }
}
timed "build" build

# The quick suite but the package test, which installs the package on this
# machine: one built for another processor cannot be installed here. Then,
# of the heavy tests, the user base past 4 GiB; the others need machines
# of their own (emulators, loop devices) and run natively.
log "not run: package (installs the package on this machine)"
# A program under the emulator runs many times slower than natively, so a
# test that waits on timing (job control, the lock waits) may miss its
# moment while the other suites load the machine: a failed test is run once
# more, alone in its group, before the job fails. The native suite gets no
# second try.
timed "tests" ctest --test-dir "$dir/build" --output-on-failure -j "$jobs" \
  --repeat until-pass:2 -LE heavy -E '^package$'
# One base of 4 GiB at a time on the disk, whatever runs side by side.
timed "large base" flock build-cross/largefile.lock \
  ctest --test-dir "$dir/build" --output-on-failure -L largefile
log "total: $((SECONDS - started)) s"
