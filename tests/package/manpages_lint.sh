#!/usr/bin/env bash
# Both manual pages pass mandoc's and groff's checks without a message.
# Exits 77 (skipped) when neither checker is installed.
set -uo pipefail
pages=("$@")
ran=0 failed=0
for page in "${pages[@]}"; do
  if command -v mandoc >/dev/null; then
    ran=1
    out=$(mandoc -Tlint "$page" 2>&1) || true
    [ -z "$out" ] || { echo "$out"; failed=1; }
  fi
  if command -v groff >/dev/null; then
    ran=1
    out=$(groff -ww -man -z "$page" 2>&1) || true
    [ -z "$out" ] || { echo "$page: $out"; failed=1; }
  fi
done
[ "$ran" = 1 ] || { echo "skipped: neither mandoc nor groff is installed"; exit 77; }
exit "$failed"
