#!/usr/bin/env bash
# The Debian package as a user gets it: built twice by scripts/package.sh
# (the two must be byte-identical; the second build runs while the first
# package is tried), checked by lintian when it is installed (no error, no
# warning), installed with dpkg -i into a throwaway root, the three programs
# run from PATH, their manual pages found and shown by man, and removed
# again.
# Nothing is installed on the machine itself: its dpkg -l is the same
# afterwards.
#   package_test.sh WORKDIR
# Exits 77 (skipped) without dpkg or man.
set -euo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }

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
  # lintian warns that it runs as root; only tags count. Its scratch files
  # go to WORKDIR: it leaves some behind.
  mkdir -p "$work/tmp"
  tags=$(TMPDIR="$work/tmp" lintian --fail-on none "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || { echo "lintian:"; echo "$tags"; exit 1; }
else
  echo "lintian not installed: not run"
fi

# The package is installed into a root of its own under WORKDIR, with a
# dpkg database of its own there: the machine's packages, files and dpkg
# database stay as they were (checked at the end with dpkg -l). The root
# holds nothing but this package, so its dependencies are checked against
# the machine's packages instead.
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
: >"$admin/available"
scratch_dpkg() {
  dpkg --instdir="$root" --admindir="$admin" --force-not-root "$@" \
    </dev/null >>"$work/dpkg.log" 2>&1 || { echo "dpkg $*:"; cat "$work/dpkg.log"; return 1; }
}
listed_before=$(dpkg -l 2>/dev/null)
trap 'stop_second_build; rm -rf "$root"' EXIT

fail() { echo "$*"; exit 1; }
IFS=',' read -r -a depends <<<"$(dpkg-deb -f "$deb" Depends)"
for dependency in "${depends[@]}"; do
  read -r name relation version <<<"$(tr -d '()' <<<"$dependency")"
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) ||
    fail "the package depends on $name, which is not installed here"
  if [ -n "${relation:-}" ] && ! dpkg --compare-versions "$have" "$relation" "$version"; then
    fail "the package depends on $name $relation $version; here it is $have"
  fi
done
scratch_dpkg --force-depends -i "$deb"
export PATH="$root/usr/bin:$PATH"
version=$(dpkg-deb -f "$deb" Version)
for program in stylebatch stylebrowse styleundo; do
  [ "$(command -v "$program")" = "$root/usr/bin/$program" ] || fail "$program is not on PATH"
  out=$(cd "$work" && "$program" --version </dev/null)
  [ "$out" = "$program $version" ] || fail "$program --version: $out"
  # The usage screen as a transcript, through the closing screen (styleundo
  # has none: its usage is text).
  if [ "$program" != styleundo ]; then
    set +e
    (cd "$work" && printf x | "$program" '/?' >"$work/$program.out" 2>&1)
    code=$?
    set -e
    [ "$code" = 251 ] || fail "$program /? ended with $code"
  fi
  # man finds the pages from PATH, as for any prefix. Bold and underline
  # come as overstrikes; they are taken out.
  [ "$(man -w "$program" 2>&1)" = "$root/usr/share/man/man1/$program.1.gz" ] ||
    fail "man -w $program: $(man -w "$program" 2>&1)"
  page=$(MANWIDTH=80 man -P cat "$program" 2>&1 </dev/null | sed 's/.\x08//g')
  grep -q "^NAME" <<<"$page" || fail "man $program: $page"
  grep -q "$program" <<<"$page" || fail "man $program names no $program"
done
# The installed documents send the reader only to installed files: every
# document they name (the pages as man shows them) is in the documentation
# folder, and none names a file of the checkout.
docs="$root/usr/share/doc/namesmith"
texts=$(for page in "$root"/usr/share/man/man1/*.1.gz; do
          MANWIDTH=80 man -P cat -l "$page" 2>/dev/null | sed 's/.\x08//g'
        done
        zcat -f "$docs"/*)
for name in $(grep -oE '[A-Za-z0-9_.-]+\.(md|txt)\b' <<<"$texts" | sort -u); do
  [ -f "$docs/$name" ] || fail "the installed documents name $name, which is not installed"
done
checkout=$(grep -E '(^|[^/A-Za-z])(scripts|doc|tests|platform|build)/' <<<"$texts" || true)
[ -z "$checkout" ] || fail "the installed documents name files of the checkout: $checkout"
# cmake --install puts the programs in place as the package has them,
# stripped, and with the same files beside them.
cmake --install "$work/first" --prefix "$work/installed" >/dev/null
for program in stylebatch stylebrowse styleundo; do
  ! readelf -S "$work/installed/bin/$program" | grep -q '\.debug_' ||
    fail "cmake --install put $program in place with its debugging information"
done
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||; s|\.gz$||' | sort)
installed=$(cd "$work/installed" && find . -type f | sed 's|^\./||; s|\.gz$||' | sort)
[ "$packaged" = "$installed" ] ||
  fail "cmake --install and the package differ: $(diff <(echo "$packaged") <(echo "$installed"))"
# A real pass: stylebatch upcases the Names of a board from PATH, keeping
# an undo record, and styleundo puts them back.
board="$work/board"
mkdir -p "$board" "$work/undo"
"$MAKEBOARD" "$board" >/dev/null
cp "$board/USERS.BBS" "$work/USERS.BBS.before"
set +e
(cd "$board" && NAMESMITH_UNDO="$work/undo" stylebatch /4 /N </dev/null >/dev/null 2>&1)
code=$?
set -e
[ "$code" = 251 ] || fail "stylebatch /4 /N ended with $code"
! cmp -s "$board/USERS.BBS" "$work/USERS.BBS.before" || fail "stylebatch /4 /N changed nothing"
set +e
styleundo "$work"/undo/*.undo </dev/null >/dev/null 2>&1
code=$?
set -e
[ "$code" = 251 ] || fail "styleundo ended with $code"
cmp -s "$board/USERS.BBS" "$work/USERS.BBS.before" || fail "styleundo did not put the Names back"

scratch_dpkg -P namesmith
for program in stylebatch stylebrowse styleundo; do
  [ ! -e "$root/usr/bin/$program" ] || fail "$root/usr/bin/$program is still there"
done
listed_after=$(dpkg -l 2>/dev/null)
[ "$listed_after" = "$listed_before" ] ||
  fail "the machine's packages changed: $(diff <(echo "$listed_before") <(echo "$listed_after"))"
wait "$second_build" || fail "the second package build failed: $(cat "$work/second.log")"
cmp "$deb" "$(cat "$work/second.deb-path")" || fail "two builds gave different packages"
echo "package $(basename "$deb"): built twice alike, installed into $root, run, removed"
