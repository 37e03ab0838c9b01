#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in build-fuzz/ and runs each one for a
# bounded time on a scratch copy of its seed corpus (the committed corpus is
# never grown). Installs clang and libFuzzer where they are missing (root or
# sudo needed only then). Exits non-zero when a target finds a fault.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (default 20) each
#   scripts/fuzz.sh keys dospath    only those targets
# Inputs that make a target fail are kept in build-fuzz/artifacts/<target>/,
# each run's full output in build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${FUZZ_SECONDS:-20}
targets=("$@")
((${#targets[@]})) || targets=(styles record keys dospath undorecord)

scripts/deps.sh clang-14 libclang-rt-14-dev cmake ninja-build

compiler=$(command -v clang++-14 || command -v clang++)
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build build-fuzz

# The largest input each target reads: styles a 255-byte text; record the
# record, a choice byte, a layout and a 255-byte value; undorecord a record
# of a few runs.
max_len() {
  case "$1" in
    styles) echo 255 ;;
    record) echo 1275 ;;
    undorecord) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/logs
passed=0
failed=0
for target in "${targets[@]}"; do
  binary=build-fuzz/${target}_fuzz
  if [ ! -x "$binary" ] || [ ! -d "fuzz/corpus/$target" ]; then
    echo "fuzz $target: no such target" >&2
    failed=$((failed + 1))
    continue
  fi
  corpus=$scratch/$target/corpus
  artifacts=$root/build-fuzz/artifacts/$target
  log=$root/build-fuzz/logs/$target.log
  mkdir -p "$corpus" "$scratch/$target/tmp"
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  cp "fuzz/corpus/$target/"* "$corpus/"
  seeds=$(find "$corpus" -type f | wc -l)

  status=0
  TMPDIR=$scratch/$target/tmp "$root/$binary" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" </dev/null >"$log" 2>&1 || status=$?

  # Figures from libFuzzer's closing lines.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(find "$corpus" -type f | wc -l)
  figures="${runs:-?} runs, ${rate:-?} exec/s, cov ${cov:-?} edges, ft ${ft:-?}, corpus $seeds -> $units"

  found=$(find "$artifacts" -type f -print -quit)
  if [ "$status" -eq 0 ] && [ -z "$found" ]; then
    echo "fuzz $target: ok, ${seconds}s, $figures"
    passed=$((passed + 1))
  else
    echo "fuzz $target: FAILED (exit $status), $figures"
    echo "  input kept in ${found:-$artifacts}, log in $log"
    tail -n 40 "$log" | sed 's/^/  | /'
    failed=$((failed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
