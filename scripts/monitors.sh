#!/usr/bin/env bash
# Builds and starts a monitor program from build/bin, beside a runtime
# started by scripts/run.sh: "ardello" (the ten HMI exchange areas) or
# "sivrane" (the logger's tag memory). The monitor meets the runtime's named
# shared memory in the same CORVANE_IPC_NAMESPACE (none by default), whichever
# of the two starts first. Without a display it runs under xvfb-run, and its
# messages go to the standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  ardello | Ardello) program=Ardello ;;
  sivrane | Sivrane) program=Sivrane ;;
  *)
    echo "usage: $0 ardello|sivrane" >&2
    exit 2
    ;;
esac
bash scripts/deps.sh
. scripts/plain_tree.sh
lock_plain_tree
configure_plain_tree >/dev/null
build_plain_targets "$program"
unlock_plain_tree
cd build/bin
if [ -n "${DISPLAY:-}" ]; then
  exec "./$program"
fi
echo "No DISPLAY: running $program under xvfb-run (Ctrl-C ends it)."
export CORVANE_BOX_ANSWER=ok
exec xvfb-run -a "./$program"
