#!/bin/sh
# Sets everything up and runs the whole test suite: the Windows build under Wine, then the
# platform-neutral code on the host under the sanitizers.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
sh scripts/setup.sh

build="${KORVANE_BUILD_DIR:-$root/build/win64}"
cmake --preset win64 -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"

prefix="$build/wineprefix"
wineserver=/usr/lib/wine/wineserver
. scripts/xvfb.sh
cleanup() {
    WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
    [ -n "${KORVANE_XVFB_PID:-}" ] && kill "$KORVANE_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
korvane_start_xvfb
sh scripts/wine-prefix.sh "$prefix"
# One wineserver for the whole run instead of one per test program.
WINEPREFIX="$prefix" "$wineserver" -p
# Wine's own background programs start with the first program of a session and inherit its
# output; started here, they hold no test's output open.
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=1

if [ -f tests/host/CMakeLists.txt ] && grep -q add_ tests/host/CMakeLists.txt; then
    cmake --preset host >/dev/null
    cmake --build --preset host -j "$(nproc)"
    ctest --preset host -j "$(nproc)" || status=1
fi
exit $status
