#!/bin/bash
# scripts/run.sh as a new user runs it, without a display, from a clone in a
# folder whose name holds spaces: the build steps stand in for themselves
# (the programs are the ones built here), the runtime and its X server are
# the real ones. It builds the runtime's programs alone, no test program; a
# monitor (scripts/monitors.sh) started at the same time builds in turn, one
# started beside the runtime at once. A
# second run.sh while the first runtime runs says so and ends, and leaves the
# running runtime's log as it is; of two started at once, one runs. A tree
# of another generator starts afresh and the runtime's folder, with the
# application there, stays as it is; a user's application of another task
# than the sample's gets no sample beside it.
#   run_script_test.sh <run.sh> <folder of the built programs and plug-ins>
set -u
runsh=$1
bin=$2
root=$(mktemp -d)
tree="$root/a fresh clone"
first=
cleanup() {
  local p
  for p in $first; do
    kill -0 "$p" 2>/dev/null || continue
    kill -TERM "$p"
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$root"
  # The runtime's named objects (CORVANE_IPC_NAMESPACE below).
  rm -f "/dev/shm/runsh$$."*
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$root"/run*.txt "$tree/build/bin/Corvane.log"; do
    [ -e "$f" ] && { echo "---- $f"; tail -n 20 "$f"; }
  done
  exit 1
}
# Waits at most $1 tenths of a second for the command after it to succeed.
within() {
  local n=$1
  shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$tree/scripts" "$tree/build/bin" "$root/stubs" "$root/tmp"
cp "$runsh" "$(dirname "$runsh")/plain_tree.sh" "$(dirname "$runsh")/monitors.sh" "$tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/deps.sh"
# The build steps: each says what it was asked, and one that starts while
# another runs says so (two Ninjas in one tree write and read the same files).
cat > "$root/stubs/cmake" <<STUB
#!/bin/sh
echo "\$*" >> "$root/cmake.txt"
if ! mkdir "$root/cmake.busy" 2>/dev/null; then
  echo "\$*" >> "$root/overlap.txt"
  exit 0
fi
sleep 0.3
rmdir "$root/cmake.busy"
STUB
chmod +x "$root/stubs/cmake"
cp "$bin/CorvaneRT_TQ5M" "$bin/write_sample_app" "$bin"/*.so "$tree/build/bin/"
# The monitor, with a display: it says that it ran.
printf '#!/bin/sh\necho "$CORVANE_IPC_NAMESPACE" >> "%s"\n' "$root/ardello.txt" > "$tree/build/bin/Ardello"
chmod +x "$tree/build/bin/Ardello"
export PATH="$root/stubs:$PATH" TMPDIR="$root/tmp" CORVANE_IPC_NAMESPACE="runsh$$"
unset DISPLAY CORVANE_SLOT_RACK CORVANE_CARD_CONFIG
log="$tree/build/bin/Corvane.log"

# The first run, and a monitor started beside it at once: each builds in
# turn, and the monitor runs.
bash "$tree/scripts/run.sh" > "$root/run1.txt" 2>&1 &
first=$!
DISPLAY=:0 timeout 60 bash "$tree/scripts/monitors.sh" ardello > "$root/run-monitor1.txt" 2>&1 ||
  fail "the monitor started beside the first run did not run"
within 600 grep -q "VM Task\[1\] thread started" "$log" 2>/dev/null || fail "the sample did not start"
[ ! -e "$root/overlap.txt" ] || fail "two scripts built in one tree at once: $(cat "$root/overlap.txt")"
grep -q "mbpoll -m tcp -p 1502" "$root/run1.txt" || fail "the first run does not say what to try"
grep -q "scripts/monitors.sh ardello .*DINT 0" "$root/run1.txt" || fail "the first run does not say where Ardello shows the sample"
# The monitor meets the runtime's areas in its namespace only: the command
# said names it.
grep -q "^  CORVANE_IPC_NAMESPACE=runsh$$ scripts/monitors.sh ardello " "$root/run1.txt" ||
  fail "the first run does not say to start Ardello in the runtime's CORVANE_IPC_NAMESPACE"
grep -q -- "--build build .*--target corvane_run_programs$" "$root/cmake.txt" ||
  fail "run.sh does not build the runtime's programs alone: $(cat "$root/cmake.txt")"

# A monitor started beside the running runtime builds and runs at once:
# neither the runtime nor its run.sh keeps the build's turn.
DISPLAY=:0 timeout 60 bash "$tree/scripts/monitors.sh" ardello > "$root/run-monitor2.txt" 2>&1 ||
  fail "the monitor started beside the running runtime did not run"
[ "$(grep -c "runsh$$" "$root/ardello.txt")" -eq 2 ] || fail "the monitors did not run in the runtime's namespace"

# A second run while the first runtime runs: it ends by itself, says why,
# and the first runtime's log keeps its lines.
timeout 60 bash "$tree/scripts/run.sh" > "$root/run2.txt" 2>&1
rc=$?
[ "$rc" -ne 124 ] || fail "the second run.sh did not end"
[ "$rc" -ne 0 ] || fail "the second run.sh ended as if it had run"
grep -q "already running" "$root/run2.txt" || fail "the second run.sh does not say the runtime is already running"
grep -q "VM Task\[1\] thread started" "$log" || fail "the running runtime's log lost its lines"
kill -0 "$first" 2>/dev/null || fail "the first run ended"

# The first run stops on its signal, the runtime in order.
kill -TERM "$first"
within 300 bash -c "! kill -0 $first 2>/dev/null" || fail "the first run.sh did not end on SIGTERM"
first=
grep -q "Corvane runtime execution terminated" "$log" || fail "the runtime did not end in order"

# Two runs at the same instant, before either runtime listens: one runs the
# runtime, the other says that it is already running and ends. Both saw no
# runtime, and the one whose runtime lost waited for ever on its start
# error box, unseen on its X server, with the other one's log.
bash "$tree/scripts/run.sh" > "$root/run4.txt" 2>&1 &
a=$!
bash "$tree/scripts/run.sh" > "$root/run5.txt" 2>&1 &
b=$!
first="$a $b"
within 600 bash -c "! kill -0 $a 2>/dev/null || ! kill -0 $b 2>/dev/null" || fail "neither of two runs at once ended"
if kill -0 "$a" 2>/dev/null; then runner=$a lost=run5; else runner=$b lost=run4; fi
grep -q "already running" "$root/$lost.txt" || fail "the run that ended does not say the runtime is already running"
within 600 grep -q "VM Task\[1\] thread started" "$log" 2>/dev/null || fail "the sample did not start at the other run"
kill -0 "$runner" 2>/dev/null || fail "the run that runs the runtime ended"
kill -TERM "$runner"
within 300 bash -c "! kill -0 $runner 2>/dev/null" || fail "the run.sh that ran the runtime did not end on SIGTERM"
first=

# A tree made with another generator: its cache goes, the runtime's folder
# and the application there stay.
mkdir -p "$tree/build/CMakeFiles"
printf 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n' > "$tree/build/CMakeCache.txt"
cp "$tree/build/bin/z8_1.cod" "$root/app.cod"

# A lock file left by a runtime that is gone keeps no one from starting,
# nor one that another user's runtime left (here a link of another owner
# under the name the lock file had). A card file named relative to the
# caller's folder is the one the runtime reads (this one is malformed, and
# the runtime says so).
stale="$root/tmp/runsh$$.Global_{60DE938C-421F-4E4F-A74B-6391C498A597}.lock"
rm -f "$stale"
ln -s "$root/gone/lock" "$stale"
[ "$(id -u)" -ne 0 ] || chown -h 65534:65534 "$stale"
printf 'card bus=999 slot=0 switch=0\n' > "$root/my card.txt"
(cd "$root" && CORVANE_CARD_CONFIG="my card.txt" exec bash "$tree/scripts/run.sh" > "$root/run3.txt" 2>&1) &
first=$!
within 600 grep -q "VM Task\[1\] thread started" "$log" 2>/dev/null || fail "the sample did not start again"
grep -q "mbpoll" "$root/run3.txt" && fail "what to try is said once, on the first run only"
within 100 grep -q "virtual card: line 1: bad value 'bus=999'" "$root/run3.txt" ||
  fail "the card file named relative to the caller's folder is not the one read"
[ ! -e "$tree/build/CMakeCache.txt" ] && [ ! -e "$tree/build/CMakeFiles" ] || fail "the other generator's cache stayed"
cmp -s "$tree/build/bin/z8_1.cod" "$root/app.cod" || fail "the application in the runtime's folder changed"

# A folder whose application of the user's is another task's (here the
# sample's code as task 2's file): no sample is written beside it into
# task 1, nothing is said of one, and the runtime starts.
kill -TERM "$first"
within 300 bash -c "! kill -0 $first 2>/dev/null" || fail "the third run.sh did not end on SIGTERM"
first=
mv "$tree/build/bin/z8_1.cod" "$tree/build/bin/z8_2.cod"
rm -f "$tree/build/bin/z8_1."* "$log"
bash "$tree/scripts/run.sh" > "$root/run6.txt" 2>&1 &
first=$!
within 600 grep -q "Ready for PLC application download" "$log" 2>/dev/null ||
  fail "the runtime did not start beside the user's application of task 2"
[ ! -e "$tree/build/bin/z8_1.cod" ] || fail "the sample was written beside the user's application of task 2"
grep -q "mbpoll" "$root/run6.txt" && fail "the sample is said to run beside the user's application of task 2"
cmp -s "$tree/build/bin/z8_2.cod" "$root/app.cod" || fail "the user's application of task 2 changed"
echo PASS
