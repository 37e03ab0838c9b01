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

# Nothing below the programs throws (doc/architecture.md, House rules): no
# iostream and no throw in the product's sources; the tests may.
product=$(printf '%s\n' "${sources[@]}" | grep -Ev '(_test\.cc|test_support\.h)$|^(tests|fuzz|bench)/')
if grep -nE '#include <(fstream|sstream|iostream|istream|ostream)>|\bthrow\b' $product |
   grep -vE '^[^:]+:[0-9]+: *//'; then
  echo "lint: an iostream or a throw in the product's sources (above)"
  exit 1
fi

# clang-tidy reads the compile commands of a configured build.
cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
windows_files='(_win32|_win32_test)\.cc$|/win32\.cc$|^tests/windows/'
printf '%s\n' "${sources[@]}" | grep '\.cc$' | grep -v '^fuzz/' | grep -Ev "$windows_files" |
  xargs -P "$(nproc)" -n 4 clang-tidy-14 -p build-lint --quiet 2>/dev/null

# The Windows files, against a Windows build's compile commands: clang for
# the mingw-w64 target, with the C++ library headers of mingw-w64's g++ (its
# own intrinsics headers are GCC's, which clang's replace).
windows_cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
if [ -n "$windows_cxx" ]; then
  toolchain=()
  [ -f build-lint-win64/CMakeCache.txt ] ||
    toolchain=(--toolchain cmake/toolchains/x86_64-w64-mingw32.cmake -G Ninja)
  cmake -S . -B build-lint-win64 -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON "${toolchain[@]}" >/dev/null
  tidy_args=(--extra-arg=--target=x86_64-w64-mingw32)
  while read -r dir; do
    tidy_args+=("--extra-arg=-isystem$dir")
  done < <(echo | "$windows_cxx" -E -x c++ - -v 2>&1 | sed -n '/#include <...> search/,/End of search/p' |
           sed -n 's|^ \(/.*/include/c++.*\)$|\1|p')
  printf '%s\n' "${sources[@]}" | grep '\.cc$' | grep -E "$windows_files" |
    xargs -P "$(nproc)" -n 2 clang-tidy-14 -p build-lint-win64 --quiet "${tidy_args[@]}" 2>/dev/null
else
  echo "lint: skipped the Windows files: no x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64)"
fi
echo "lint: clean"
