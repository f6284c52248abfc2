#!/usr/bin/env bash
# Builds the system and runs the runtime program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ -x build/bin/CorvaneRT_TQ5M ]; then
  cd build/bin && exec ./CorvaneRT_TQ5M "$@"
fi
echo "Built; the runtime program is not part of this build yet."
