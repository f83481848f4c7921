#!/bin/sh
# Runs a test in a network namespace of its own, with only its loopback up, so that what
# it listens on and the namespaces it bridges to are seen by nobody else. Where no
# namespace can be made the test runs as it is (and skips what needs one).
if unshare -n true 2>/dev/null; then
    exec unshare -n -- sh -c 'ip link set lo up && QUAVIX_OWN_NETWORK=1 exec "$@"' sh "$@"
fi
exec "$@"
