#!/usr/bin/env bash
# The programs beside board traffic (ctest label "traffic",
# tests/safety/traffic_test.py): passes of both programs beside board
# nodes that update their own records over and over, most without a lock
# (tests/safety/boardnode.py, and tests/dosbox/boardnode.asm in DOSBox), as
# the base's owner and as another user, on ext4 on a loop device and on a
# FUSE pass-through; and a base truncated and written back, the board's
# folder moved, a reader that stays open, a full xfs. They need root, loop
# devices and FUSE (DOSBox and nasm, xfsprogs), installed here where
# missing; each part skips with its reason where the machine cannot run it.
# NAMESMITH_SOAK scales the soak (1, the default, a few minutes); the
# figures of every part are printed. Runs after scripts/test.sh, on its
# build in build/, in a /tmp of its own that it must leave as it found it
# (scripts/ci/tmpcheck.sh). Node processes, mounts and loop devices that a
# killed test left are undone on the way out.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
scripts/deps.sh
scripts/deps.sh mount e2fsprogs util-linux fuse3 python3-fusepy xfsprogs
scripts/deps.sh dosbox nasm || echo "traffic: dosbox and nasm could not be installed; the DOSBox part skips"

groups=$PWD/build/traffic-groups
export NAMESMITH_TRAFFIC_GROUPS=$groups
undo() {
  local pgid mnt loop
  # The node groups the tests started, each only while it is still a
  # node's (its leader a node or a DOSBox), so that a reused number is left.
  if [ -f "$groups" ]; then
    while read -r pgid; do
      if [ -r "/proc/$pgid/cmdline" ] && tr '\0' ' ' <"/proc/$pgid/cmdline" | grep -qE 'boardnode|dosbox'; then
        kill -KILL -- "-$pgid" 2>/dev/null || true
      fi
    done <"$groups"
    rm -f "$groups"
  fi
  for mnt in $(awk '$2 ~ "/namesmith-traffic-" { print $2 }' /proc/mounts); do
    umount "$mnt" 2>/dev/null || umount -l "$mnt" || true
  done
  for loop in $(losetup -a 2>/dev/null | awk -F: '/\/namesmith-traffic-/ { print $1 }'); do
    losetup -d "$loop" || true
  done
}
trap undo EXIT

[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake -S . -B build >/dev/null
cmake --build build --parallel "$(nproc)"
# One at a time: the soak's figures are the traffic's, not the machine's.
# Verbose: the figures of every part are printed, passed or not.
scripts/ci/tmpcheck.sh ctest --test-dir build --verbose -L traffic
echo "traffic: took $((SECONDS - started)) s"
