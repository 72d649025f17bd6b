#!/bin/sh
# Sets everything up and runs the whole test suite: the Windows build under Wine, then the
# platform-neutral code on the host under the sanitizers.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
sh scripts/setup.sh

# The checks ask Cloudflare for the build's hostnames; outside the test bed (which has a network
# of its own, see tests/edge/in-test-network.sh) they ask through a proxy address on loopback
# where nothing listens, so that no test sends a name lookup or a connection off this machine.
HTTPS_PROXY=http://127.0.0.1:9
export HTTPS_PROXY
unset https_proxy

build="${KORVANE_BUILD_DIR:-$root/build/win64}"
cmake --preset win64 -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"

. scripts/wine-session.sh
korvane_start_wine_session "$build"

status=0
logs="$build/test-logs"
mkdir -p "$logs"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" 2>&1 | tee "$logs/windows.log"
[ "$(grep -c '^100% tests passed' "$logs/windows.log")" -eq 1 ] || status=1

: >"$logs/host.log"
if [ $# -eq 0 ]; then
    host="${KORVANE_HOST_BUILD_DIR:-$root/build/host}"
    cmake --preset host -B "$host" >/dev/null
    cmake --build "$host" -j "$(nproc)"
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
        ctest --test-dir "$host" --output-on-failure -j "$(nproc)" 2>&1 | tee "$logs/host.log"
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
# The tests that need Cloudflare's real tunnel client report themselves skipped without it;
# say how many, and how to give it.
ctest --test-dir "$build" -N -L real-client | sed -n 's/^ *Test *#[0-9]*: //p' >"$logs/real-client-tests"
skipped="$(grep -h -E 'Test +#[0-9]+: .*[*]{3}Skipped' "$logs/windows.log" "$logs/host.log" |
    sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .*/\1/' | grep -c -x -F -f "$logs/real-client-tests" || true)"
if [ "${skipped:-0}" -gt 0 ]; then
    echo "$skipped tests were skipped for want of the real tunnel client: set" \
        "KORVANE_TEST_CLOUDFLARED to cloudflared.exe (64-bit Windows) and" \
        "KORVANE_TEST_CLOUDFLARED_LINUX to cloudflared for 64-bit Linux (the README's" \
        "\"The real tunnel client for the tests\" says where to get them)"
fi
passed=$((total - failed))
percent=0
[ "$total" -gt 0 ] && percent=$((passed * 100 / total))
echo "$percent% tests passed, $failed tests failed out of $total"
exit $status
