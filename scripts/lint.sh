#!/usr/bin/env bash
# Checks the C++ sources: the house style of .clang-format (nothing to
# reformat) and the clang-tidy profile of .clang-tidy (no finding). The fuzz
# targets are built by their own script with clang and are formatted but
# not tidied here. Installs clang-format and clang-tidy where missing.
#   scripts/lint.sh          check
#   scripts/lint.sh --fix    reformat the sources in place, then check
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/deps.sh clang-format-14 clang-tidy-14

mapfile -t sources < <(git ls-files '*.cc' '*.h' 2>/dev/null ||
                       find . -path ./build\* -prune -o \( -name '*.cc' -o -name '*.h' \) -print)
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${sources[@]}"
fi
clang-format-14 --dry-run -Werror "${sources[@]}"

# clang-tidy reads the compile commands of a configured build.
cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
printf '%s\n' "${sources[@]}" | grep '\.cc$' | grep -v '^fuzz/' |
  xargs -P "$(nproc)" -n 4 clang-tidy-14 -p build-lint --quiet 2>/dev/null
echo "lint: clean"
