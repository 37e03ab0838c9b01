#!/usr/bin/env bash
# The Debian package as a user gets it: built twice by scripts/package.sh
# (the two must be byte-identical; the second build runs while the first
# package is tried), checked by lintian when it is installed (no error, no
# warning), installed with dpkg -i, both programs run from PATH, both manual
# pages shown by man, and removed again.
#   package_test.sh WORKDIR
# Exits 77 (skipped) when it cannot install a package here: not root, no
# dpkg, or a namesmith package or its files already on the machine, which
# it must leave as they are.
set -euo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps man; do
  command -v "$tool" >/dev/null || skip "no $tool"
done

rm -rf "$work"
mkdir -p "$work"
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
deb=$("$source_dir/scripts/package.sh" "$work/first" 2>"$work/first.log") ||
  { echo "the package build failed:"; cat "$work/first.log"; exit 1; }
# The second build, which must give the same bytes, runs while the first
# package is checked, installed and tried.
"$source_dir/scripts/package.sh" "$work/second" >"$work/second.deb-path" 2>"$work/second.log" &
second_build=$!
stop_second_build() { kill "$second_build" 2>/dev/null || true; }
trap stop_second_build EXIT

if command -v lintian >/dev/null; then
  # lintian warns that it runs as root; only tags count.
  tags=$(lintian --fail-on none "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || { echo "lintian:"; echo "$tags"; exit 1; }
else
  echo "lintian not installed: not run"
fi

# One test at a time on this machine installs the package: runs from other
# checkouts wait here. The lock is taken on dpkg's own directory, so that
# nothing is left behind (dpkg's locks are of another kind and not hindered).
exec 9</var/lib/dpkg
flock -w 300 9 || { echo "another package test holds the lock"; exit 1; }

# dpkg, waiting while another program (apt) holds dpkg's lock.
dpkg_waiting() {
  local tries=0 out
  until out=$(dpkg "$@" 2>&1 </dev/null); do
    if ! grep -q "lock" <<<"$out" || [ $((tries += 1)) -gt 60 ]; then
      echo "dpkg $*: $out"
      return 1
    fi
    sleep 2
  done
}

if dpkg-query -W -f='${Status}' namesmith 2>/dev/null | grep -q installed; then
  skip "a namesmith package is installed already"
fi
for f in /usr/bin/stylebatch /usr/bin/stylebrowse \
         /usr/share/man/man1/stylebatch.1.gz /usr/share/man/man1/stylebrowse.1.gz; do
  [ ! -e "$f" ] || skip "$f exists already"
done

# The installation and the removal each set off man-db's trigger, which
# brings its index of the manual pages up to date (the slowest step of
# both); it runs once, after the removal. man finds the pages without it.
installed=0
triggered=0
remove() {
  if [ "$installed" = 1 ]; then
    dpkg_waiting -P --no-triggers namesmith || echo "could not remove the package"
  fi
  if [ "$triggered" = 1 ]; then
    dpkg_waiting --triggers-only -a || echo "could not run the pending triggers"
    triggered=0
  fi
}
trap 'remove; stop_second_build' EXIT

installed=1
triggered=1
dpkg_waiting -i --no-triggers "$deb"

fail() { echo "$*"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
for program in stylebatch stylebrowse; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not on PATH"
  out=$(cd "$work" && "$program" --version </dev/null)
  [ "$out" = "$program $version" ] || fail "$program --version: $out"
  # The usage screen as a transcript, through the closing screen.
  set +e
  (cd "$work" && printf x | "$program" /? >"$work/$program.out" 2>&1)
  code=$?
  set -e
  [ "$code" = 251 ] || fail "$program /? ended with $code"
  # Bold and underline come as overstrikes; they are taken out.
  page=$(MANWIDTH=80 man -P cat "$program" 2>&1 </dev/null | sed 's/.\x08//g')
  grep -q "^NAME" <<<"$page" || fail "man $program: $page"
  grep -q "$program" <<<"$page" || fail "man $program names no $program"
done
# A real pass: stylebatch upcases the Names of a board from PATH.
board="$work/board"
mkdir -p "$board"
"$MAKEBOARD" "$board" >/dev/null
cp "$board/USERS.BBS" "$work/USERS.BBS.before"
set +e
(cd "$board" && stylebatch /4 /N </dev/null >/dev/null 2>&1)
code=$?
set -e
[ "$code" = 251 ] || fail "stylebatch /4 /N ended with $code"
! cmp -s "$board/USERS.BBS" "$work/USERS.BBS.before" || fail "stylebatch /4 /N changed nothing"

remove
installed=0
dpkg-query -W -f='${Status}' namesmith 2>/dev/null | grep -q installed &&
  fail "the package is still installed"
for program in stylebatch stylebrowse; do
  [ ! -e "/usr/bin/$program" ] || fail "/usr/bin/$program is still there"
done
wait "$second_build" || fail "the second package build failed: $(cat "$work/second.log")"
cmp "$deb" "$(cat "$work/second.deb-path")" || fail "two builds gave different packages"
echo "package $(basename "$deb"): built twice alike, installed, run, removed"
