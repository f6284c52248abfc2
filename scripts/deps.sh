#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only the missing ones).
# Besides the compilers and libraries: the tests' X server and Modbus client,
# `ip` for the tests' loopback networks of their own (tests/support), and
# `pkill` for scripts/run.sh's stop (neither is in a minimal system).
set -euo pipefail
PKGS=(build-essential cmake ninja-build lld pkg-config clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev
      libtinyxml-dev libwxgtk3.2-dev xvfb xauth libmodbus-dev liblua5.4-dev mbpoll iproute2 procps)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
