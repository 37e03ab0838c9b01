#!/usr/bin/env bash
# Builds the programs, makes a fresh sample board (USERS.BBS and a CONFIG.RA
# that names it) in a scratch directory and runs a program on it there. The
# shipped sample is never touched, and the scratch board is removed at the
# end unless --keep is given.
#   scripts/demo.sh [--keep]                         stylebrowse /N /L /H: lists, changes nothing
#   scripts/demo.sh [--keep] stylebrowse [options]   e.g. /N /L /H /C, which rewrites the board
#   scripts/demo.sh [--keep] stylebatch [options]    default options: /1 /N /L /H
# After the run the fields that changed are shown before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
# With STYLEBROWSE, STYLEBATCH and MAKEBOARD all naming programs (as the
# tests do), those are run and nothing is installed or built.
if [ -n "${STYLEBROWSE:-}" ] && [ -n "${STYLEBATCH:-}" ] && [ -n "${MAKEBOARD:-}" ]; then
  stylebrowse=$STYLEBROWSE stylebatch=$STYLEBATCH makeboard=$MAKEBOARD
else
  scripts/deps.sh
  # An existing build directory keeps its generator and options; a new one
  # is set up for Ninja.
  generator=()
  [ -f build/CMakeCache.txt ] || generator=(-G Ninja)
  cmake -S . -B build "${generator[@]}" >/dev/null
  cmake --build build --parallel "$(nproc)" --target stylebatch stylebrowse makeboard >/dev/null
  stylebrowse=$PWD/build/browse/stylebrowse stylebatch=$PWD/build/batch/stylebatch
  makeboard=$PWD/build/sample/makeboard
fi

program=stylebrowse
if [ $# -gt 0 ] && { [ "$1" = stylebrowse ] || [ "$1" = stylebatch ]; }; then
  program=$1
  shift
fi
if [ $# -eq 0 ]; then
  if [ "$program" = stylebrowse ]; then set -- /N /L /H; else set -- /1 /N /L /H; fi
fi
bin=$stylebrowse
[ "$program" = stylebatch ] && bin=$stylebatch

board=$(mktemp -d "${TMPDIR:-/tmp}/namesmith-board.XXXXXX")
finish() {
  if [ "$keep" = 1 ]; then
    echo "The demo board is kept in $board."
  else
    rm -rf "$board"
    echo "The demo board was removed (scripts/demo.sh --keep keeps it)."
  fi
}
trap finish EXIT
"$makeboard" "$board" --config >/dev/null
cp "$board/USERS.BBS" "$board/USERS.BBS.before"

rewrites=0
if [ "$program" = stylebatch ]; then
  rewrites=1
else
  for option in "$@"; do
    [ "${option^^}" = /C ] && rewrites=1
  done
fi
if [ "$rewrites" = 1 ]; then
  intro="$program $* rewrites a copy of the sample board in $board."
else
  intro="$program $* lists a copy of the sample board: 7 shows the stored texts, 1-6 a style, Enter the next page, Esc leaves; nothing is changed (scripts/demo.sh stylebrowse /N /L /H /C is the run that rewrites, on the demo's own copy)."
fi
echo "$intro"
if [ -t 0 ] && [ -t 1 ]; then
  read -r -p "Press Enter to start. " _
fi

status=0
(cd "$board" && RA="$board" "$bin" "$@") || status=$?
echo
echo "$program ended with exit code $status."
python3 scripts/showchanges.py "$board/USERS.BBS.before" "$board/USERS.BBS"
