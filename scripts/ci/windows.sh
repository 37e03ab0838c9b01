#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64, its unit tests run under
# wine, and both programs run under wine beside the Linux build on the same
# boards (tests/windows/wine_test.py: screens read back from the console,
# keys, exit codes, reason lines, locks held by a Linux process;
# tests/windows/screens_test.py: the screens at every key of a run, driven
# by the end-to-end harness, cell by cell against the Linux build's), the
# Windows stylebatch beside board traffic (tests/windows/traffic_test.py:
# nodes under wine and Linux nodes that update their records without a
# lock), and the release's zip is made (scripts/package.sh --windows) and
# tried as a sysop gets it: unpacked into a wine prefix of its own, its
# README.txt's commands typed into cmd as written
# (tests/windows/zip_test.py). Each step that the machine cannot take is
# skipped with its reason; a step that runs and fails fails the job. Prints
# the time of each step.
#   scripts/ci/windows.sh            everything, in build-win64/
set -euo pipefail
cd "$(dirname "$0")/../.."

skip() {
  echo "windows: skipped: $*"
  exit 0
}
step_start=$SECONDS
timed() {
  echo "windows: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

scripts/deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libgtest-dev ||
  skip "mingw-w64 and GoogleTest's sources could not be installed"
scripts/deps.sh wine wine64 tmux python3 python3-pyte util-linux mandoc bsdextrautils unzip strace ||
  skip "wine, tmux, strace and the zip's tools could not be installed"
command -v wine >/dev/null || skip "no wine on PATH"
timed "installing"

# A wine prefix of its own, made anew each run while the programs build,
# and a second, fresh one for the zip; console programs need no display.
scratch=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true
      WINEPREFIX="$scratch/zip-prefix" wineserver -k >/dev/null 2>&1 || true
      rm -rf "$scratch"' EXIT
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >"$scratch/wineboot.log" 2>&1 &
prefix=$!
WINEPREFIX="$scratch/zip-prefix" wineboot -i >"$scratch/zip-wineboot.log" 2>&1 &
zip_prefix=$!

# The Linux build runs beside the Windows one.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target stylebatch stylebrowse styleundo keycodes makeboard
[ -f build-win64/CMakeCache.txt ] ||
  cmake -S . -B build-win64 -G Ninja -DBUILD_TESTING=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake >/dev/null
cmake --build build-win64 --parallel "$(nproc)"
timed "building"
wait "$prefix" || skip "wine could not make a prefix: $(tail -3 "$scratch/wineboot.log")"
# One server for every wine run below, ended by the trap: the one wineboot
# started ends when idle, so it is ended first.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
timed "waiting for the wine prefix"

wine build-win64/namesmith_tests.exe --gtest_brief=1
timed "the unit tests under wine"

STYLEBATCH=build/batch/stylebatch STYLEBROWSE=build/browse/stylebrowse \
  STYLEUNDO=build/undo/styleundo STYLEUNDO_EXE=build-win64/undo/styleundo.exe \
  STYLEBATCH_EXE=build-win64/batch/stylebatch.exe \
  STYLEBROWSE_EXE=build-win64/browse/stylebrowse.exe \
  READSCREEN_EXE=build-win64/tests/windows/readscreen.exe \
  HOLDLOCK_EXE=build-win64/tests/windows/holdlock.exe \
  HOLDOPEN_EXE=build-win64/tests/windows/holdopen.exe \
  /usr/bin/python3 tests/windows/wine_test.py
timed "the programs under wine"

STYLEBATCH=build/batch/stylebatch STYLEBROWSE=build/browse/stylebrowse \
  KEYCODES=build/tests/windows/keycodes \
  STYLEBATCH_EXE=build-win64/batch/stylebatch.exe \
  STYLEBROWSE_EXE=build-win64/browse/stylebrowse.exe \
  KEYCODES_EXE=build-win64/tests/windows/keycodes.exe \
  READSCREEN_EXE=build-win64/tests/windows/readscreen.exe \
  /usr/bin/python3 tests/windows/screens_test.py
timed "the screens under wine against Linux's"

MAKEBOARD=build/sample/makeboard STYLEBATCH_EXE=build-win64/batch/stylebatch.exe \
  NODE_EXE=build-win64/tests/windows/node.exe \
  /usr/bin/python3 tests/windows/traffic_test.py
timed "the Windows stylebatch beside board traffic"

# The release's zip: both programs, their help, the read-me and the
# licence, tried in the prefix no other step has used.
zip=$(scripts/package.sh --windows)
wait "$zip_prefix" || skip "wine could not make a prefix: $(tail -3 "$scratch/zip-wineboot.log")"
ZIP=$PWD/$zip MAKEBOARD=$PWD/build/sample/makeboard WINEPREFIX="$scratch/zip-prefix" \
  /usr/bin/python3 tests/windows/zip_test.py
timed "the zip ($zip), unpacked and its read-me's commands run"
