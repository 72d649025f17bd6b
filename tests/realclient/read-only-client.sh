#!/bin/sh
# Runs a command in a mount namespace of its own in which the folder of the real tunnel client
# (KORVANE_TEST_CLOUDFLARED) is read-only, even for root: tests link the client into game
# folders, and Wine follows such a link when it writes. Links left in PREFIX (by a test stopped
# midway) are removed afterwards.
#
#   read-only-client.sh PREFIX COMMAND [ARG...]
set -eu
client="${KORVANE_TEST_CLOUDFLARED:-}"
if [ -z "$client" ] || [ ! -f "$client" ]; then
    shift
    exec "$@"
fi
here="$(readlink /proc/self/ns/mnt)"
if [ "${KORVANE_OUTER_MNTNS:-}" = "" ] || [ "$KORVANE_OUTER_MNTNS" = "$here" ]; then
    export KORVANE_OUTER_MNTNS="$here"
    exec unshare --mount --propagation private sh "$0" "$@"
fi
prefix="$1"
shift
. "$(dirname "$0")/client-guard.sh"
korvane_protect_real_client
set +e
"$@"
status=$?
korvane_unlink_real_client "$prefix"
exit "$status"
