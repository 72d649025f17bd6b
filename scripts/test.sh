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
logs="$build/test-logs"
mkdir -p "$logs"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" 2>&1 | tee "$logs/windows.log"
[ "$(grep -c '^100% tests passed' "$logs/windows.log")" -eq 1 ] || status=1

: >"$logs/host.log"
if [ $# -eq 0 ]; then
    cmake --preset host >/dev/null
    cmake --build --preset host -j "$(nproc)"
    ctest --preset host -j "$(nproc)" 2>&1 | tee "$logs/host.log"
    [ "$(grep -c '^100% tests passed' "$logs/host.log")" -eq 1 ] || status=1
fi

# One closing line for both runs, in ctest's own words.
total=0
failed=0
for log in "$logs/windows.log" "$logs/host.log"; do
    line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)"
    [ -n "$line" ] || continue
    failed=$((failed + $(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')))
    total=$((total + $(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')))
done
[ "$total" -gt 0 ] || status=1
[ "$failed" -eq 0 ] || status=1
passed=$((total - failed))
percent=0
[ "$total" -gt 0 ] && percent=$((passed * 100 / total))
echo "$percent% tests passed, $failed tests failed out of $total"
exit $status
