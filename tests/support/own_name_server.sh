#!/bin/sh
# Runs a test in a network of its own (only its loopback) whose name server
# is the test's own on 127.0.0.1 (name_server.h): /etc/resolv.conf and the
# hosts line of /etc/nsswitch.conf are replaced in a mount namespace of its
# own, and no name service cache is reached. Nothing the test asks can
# leave the machine. The test learns it through CORVANE_OWN_NAME_SERVER=1;
# where the system gives no such namespace the test runs as it is, without
# it, and its cases that need a name server skip (the programs answer names
# themselves then: names/no_outside_names.cpp).
names=$(cd "$(dirname "$0")/names" && pwd)
setup='ip link set lo up &&
  mount --bind "$0/own_resolv.conf" /etc/resolv.conf &&
  { [ ! -e /etc/nsswitch.conf ] || mount --bind "$0/own_nsswitch.conf" /etc/nsswitch.conf; } &&
  { [ ! -d /run/nscd ] || mount -t tmpfs none /run/nscd; } &&
  { [ ! -d /var/run/nscd ] || mount -t tmpfs none /var/run/nscd; }'
for how in -nm -rnm; do
  if unshare $how sh -c "$setup" "$names" >/dev/null 2>&1; then
    CORVANE_OWN_NAME_SERVER=1 exec unshare $how sh -c "$setup && exec \"\$@\"" "$names" "$@"
  fi
done
exec "$@"
