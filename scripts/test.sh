#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite, then the unit tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests
# that run threads or processes (label "threads") under ThreadSanitizer, then
# the fuzz targets (scripts/fuzz.sh). Each stage's time is printed as it ends
# and again in a table at the end, with the total; the script stops at the
# first stage that fails and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
TEST_JOBS=$JOBS
# Built as the test command's trees: see CORVANE_TEST_COMMAND in CMakeLists.txt.
COMMON=(-DCORVANE_TEST_COMMAND=ON)

STAGES=()
START=$SECONDS
summary() {
  local rc=$?
  echo
  echo "Stage times:"
  local line
  for line in "${STAGES[@]}"; do
    echo "  $line"
  done
  local total=$((SECONDS - START))
  printf '  %-26s %3dm%02ds\n' "total" $((total / 60)) $((total % 60))
  [ "$rc" -eq 0 ] || echo "FAILED (exit $rc)"
}
trap summary EXIT

# stage NAME COMMAND... : runs one command as a stage and records its time.
stage() {
  local name=$1
  shift
  echo "=== $name"
  local t0=$SECONDS rc=0
  "$@" || rc=$?
  local dt=$((SECONDS - t0))
  local line
  line=$(printf '%-26s %3dm%02ds' "$name" $((dt / 60)) $((dt % 60)))
  [ "$rc" -eq 0 ] || line="$line  FAILED (exit $rc)"
  STAGES+=("$line")
  echo "=== $line"
  return "$rc"
}

stage "packages" bash scripts/deps.sh

stage "plain: configure" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMMON[@]}"
stage "plain: build" cmake --build build -j "$JOBS"
stage "plain: tests" ctest --test-dir build --output-on-failure -j "$TEST_JOBS"

# Only the test programs of each sanitizer pass are built in its tree.
stage "asan: configure" cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF \
  "${COMMON[@]}"
stage "asan: build" cmake --build build-asan -j "$JOBS" --target corvane_unit_tests
stage "asan: tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$TEST_JOBS" -L unit

stage "tsan: configure" cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON -DCORVANE_BENCH=OFF \
  "${COMMON[@]}"
stage "tsan: build" cmake --build build-tsan -j "$JOBS" --target corvane_thread_tests
stage "tsan: tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$TEST_JOBS" -L threads

if [ -x scripts/fuzz.sh ]; then
  stage "fuzz: build" bash scripts/fuzz.sh build
  stage "fuzz: run" bash scripts/fuzz.sh run
fi
