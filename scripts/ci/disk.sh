#!/usr/bin/env bash
# The disk tests (ctest label "disk", tests/safety/disk_test.py): a full
# ext4 image on a loop device, a FUSE file system that fails writes,
# flushes or reads on demand or flushes slowly, and keys typed ahead while
# other processes load the processor and flush to the disk. They need
# root, /dev/loop-control and /dev/fuse; each skips with its reason where
# the machine has none. Runs
# after scripts/test.sh, on its build in build/. Whatever a test that was
# killed left mounted or attached is undone on the way out.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh
scripts/deps.sh mount e2fsprogs util-linux fuse3 python3-fusepy

undo() {
  local mnt loop
  for mnt in $(awk '$2 ~ "^/tmp/namesmith-(disk|fuse)-" { print $2 }' /proc/mounts); do
    umount "$mnt" 2>/dev/null || umount -l "$mnt" || true
  done
  for loop in $(losetup -a 2>/dev/null | awk -F: '/\/tmp\/namesmith-disk-/ { print $1 }'); do
    losetup -d "$loop" || true
  done
}
trap undo EXIT

start=$(date +%s)
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure -L disk
echo "disk tests: $(($(date +%s) - start)) s"
