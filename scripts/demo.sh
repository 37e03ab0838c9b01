#!/usr/bin/env bash
# Builds the programs, makes a fresh sample board (USERS.BBS and a CONFIG.RA
# that names it) in a scratch directory and runs a program on it there. The
# shipped sample is never touched.
#   scripts/demo.sh                          stylebrowse /N /L /H /C, RA set to the board
#   scripts/demo.sh stylebrowse [options]
#   scripts/demo.sh stylebatch [options]     default options: /1 /N /L /H
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# An existing build directory keeps its generator and options; a new one is
# set up for Ninja.
generator=()
[ -f build/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" >/dev/null
cmake --build build --parallel "$(nproc)" --target stylebatch stylebrowse makeboard >/dev/null

program=stylebrowse
if [ $# -gt 0 ] && { [ "$1" = stylebrowse ] || [ "$1" = stylebatch ]; }; then
  program=$1
  shift
fi
if [ $# -eq 0 ]; then
  if [ "$program" = stylebrowse ]; then set -- /N /L /H /C; else set -- /1 /N /L /H; fi
fi
[ "$program" = stylebatch ] && bin="$PWD/build/batch/stylebatch"
[ "$program" = stylebrowse ] && bin="$PWD/build/browse/stylebrowse"

board=$(mktemp -d "${TMPDIR:-/tmp}/namesmith-board.XXXXXX")
build/sample/makeboard "$board" --config
status=0
(cd "$board" && RA="$board" "$bin" "$@") || status=$?
echo "$program ended with exit code $status; the board is in $board"
