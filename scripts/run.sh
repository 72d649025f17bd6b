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
sh scripts/setup.sh

build="${KORVANE_BUILD_DIR:-$root/build/win64}"
cmake --preset win64 -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target KorvaneLauncher

exe="$build/bin/KorvaneLauncher.exe"
if [ $# -ge 1 ]; then
    cp "$exe" "$1/KorvaneLauncher.exe"
    exe="$(cd "$1" && pwd)/KorvaneLauncher.exe"
fi

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
sh scripts/wine-prefix.sh "$WINEPREFIX"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    cd "$(dirname "$exe")"
    exec "$wine64" "$exe"
fi

. scripts/xvfb.sh
korvane_start_xvfb
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    kill "$KORVANE_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
(cd "$(dirname "$exe")" && "$wine64" "$exe" </dev/null >/dev/null 2>&1 &)
sleep "${KORVANE_SCREENSHOT_DELAY:-6}"
shot="${KORVANE_SCREENSHOT:-$build/launcher-window.png}"
# The window is 380 x 195, centred on the 1920 x 1080 screen.
xwd -root -silent | convert xwd:- -crop 380x195+770+442 +repage "$shot"
echo "run: no display, so the launcher ran on Xvfb $DISPLAY; screenshot saved to $shot"
