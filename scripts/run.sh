#!/bin/sh
# Sets everything up, builds the launcher and starts it under Wine.
#   sh scripts/run.sh [GAME_FOLDER]
# With GAME_FOLDER (a game installation holding cloudflared.exe and tunnel.env) the launcher
# is copied there and started from there; otherwise it starts from the build folder.
# On the user's X display the window stays until it is closed. Without a display the
# launcher runs on an Xvfb display of its own, a screenshot of the window is saved, and the
# launcher is stopped again.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

run_fail() {
    echo "run: $*" >&2
    exit 1
}

# step WHAT LOG COMMAND...: runs COMMAND with its output in LOG; on failure says which step
# failed and shows the end of its output.
step() {
    what="$1"
    log="$2"
    shift 2
    if ! "$@" >"$log" 2>&1; then
        echo "run: $what failed; the end of its output ($log):" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
}

if [ $# -ge 1 ] && [ ! -d "$1" ]; then
    run_fail "game folder '$1' does not exist"
fi

build="${KORVANE_BUILD_DIR:-$root/build/win64}"
mkdir -p "$build"
sh scripts/setup.sh || run_fail "setting up the tools failed (see above)"
step "configuring the build" "$build/run-configure.log" cmake --preset win64 -B "$build"
step "building the launcher" "$build/run-build.log" \
    cmake --build "$build" -j "$(nproc)" --target KorvaneLauncher

exe="$build/bin/KorvaneLauncher.exe"
[ -f "$exe" ] || run_fail "the build reported success but left no $exe"
if [ $# -ge 1 ]; then
    cp "$exe" "$1/KorvaneLauncher.exe" || run_fail "cannot copy the launcher into '$1'"
    exe="$(cd "$1" && pwd)/KorvaneLauncher.exe"
fi
echo "run: built $exe"

. scripts/wine-env.sh
korvane_wine_env "$build/wineprefix"
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
step "creating the Wine prefix $WINEPREFIX" "$build/run-prefix.log" \
    sh scripts/wine-prefix.sh "$WINEPREFIX"

if [ -n "${DISPLAY:-}" ] && /usr/bin/xdpyinfo >/dev/null 2>&1; then
    echo "run: starting the launcher on display $DISPLAY"
    cd "$(dirname "$exe")"
    exec "$wine64" "$exe"
fi

. scripts/xvfb.sh
korvane_start_xvfb
[ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] || run_fail "Xvfb did not start a display"
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    kill "$KORVANE_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
echo "run: no usable display; starting the launcher on Xvfb $DISPLAY for a screenshot"
cd "$(dirname "$exe")"
"$wine64" "$exe" </dev/null >"$build/run-launcher.log" 2>&1 &
launcher=$!
cd "$root"
sleep "${KORVANE_SCREENSHOT_DELAY:-6}"
if ! kill -0 "$launcher" 2>/dev/null; then
    status=0
    wait "$launcher" || status=$?
    echo "run: the launcher ended before its window could be shown (exit $status):" >&2
    tail -n 30 "$build/run-launcher.log" >&2
    exit 1
fi
shot="${KORVANE_SCREENSHOT:-$build/launcher-window.png}"
# The window is 380 x 195, centred on the 1920 x 1080 screen. ImageMagick's convert is named
# by its package's own path: a convert command on PATH may be another program.
step "taking the screenshot" "$build/run-screenshot.log" sh -c \
    '/usr/bin/xwd -root -silent | /usr/bin/convert-im6.q16 xwd:- -crop 380x195+770+442 +repage "$1"' \
    sh "$shot"
echo "run: screenshot of the launcher window saved to $shot"
