#!/bin/sh
# Checks the live service from this machine as KorvaneCheck.exe checks it from a player's: for
# every hostname of the build, the real tunnel client for Linux carries one connection with the
# token of TUNNEL_ENV, and the check's own verdict on what the client logged is printed, one
# "[ok]" or "[fail]" line per hostname, with what to look at on the servers' side or in
# Cloudflare's dashboard. Exit 0 only when every hostname was reached; 2 when the check could
# not run. The hostnames are checked side by side, so the run takes about 25 s at most.
#   sh scripts/check-service.sh [--build DIR] TUNNEL_ENV
# DIR (default build/win64) is a configured and built build folder: its settings give the game
# and hostnames, and its host-built tools the check (DIR/release-tool/bin/service_check).
# The client is $KORVANE_CLOUDFLARED, else cloudflared on PATH, and must answer --version as
# cloudflared does. The token reaches the client through its environment only; the client's
# log, which holds the token's headers, is read through a pipe and never written anywhere.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/win64"
usage() {
    echo "usage: sh scripts/check-service.sh [--build DIR] TUNNEL_ENV" >&2
    exit 2
}
case "${1-}" in
--build)
    [ $# -eq 3 ] || usage
    build="$2"
    shift 2
    ;;
esac
[ $# -eq 1 ] || usage
tunnel_env="$1"

cache="$build/CMakeCache.txt"
[ -f "$cache" ] || {
    echo "check-service: $build is not a configured build (cmake --preset win64)" >&2
    exit 2
}
mode="$(sed -n 's/^GAME_MODE:[A-Z]*=//p' "$cache")"
tool="$build/release-tool/bin/service_check"
[ -x "$tool" ] || {
    echo "check-service: no $tool; build the folder first (cmake --build $build --target release_tool_host)" >&2
    exit 2
}
[ -f "$tunnel_env" ] || {
    echo "check-service: no file $tunnel_env" >&2
    exit 2
}

. "$root/scripts/tunnel-client.sh"
korvane_find_tunnel_client check-service || exit 2

exec "$tool" "$mode" "$tunnel_env" "$client"
