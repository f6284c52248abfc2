#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (target corvane_fuzz_targets) and
# runs each one briefly (FUZZ_SECONDS, default 20) from a seed corpus made by
# the code builder, as many side by side as there are cores (FUZZ_JOBS).
# The tree is FUZZ_TREE (default build-fuzz); scripts/test.sh runs the targets
# it built in its AddressSanitizer tree. New corpus entries stay in
# <tree>/corpus/<target>, each target's output in <tree>/logs/<target>.log
# (shown when the target fails).
# `fuzz.sh build` only builds, `fuzz.sh run` only runs; without an argument
# it does both. It exits non-zero when any target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}
JOBS=${FUZZ_JOBS:-$(nproc)}
WHAT=${1:-all}
TREE=${FUZZ_TREE:-build-fuzz}

targets=()
for f in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$f" .cpp)")
done

if [ "$WHAT" = all ] || [ "$WHAT" = build ]; then
  CC=clang CXX=clang++ cmake -S . -B "$TREE" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF -DCORVANE_TEST_COMMAND=ON >/dev/null
  cmake --build "$TREE" -j "$(nproc)" --target corvane_fuzz_targets
fi
[ "$WHAT" = all ] || [ "$WHAT" = run ] || exit 0

# fuzz_one TARGET : seeds its corpus and fuzzes it; output to its log.
fuzz_one() {
  local t=$1
  local corpus=$TREE/corpus/$t log=$TREE/logs/$t.log
  mkdir -p "$corpus"
  local gen=$TREE/fuzz/${t%_fuzz}_seeds
  {
    [ ! -x "$gen" ] || "$gen" "$corpus"
    # Standard output is closed: the kernel trace prints a line per refused image.
    # Inputs that once hung or crashed the target (fuzz/regressions/<target>)
    # are run first, as seeds.
    local regressions=()
    [ ! -d "fuzz/regressions/$t" ] || regressions=("fuzz/regressions/$t")
    "$TREE/fuzz/$t" "$corpus" "${regressions[@]}" -max_total_time="$SECONDS_PER_TARGET" -close_fd_mask=1 \
      -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1
  } >"$log" 2>&1
}

mkdir -p "$TREE/logs"
declare -A running=()
failed=()
# reap : waits for one running target and records how it ended.
reap() {
  local pid rc=0
  wait -n -p pid || rc=$?
  local t=${running[$pid]}
  unset "running[$pid]"
  if [ "$rc" -eq 0 ]; then
    echo "fuzzed $t for ${SECONDS_PER_TARGET}s: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$TREE/logs/$t.log" | grep -o '[0-9]*$') runs"
  else
    echo "FAILED: $t (exit $rc)"
    cat "$TREE/logs/$t.log"
    failed+=("$t")
  fi
}
for t in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$JOBS" ]; do
    reap
  done
  fuzz_one "$t" &
  running[$!]=$t
done
while [ "${#running[@]}" -gt 0 ]; do
  reap
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
echo "all ${#targets[@]} fuzz targets passed"
