#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite (clang), then the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer and the
# fuzz targets (scripts/fuzz.sh), both from one clang tree, then the tests
# that run threads or processes (label "threads") under ThreadSanitizer
# (gcc). Each stage's time is printed as it ends and again in a table at the
# end, with the total; the script stops at the first stage that fails and
# exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
# Most plain and ThreadSanitizer tests wait on sockets, threads and timers for
# much of their time: twice as many run at once as there are cores. The
# AddressSanitizer pass keeps its cores busy and runs one per core.
TEST_JOBS=$((JOBS * 2))
# The compilers and the linker take their memory through malloc in large
# pieces: on huge pages (where the system gives them on request) they fault
# in a fraction of the pages, which is a good part of a build's time on a
# virtual machine. Only the builds run so; the tests run as they always do.
BUILD_ENV=(env GLIBC_TUNABLES=glibc.malloc.hugetlb=1)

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

# configure and configure_plain_tree: the plain tree build/ is configured
# as scripts/run.sh configures it, so the two share its objects.
. scripts/plain_tree.sh

stage "packages" bash scripts/deps.sh

# build/ is also the tree of scripts/run.sh and scripts/monitors.sh: one
# of them builds there at a time.
lock_plain_tree
stage "plain: configure" configure_plain_tree
stage "plain: build" "${BUILD_ENV[@]}" cmake --build build -j "$JOBS"
unlock_plain_tree
stage "plain: tests" ctest --test-dir build --output-on-failure -j "$TEST_JOBS"

# Only the programs of each sanitizer pass are built in its tree. The unit
# tests and the fuzz targets share one AddressSanitizer tree (clang, with the
# fuzzer's coverage), so its libraries are built once for both.
stage "asan: configure" configure build-asan clang clang++ -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
  -DCORVANE_TSAN=OFF -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF
stage "asan: build" "${BUILD_ENV[@]}" cmake --build build-asan -j "$JOBS" --target corvane_unit_tests corvane_fuzz_targets
stage "asan: tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L unit
stage "fuzz: run" env FUZZ_TREE=build-asan bash scripts/fuzz.sh run

# ThreadSanitizer with gcc: clang's does not see the timed locks of libstdc++'s
# timed mutexes (pthread_mutex_clocklock) and reports their unlocks.
stage "tsan: configure" configure build-tsan gcc g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=OFF \
  -DCORVANE_TSAN=ON -DCORVANE_FUZZ=OFF -DCORVANE_BENCH=OFF
stage "tsan: build" "${BUILD_ENV[@]}" cmake --build build-tsan -j "$JOBS" --target corvane_thread_tests
stage "tsan: tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$TEST_JOBS" -L threads
