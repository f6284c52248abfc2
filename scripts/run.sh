#!/usr/bin/env bash
# Builds the system and runs the runtime program in its folder (build/bin),
# where it keeps its configuration, log, plug-ins and application files.
# Without a display it runs under xvfb-run and shows its log. Ctrl-C stops
# it cleanly: every task's ".hot" and ".ret" files are written first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
cd build/bin
if [ -n "${DISPLAY:-}" ]; then
  exec ./CorvaneRT_TQ5M "$@"
fi

echo "No DISPLAY: running the runtime under xvfb-run; its log \"Corvane.log\" follows (Ctrl-C stops it)."
: > Corvane.log
# A session of its own: Ctrl-C reaches this script only, which stops the
# runtime in order before its display goes.
setsid xvfb-run -a ./CorvaneRT_TQ5M "$@" &
runner=$!
tail -n +1 -F Corvane.log 2>/dev/null &
follower=$!
stop() {
  # The runtime ends on SIGTERM as on its remote stop command.
  pkill -TERM -P "$runner" -x CorvaneRT_TQ5M 2>/dev/null || true
}
trap stop INT TERM
status=0
wait "$runner" || status=$?
# A signal interrupts the first wait; wait again for the runtime's own end.
if kill -0 "$runner" 2>/dev/null; then wait "$runner" || status=$?; fi
kill "$follower" 2>/dev/null || true
exit "$status"
