#!/bin/sh
# Runs a test that binds the runtime's fixed ports (1100 and up, 9001 and up,
# 11173, 12024) in a loopback network of its own where the system gives one,
# so that test runs side by side on one machine (several build trees, several
# users) never meet on a port: one run's server would otherwise answer the
# other run's client, or take the port the other needs. Where no network
# namespace can be had the test runs as it is, and the fixed_ports lock keeps
# the tests of one CTest run apart.
for how in -n -rn; do
  if unshare $how sh -c 'ip link set lo up' >/dev/null 2>&1; then
    exec unshare $how sh -c 'ip link set lo up && exec "$@"' own_network "$@"
  fi
done
exec "$@"
