#!/usr/bin/env bash
# The 32-bit ARM package on the oldest processor it is for: its programs,
# as the package holds them, run under qemu-arm as an ARM1176 (ARMv6 with
# VFP, the processor of the Raspberry Pi 1, Zero and Zero W) through the
# end-to-end tests of the programs: their screens, keys, passes, failures,
# Unix forms and undo records. A program that needs ARMv7 dies there at once by SIGILL
# ("Illegal instruction"), which fails the first check.
#   arm1176_test.sh DEB WORKDIR
# MAKEBOARD names this machine's makeboard (it only writes the boards).
# Exits 77 (skipped) without qemu-arm.
set -euo pipefail
deb=$(realpath "$1")
work=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "arm1176: $*"; exit 1; }

qemu=$(command -v qemu-arm) || skip "no qemu-arm (package qemu-user)"
[ -x "${MAKEBOARD:-}" ] || fail "MAKEBOARD must name this machine's makeboard"
rm -rf "$work"
mkdir -p "$work/as"
work=$(cd "$work" && pwd)
dpkg-deb -x "$deb" "$work/root"

# Each program is started by a script of its name, through a link to qemu
# named as the program, so that its process has the program's name, as it
# would on the board's machine (a pass knows another of these programs by
# it). A program that asks for a loader (one not linked statically) gets
# the cross tree's, where there is one.
for program in stylebatch stylebrowse styleundo; do
  binary=$work/root/usr/bin/$program
  loader=()
  interpreter=$(readelf -l "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
  if [ -n "$interpreter" ]; then
    tree=/usr/arm-linux-gnueabihf/lib
    [ -e "$tree/$(basename "$interpreter")" ] ||
      fail "$program needs the loader $interpreter, which is not here"
    loader=("$tree/$(basename "$interpreter")" --library-path "$tree")
  fi
  ln -s "$qemu" "$work/as/$program"
  printf '#!/bin/sh\nexec %s -cpu arm1176 %s %s "$@"\n' \
    "$work/as/$program" "${loader[*]}" "$binary" >"$work/$program"
  chmod +x "$work/$program"
done

version=$(dpkg-deb -f "$deb" Version)
for program in stylebatch stylebrowse styleundo; do
  out=$("$work/$program" --version 2>&1 </dev/null) || true
  [ "$out" = "$program $version" ] || fail "$program --version on an ARM1176: $out"
done

status=0
for script in batch_test.py browse_test.py unix_test.py undo_test.py; do
  at=$SECONDS
  STYLEBATCH=$work/stylebatch STYLEBROWSE=$work/stylebrowse STYLEUNDO=$work/styleundo \
    NAMESMITH_EMULATOR=qemu-arm \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$source_dir/tests/e2e/$script" \
    >"$work/$script.log" 2>&1 || status=1
  echo "arm1176: $script: $(tail -n 1 "$work/$script.log") ($((SECONDS - at)) s)"
  [ "$status" = 0 ] || { tail -n 60 "$work/$script.log"; break; }
done
exit "$status"
