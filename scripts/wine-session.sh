# Sourced: korvane_start_wine_session BUILD_DIR [PREFIX [DLL]] gives this shell an Xvfb display
# of its own (1920 x 1080), the build tree's Wine prefix (or PREFIX, with DLL in its system32)
# and one persistent wineserver for it, and stops both again (by process id and by prefix) when
# the shell exits.
. "$(dirname "$0")/xvfb.sh"
. "$(dirname "$0")/wine-env.sh"

korvane_start_wine_session() {
    korvane_wine_env "${2:-$1/wineprefix}"
    trap korvane_stop_wine_session EXIT INT TERM
    korvane_start_xvfb
    sh "$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX" ${3:+"$3"}
    # One wineserver for the whole session instead of one per program.
    /usr/lib/wine/wineserver -p
    # Wine's own background programs start with the first program of a session and inherit
    # its output; started here, they hold no test's output open.
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
}

korvane_stop_wine_session() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    [ -n "${KORVANE_XVFB_PID:-}" ] && kill "$KORVANE_XVFB_PID" 2>/dev/null || true
}
