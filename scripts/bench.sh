#!/bin/sh
# Builds the launcher and runs its benchmark under Wine, on a display and Wine prefix of its
# own: sh scripts/bench.sh [repetitions] [benchmark options, e.g. --breakdown]
# At least 20 repetitions; the build folder is KORVANE_BENCH_BUILD_DIR, else KORVANE_BUILD_DIR
# (default build/bench, apart from the test suite's, so that its wineserver is never the one a
# test run uses). The prefix is the folder's wineprefix-real, which carries bcryptprimitives.dll
# for the real tunnel client (KORVANE_TEST_CLOUDFLARED, its Unix path; without it the figures
# with the real client are left out). The connection check's figure runs afterwards in the real
# client's test bed (tests/edge/in-test-network.sh, which needs root).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

repetitions="${1:-20}"
[ $# -gt 0 ] && shift
case "$repetitions" in
'' | *[!0-9]*)
    echo "usage: sh scripts/bench.sh [repetitions >= 20] [--breakdown]" >&2
    exit 2
    ;;
esac
if [ "$repetitions" -lt 20 ]; then
    echo "bench: at least 20 repetitions give figures worth comparing" >&2
    exit 2
fi

sh scripts/setup.sh

build="${KORVANE_BENCH_BUILD_DIR:-${KORVANE_BUILD_DIR:-$root/build/bench}}"
cmake --preset win64 -B "$build" >/dev/null
targets="korvane_bench korvane_prng"
[ -n "${KORVANE_TEST_CLOUDFLARED:-}" ] && targets="$targets edge_standin"
# shellcheck disable=SC2086
if ! cmake --build "$build" -j "$(nproc)" --target $targets >"$build/bench-build.log" 2>&1; then
    tail -n 40 "$build/bench-build.log" >&2
    exit 1
fi

. scripts/wine-session.sh
korvane_start_wine_session "$build" "$build/wineprefix-real" \
    "$build/winprng/bcryptprimitives.dll"

# The benchmark holds the profiles' fixed ports and needs them closed; other test runs on
# this machine use them too, so wait (up to ten minutes) until nothing listens on them.
if command -v ss >/dev/null 2>&1; then
    waited=0
    while ss -ltn | grep -Eq ':(27800|27801|29000) '; do
        if [ $waited -eq 0 ]; then
            echo "bench: waiting for ports 27800, 27801 and 29000 to be free" >&2
        fi
        if [ $waited -ge 600 ]; then
            echo "bench: the profile ports stay in use" >&2
            exit 1
        fi
        sleep 5
        waited=$((waited + 5))
    done
fi

status=0
(cd "$build/bin" && KORVANE_RUN_WINEPREFIX="$WINEPREFIX" "$build/wine-run.sh" korvane_bench.exe \
    --repetitions "$repetitions" --enforce "$@") || status=$?

# KorvaneCheck's report needs the edge stand-in, so it runs in the bed, which takes the prefix
# over with a wineserver of its own; without the real client it is left out here.
check_status=0
if [ -n "${KORVANE_TEST_CLOUDFLARED:-}" ]; then
    cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
    hosts="$(cache_value KORVANE_PW_GAME_HOST),$(cache_value KORVANE_RF_LOGIN_HOST)"
    hosts="$hosts,$(cache_value KORVANE_RF_WORLD_HOST)"
    sh tests/edge/in-test-network.sh "$build/edge-runs/bench" "$build/edge-standin/edge_standin" \
        "$WINEPREFIX" "$hosts" "$build/wine-run.sh" "$build/bin/korvane_bench.exe" \
        --check-report --repetitions "$repetitions" --enforce || check_status=$?
else
    (cd "$build/bin" && KORVANE_RUN_WINEPREFIX="$WINEPREFIX" "$build/wine-run.sh" \
        korvane_bench.exe --check-report --repetitions "$repetitions") || check_status=$?
fi
# The worse of the two runs: a figure not measured over a target missed.
case $check_status in
0) ;;
3) [ "$status" -ne 0 ] || status=3 ;;
*) status=1 ;;
esac
case $status in
0) ;;
3) echo "bench: every figure measured; a target was missed (status=missed above)" >&2 ;;
*) echo "bench: a figure could not be measured (status=failed above)" >&2 ;;
esac
exit $status
