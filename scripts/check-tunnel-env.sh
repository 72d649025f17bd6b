#!/bin/sh
# Tells whether a player's launcher reads a usable service token from a tunnel.env, and if
# not, why (file and line), without printing the token. Exit 0 when it does.
#   sh scripts/check-tunnel-env.sh FILE
# The check is the launcher's own reading code built for this machine, in
# ${KORVANE_TOOL_BUILD_DIR:-build/tools} (built on first use, then kept up to date).
set -eu
[ $# -eq 1 ] || { echo "usage: sh scripts/check-tunnel-env.sh FILE" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVANE_TOOL_BUILD_DIR:-$root/build/tools}"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DKORVANE_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$build" --target release_tool; } >"$build/tool-build.log" 2>&1; then
    echo "check-tunnel-env: building the check failed; see $build/tool-build.log" >&2
    exit 2
fi
exec "$build/bin/release_tool" check-env "$1"
