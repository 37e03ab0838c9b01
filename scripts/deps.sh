#!/usr/bin/env bash
# Installs the Debian packages named as arguments, where they are missing;
# without arguments, what building and testing need: a C++20 compiler, CMake
# with Ninja, GoogleTest, and Python's pyte terminal emulator for the
# end-to-end tests, and dpkg-dev and mandoc for the package and the manual
# pages. It names what is missing before it installs anything, and on a
# terminal asks first; without a terminal (CI) it goes ahead. Needs root (or
# sudo) only when something is missing.
set -euo pipefail

packages=("$@")
((${#packages[@]})) || packages=(cmake ninja-build g++ libgtest-dev libgmock-dev python3 python3-pyte util-linux dpkg-dev mandoc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "These Debian packages are missing and will be installed with apt-get: ${missing[*]}"
if [ -t 0 ]; then
  read -r -p "Install them now? [y/N] " answer
  case "$answer" in
    y | Y | yes | YES) ;;
    *) echo "Nothing installed."; exit 1 ;;
  esac
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq </dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
