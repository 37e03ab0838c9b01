#!/usr/bin/env bash
# Both manual pages pass mandoc's and groff's checks without a message, as
# the Linux pages and as the help of the Windows build (the register WI set
# to 1, as doc/CMakeLists.txt makes it), and that help says nothing that
# holds for Linux only. Exits 77 (skipped) when neither checker is
# installed.
set -uo pipefail
pages=("$@")
ran=0 failed=0
# Words of the Linux pages that have no place in the Windows help: its
# paths, signals, job control, the Unix shell, the terminal and the
# documents of the Linux package.
linux_only='/srv|/usr|/proc|/dev/|fcntl|lockf|flock|lease|SIG[A-Z]|ulimit|NAMESMITH_DRIVE|TERM\b|terminal|suspend|\bfg\b|\$\?|systemd|&&|\.md\b|[a-z]\([0-9]\)'
for page in "${pages[@]}"; do
  if command -v mandoc >/dev/null; then
    ran=1
    out=$(mandoc -Tlint "$page" 2>&1) || true
    [ -z "$out" ] || { echo "$out"; failed=1; }
    out=$({ echo '.nr WI 1'; cat "$page"; } | mandoc -Tlint 2>&1) || true
    [ -z "$out" ] || { echo "$page (Windows): $out"; failed=1; }
    help=$({ echo '.nr WI 1'; cat "$page"; } | mandoc -Tascii | col -bx | sed '1d;$d')
    found=$(grep -nE "$linux_only" <<<"$help" || true)
    [ -z "$found" ] || { echo "$page: the Windows help holds what is Linux's only:"; echo "$found"; failed=1; }
  fi
  if command -v groff >/dev/null; then
    ran=1
    for register in 0 1; do
      out=$(groff -ww -man -z -rWI="$register" "$page" 2>&1) || true
      [ -z "$out" ] || { echo "$page (WI=$register): $out"; failed=1; }
    done
  fi
done
[ "$ran" = 1 ] || { echo "skipped: neither mandoc nor groff is installed"; exit 77; }
exit "$failed"
