#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite, then the unit tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$JOBS")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF
cmake --build build-asan -j "$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$JOBS" -L unit)

# The tests that run threads, again under ThreadSanitizer (only their targets are built).
TSAN_TARGETS=(runtime_task_tests platform_priority_tests)
TSAN_TESTS='^(TaskThread|TaskControl|TaskControlFunctions|Priority)\.'
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_BENCH=OFF
cmake --build build-tsan -j "$JOBS" --target "${TSAN_TARGETS[@]}"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" -R "$TSAN_TESTS")

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
