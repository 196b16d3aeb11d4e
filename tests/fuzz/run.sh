#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, ASan + UBSan) in their own build folder and runs
# each for SECONDS, starting from its seed corpus in tests/fuzz/seeds/<target>/.
#   tests/fuzz/run.sh SECONDS [TARGET...]      (all targets by default)
# Targets are the names of tests/fuzz/fuzz_<target>.cpp; a tests/fuzz/<target>.dict is used
# as the target's dictionary. FUZZ_JOBS (default 1) targets run at once; FUZZ_BUILD changes
# the build folder (default build/fuzz). The working corpus, the log and any crash-* inputs
# of a target go to <build>/work/<target>/; rerun a crash with
#   <build>/fuzz/fuzz_<target> <crash file>
# The last line is "N targets, M crashes"; the exit status is non-zero when anything crashed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${FUZZ_BUILD:-$root/build/fuzz}"
jobs="${FUZZ_JOBS:-1}"

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$here"/fuzz_*.cpp; do
    n="$(basename "$f" .cpp)"
    targets+=("${n#fuzz_}")
  done
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENTRIK_BUILD_FUZZERS=ON -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_SANDBOX=OFF >/dev/null
cmake --build "$build" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

# One target: its summary goes to <work>/summary.txt, its number of crashes to <work>/crashes.
run_target() {
  local t="$1" work="$build/work/$1" status=0 found
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  [ -d "$here/seeds/$t" ] && cp -r "$here/seeds/$t/." "$work/corpus/"
  local args=(-max_total_time="$seconds" -max_len=8192 -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [ -f "$here/$t.dict" ] && args+=(-dict="$here/$t.dict")
  # The target's temporary files stay inside its working folder.
  (cd "$work" && TMPDIR="$work/tmp" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/fuzz_$t" "${args[@]}" "$work/corpus" >"$work/log.txt" 2>&1) || status=$?
  {
    echo "== $t: $seconds s"
    grep -E '^(stat::|#[0-9]+[[:space:]]+DONE)' "$work/log.txt" | sed "s/^/  /" || true
    found=$(find "$work/artifacts" -maxdepth 1 -type f \
      \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    # A run that failed without leaving an input counts as well.
    if [ "$found" -eq 0 ] && [ "$status" -ne 0 ]; then
      echo "  ended with status $status (log: $work/log.txt)"
      found=1
    elif [ "$found" -gt 0 ]; then
      echo "  $found crash input(s) in $work/artifacts (log: $work/log.txt)"
    fi
  } >"$work/summary.txt"
  echo "$found" >"$work/crashes"
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait

crashes=0
for t in "${targets[@]}"; do
  cat "$build/work/$t/summary.txt"
  crashes=$((crashes + $(cat "$build/work/$t/crashes")))
done
echo "${#targets[@]} targets, $crashes crashes"
[ "$crashes" -eq 0 ]
