#!/usr/bin/env bash
# Builds what it runs (the runtime program, its plug-ins, the two monitors
# and the sample's writer: the target corvane_run_programs; no test program
# or benchmark, scripts/test.sh builds those in the same tree) and runs the
# runtime program in its folder (build/bin), where it keeps its
# configuration, log, plug-ins and application files.
# Without a display it runs under xvfb-run and shows its log. Ctrl-C stops
# it cleanly: every task's ".hot" and ".ret" files are written first.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
bash scripts/deps.sh
. scripts/plain_tree.sh
lock_plain_tree
configure_plain_tree
build_plain_targets corvane_run_programs
unlock_plain_tree
# A rack or card file named relative to the caller's folder is that one,
# not one of the runtime's folder.
for name in CORVANE_SLOT_RACK CORVANE_CARD_CONFIG; do
  if [ -n "${!name:-}" ] && [ "${!name#/}" = "${!name}" ]; then
    export "$name=$caller/${!name}"
  fi
done
cd build/bin
if [ ! -w . ]; then
  echo "run.sh: the runtime's folder $(pwd) is not writable; it keeps its configuration, log and application files there." >&2
  exit 1
fi
# One run.sh at a time in this folder, which holds the runtime's log and
# application files: it holds a lock on the folder itself while it runs, and
# so does the runtime that it starts; the kernel drops it with them. Two
# runs at once both found no runtime listening yet (it listens once it has
# started), and the one whose runtime then found the other's waited for
# ever, unseen, on its start error box.
exec 9<.
if ! flock -n 9; then
  echo "run.sh: the runtime is already running from this folder (another run.sh started it); stop it first (Ctrl-C where it runs, or its window's close)." >&2
  exit 1
fi
# A folder without an application of the user's gets the sample (and, when
# it holds no configuration, one that cold starts it); a user's own
# application is never touched, nor joined by the sample when it is another
# task's (a code file of any of the 32 tasks is the user's application).
user_app=
for task in $(seq 32); do
  if [ -e "z8_$task.cod" ] || [ -L "z8_$task.cod" ]; then user_app=z8_$task.cod; break; fi
done
if [ -z "$user_app" ]; then
  ./write_sample_app .
  # A monitor meets the runtime's shared memory in the runtime's
  # CORVANE_IPC_NAMESPACE only: the command to try names it when it is set.
  monitor=scripts/monitors.sh
  if [ -n "${CORVANE_IPC_NAMESPACE:-}" ]; then
    monitor="CORVANE_IPC_NAMESPACE=$(printf '%q' "$CORVANE_IPC_NAMESPACE") $monitor"
  fi
  cat <<TRY

The sample application runs as task 1 (10 ms cycle): it blinks output 0 of the
simulated slot rack (sample_rack.txt), produces its counter and blink as
public variables 1 and 2 on port 9001, and moves axis 0 of the virtual master
card (sample_card.txt) back and forth between 0 and 100 (its position is
LREAL 5 of task 1 for a monitor on port 1100). Try:
  mbpoll -m tcp -p 1502 -a 1 -r 1 -c 5 -1 127.0.0.1   # counter (registers 0-1), blink (2), blink changes (3-4)
  $monitor ardello   # the counter in DINT 0 (tab "4-8 Byte"), the blink in BOOL 0 (tab "1-2 Byte")
Stop the runtime with Ctrl-C (or its window's close). A downloaded application replaces the sample.

TRY
fi
# The sample's simulated slot rack, unless the caller names a rack of its own.
if [ -z "${CORVANE_SLOT_RACK:-}" ] && [ -e sample_rack.txt ]; then
  export CORVANE_SLOT_RACK="$PWD/sample_rack.txt"
fi
# The sample's virtual master card, unless the caller names a machine of its own.
if [ -z "${CORVANE_CARD_CONFIG:-}" ] && [ -e sample_card.txt ]; then
  export CORVANE_CARD_CONFIG="$PWD/sample_card.txt"
fi
# One runtime at a time: while it runs it listens on an abstract socket
# named after its single-instance mutex, which "ss -xl" (iproute2) lists as
# @name. A second one would wait, unseen without a display, on its start
# error box; and its log is the running one's. The kernel drops the name
# with the runtime, however it ends: nothing left behind keeps anyone out.
instance="@corvane.${CORVANE_IPC_NAMESPACE:+$CORVANE_IPC_NAMESPACE.}Global_{60DE938C-421F-4E4F-A74B-6391C498A597}"
if ss -xlH 2>/dev/null | name="$instance" awk '$5 == ENVIRON["name"] { found = 1 } END { exit !found }'; then
  echo "run.sh: the runtime is already running (it listens on $instance); stop it first (Ctrl-C where it runs, or its window's close)." >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ]; then
  exec ./CorvaneRT_TQ5M "$@"
fi

echo "No DISPLAY: running the runtime under xvfb-run; its log \"Corvane.log\" follows (Ctrl-C stops it)."
: > Corvane.log
# A session of its own: Ctrl-C reaches this script only, which stops the
# runtime in order before its display goes.
# A 24-bit screen: at xvfb-run's default depth of 8 bits menus drop down as black rectangles.
setsid xvfb-run -a -s "-screen 0 1280x1024x24" ./CorvaneRT_TQ5M "$@" &
runner=$!
tail -n +1 -F Corvane.log 2>/dev/null 9<&- &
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
