#!/usr/bin/env bash
# The programs beside a board in Debian's DOSBox: a DOS program of our own
# (tests/dosbox/holdbase.asm, assembled with nasm) opens USERS.BBS in
# DOSBox run headless, rewrites a record and keeps the file open while
# stylebatch and stylebrowse run (tests/dosbox/dosbox_test.py, the ctest
# label "dosbox"). Installs DOSBox and nasm where they are missing; skipped
# with its reason where they cannot be had or DOSBox cannot run. Prints how
# long it took.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS

skip() {
  echo "dosbox: skipped: $*"
  exit 0
}

scripts/deps.sh dosbox nasm || skip "dosbox and nasm could not be installed"
command -v dosbox >/dev/null || skip "no dosbox on PATH"
command -v nasm >/dev/null || skip "no nasm on PATH"

[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake -S . -B build >/dev/null
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" -L dosbox
echo "dosbox: took $((SECONDS - started)) s"
