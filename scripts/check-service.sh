#!/bin/sh
# Checks the live service from this machine as KorvaneCheck.exe checks it from a player's: for
# every hostname of the build, the real tunnel client for Linux carries one connection with the
# token of TUNNEL_ENV, and the check's own verdict on what the client logged is printed, one
# "[ok]" or "[fail]" line per hostname, with what to look at on the servers' side or in
# Cloudflare's dashboard. Exit 0 only when every hostname was reached, 2 when one was not, 3 when
# the check could not run (as monitoring plugins read them). The hostnames are checked side by
# side, so the run takes about 25 s at most.
#   sh scripts/check-service.sh [--build DIR] TUNNEL_ENV
# DIR (default build/win64) is a configured and built build folder; its host-built service
# check (DIR/release-tool/bin/service_check, the server kit's check-service) holds the game and
# hostnames it was built with, so a folder whose settings changed since then is refused until
# it is built again. The check finds the client: $KORVANE_CLOUDFLARED, else cloudflared on PATH,
# which must answer --version as cloudflared does. The token reaches the client through its
# environment only; the client's log, which holds the token's headers, is read through a pipe
# and never written anywhere.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/win64"
usage() {
    echo "usage: sh scripts/check-service.sh [--build DIR] TUNNEL_ENV" >&2
    exit 3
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
    exit 3
}
tool="$build/release-tool/bin/service_check"
rebuild="cmake --build $build --target release_tool_host"
[ -x "$tool" ] || {
    echo "check-service: no $tool; build the folder first ($rebuild)" >&2
    exit 3
}

# Each setting the check was built with against the folder's own now. Hostnames, origins, web
# addresses and the tunnel's UUID are compared without regard to case, as DNS and the build
# take them.
recorded="$("$tool" --settings)" || {
    echo "check-service: $tool does not say which settings it was built with; build it again ($rebuild)" >&2
    exit 3
}
changed=""
while IFS='=' read -r name value; do
    case "$name" in '' | '#'* | *[!A-Z_]*) continue ;; esac
    now="$(sed -n "s/^$name:[A-Z]*=//p" "$cache")"
    case "$name" in
    *_HOST | *_ORIGIN | *_URL | KORVANE_TUNNEL_ID)
        value="$(printf '%s' "$value" | tr '[:upper:]' '[:lower:]')"
        now="$(printf '%s' "$now" | tr '[:upper:]' '[:lower:]')"
        ;;
    esac
    [ "$now" = "$value" ] || changed="$changed${changed:+, }$name (built with '$value', set to '$now')"
done <<EOF
$recorded
EOF
[ -z "$changed" ] || {
    echo "check-service: the settings of $build changed since its service check was built: $changed; build it again ($rebuild)" >&2
    exit 3
}

exec "$tool" "$tunnel_env"
