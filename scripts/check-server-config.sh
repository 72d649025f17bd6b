#!/bin/sh
# Tells whether a named tunnel's configuration sends every hostname of a build to that build's
# game server for it: a config.yml, or what a running connector runs. The build folder's own
# check (its host-built config_check, the server kit's check-server-config) answers; this wrapper
# only finds it, built anew when missing or older than the build's settings.
#   sh scripts/check-server-config.sh [--build DIR] [--not-on-server] CONFIG
#   sh scripts/check-server-config.sh [--build DIR] --connector [HOST:PORT]
# DIR (default build/win64) is a configured build. The client is $KORVANE_CLOUDFLARED, else
# cloudflared on PATH. Exit codes as monitoring plugins read them: 0 every verdict good; 1 a
# warning only; 2 a fault that keeps players out (each one named); 3 nothing could be checked.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
name=check-server-config
usage="usage: sh scripts/check-server-config.sh [--build DIR] [--not-on-server] CONFIG
       sh scripts/check-server-config.sh [--build DIR] --connector [HOST:PORT]"

for argument in "$@"; do
    case "$argument" in
    --help | -h)
        echo "$usage"
        exit 0
        ;;
    esac
done
build="$root/build/win64"
if [ "${1-}" = --build ]; then
    [ $# -ge 3 ] || { echo "$usage" >&2; exit 3; }
    build="$2"
    shift 2
fi

cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "$name: $build is not a configured build (cmake --preset win64)"; exit 3; }
# A Windows build carries the check as its host-built part; a host build has it in bin/.
if grep -q '^CMAKE_TOOLCHAIN_FILE:' "$cache"; then
    tool="$build/release-tool/bin/config_check" target=release_tool_host
else
    tool="$build/bin/config_check" target=config_check
fi
if [ ! -x "$tool" ] || [ -n "$(find "$cache" -newer "$tool")" ]; then
    cmake --build "$build" --target "$target" >"$build/check-server-config-tool.log" 2>&1 || {
        echo "$name: building the build's check failed; see $build/check-server-config-tool.log"
        exit 3
    }
fi
exec "$tool" "$@"
