#!/usr/bin/env bash
# The build a system without Linux's capabilities gets (no leases, no
# open-file-description locks, no fallocate, no /proc, no inotify): each
# turned off, so that their stand-ins are built here as such a system would
# build them, and the programs run through the end-to-end tests of
# stylebatch that do not depend on them. Runs after scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh
start=$(date +%s)
dir=build-standins
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=ON \
  -DNAMESMITH_HAVE_LEASE=OFF -DNAMESMITH_HAVE_OFD_LOCKS=OFF -DNAMESMITH_HAVE_FALLOCATE=OFF \
  -DNAMESMITH_HAVE_PROCFS=OFF -DNAMESMITH_HAVE_INOTIFY=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" \
  -R '^(e2e_batch_(WorkedOutcomes|ProgressLines|DamagedBases|OpenFailures)|Styles)'
echo "stand-ins: $(($(date +%s) - start)) s"
