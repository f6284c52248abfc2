#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one
# briefly (FUZZ_SECONDS, default 20) from a seed corpus made by the code
# builder. New corpus entries stay in build-fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}
JOBS=${FUZZ_JOBS:-4}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF >/dev/null
targets=()
for f in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$f" .cpp)")
done
seeds=()
for f in fuzz/*_seeds.cpp; do
  [ -e "$f" ] && seeds+=("$(basename "$f" .cpp)")
done
cmake --build build-fuzz -j "$JOBS" --target "${targets[@]}" "${seeds[@]}"

for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  gen=build-fuzz/fuzz/${t%_fuzz}_seeds
  [ -x "$gen" ] && "$gen" "$corpus"
  echo "fuzzing $t for ${SECONDS_PER_TARGET}s"
  # Standard output is closed: the kernel trace prints a line per refused image.
  "build-fuzz/fuzz/$t" "$corpus" -max_total_time="$SECONDS_PER_TARGET" -close_fd_mask=1 \
    -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1
done
