#!/usr/bin/env bash
# The Debian packages for the boards' machines: amd64 (this machine's own
# build) and i386, armhf and arm64 cross-built, all by scripts/package.sh
# and the same CPack rules. Each is built twice in two directories and the
# two must be byte for byte the same; each must be lintian-clean (no error,
# no warning), name its processor and hold programs for it. The armhf
# package's programs then run the end-to-end tests under qemu-arm as an
# ARM1176, the processor of the Raspberry Pi 1 and Zero
# (tests/package/arm1176_test.sh).
#   scripts/ci/packages.sh [ARCH...]     (default: amd64 i386 armhf arm64)
# Works in build-packages/ and leaves the packages there.
set -euo pipefail
cd "$(dirname "$0")/../.."
arches=("$@")
((${#arches[@]})) || arches=(amd64 i386 armhf arm64)
native=$(dpkg --print-architecture)
declare -A triplet=([i386]=i686-linux-gnu [armhf]=arm-linux-gnueabi
                    [arm64]=aarch64-linux-gnu [s390x]=s390x-linux-gnu)
declare -A machine=([amd64]="X86-64" [i386]="Intel 80386" [armhf]="ARM"
                    [arm64]="AArch64" [s390x]="IBM S/390")
compilers=()
for arch in "${arches[@]}"; do
  [ "$arch" = "$native" ] || compilers+=("g++-${triplet[$arch]}")
done
scripts/deps.sh
scripts/deps.sh lintian binutils qemu-user "${compilers[@]}"
# The boards of the ARM1176 run are written by this machine's makeboard.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build build --target makeboard >/dev/null

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y doc/changelog)
export SOURCE_DATE_EPOCH
work=build-packages
mkdir -p "$work"
failed=0
for arch in "${arches[@]}"; do
  at=$SECONDS
  first=$(scripts/package.sh "$work/$arch-first" "$arch")
  second=$(scripts/package.sh "$work/$arch-second" "$arch")
  problems=()
  cmp -s "$first" "$second" || problems+=("two builds differ")
  [ "$(dpkg-deb -f "$first" Architecture)" = "$arch" ] || problems+=("wrong Architecture field")
  contents=$(mktemp -d)
  dpkg-deb -x "$first" "$contents"
  for program in stylebatch stylebrowse styleundo; do
    readelf -h "$contents/usr/bin/$program" | grep -q "Machine:.*${machine[$arch]}" ||
      problems+=("$program is not for $arch")
  done
  rm -rf "$contents"
  # lintian warns that it runs as root; only tags count. Its scratch files,
  # some of which it leaves behind, go to the work folder.
  mkdir -p "$work/tmp"
  tags=$(TMPDIR="$PWD/$work/tmp" lintian --fail-on none "$first" 2>/dev/null | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || problems+=("lintian: $tags")
  if [ "$arch" = armhf ]; then
    armv6=0
    MAKEBOARD=$PWD/build/sample/makeboard tests/package/arm1176_test.sh "$first" "$work/arm1176" ||
      armv6=$?
    case $armv6 in
      0) ;;
      77) echo "package armhf: not run on an ARM1176 (the line above says why)" ;;
      *) problems+=("does not run on an ARM1176 (ARMv6)") ;;
    esac
  fi
  cp "$first" "$work/"
  if ((${#problems[@]})); then
    failed=1
    echo "package $arch: $(IFS=";"; echo "${problems[*]}")"
  else
    echo "package $arch: $(basename "$first"), reproducible, lintian-clean," \
         "Depends: $(dpkg-deb -f "$first" Depends | grep . || echo none) ($((SECONDS - at)) s)"
  fi
done
exit $failed
