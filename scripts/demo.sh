#!/usr/bin/env bash
# Builds the programs and runs stylebatch on a fresh copy of the sample
# board in a scratch directory; the shipped sample is never touched.
#   scripts/demo.sh [options for stylebatch]     default: /1 /N /L /H
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target stylebatch makeboard >/dev/null
board=$(mktemp -d "${TMPDIR:-/tmp}/namesmith-board.XXXXXX")
cp sample/USERS.BBS "$board/"
[ $# -gt 0 ] || set -- /1 /N /L /H
status=0
bin="$PWD/build/batch/stylebatch"
(cd "$board" && "$bin" "$@") || status=$?
echo "stylebatch ended with exit code $status; the restyled board is in $board"
