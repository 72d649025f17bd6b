#!/bin/sh
# Creates the Wine prefix given as $1 once, serially: a new prefix used by several programs
# at the same time fails to initialise. A DLL given as $2 is put into its system32 (the test
# bed's bcryptprimitives.dll, which current Go programs need and Wine 8 lacks).
set -eu
prefix="$1"
system_dll="${2:-}"
wine64="${WINE64:-/usr/lib/wine/wine64}"
wineserver="${WINESERVER:-/usr/lib/wine/wineserver}"
. "$(dirname "$0")/wine-env.sh"
korvane_wine_env "$prefix"
# Wine draws the caption buttons with Marlett, which it finds only in the prefix's own font
# folder; without it they show as the letters "0", "1" and "r".
install_marlett() {
    fonts="$prefix/drive_c/windows/Fonts"
    if [ -d "$fonts" ] && [ ! -f "$fonts/marlett.ttf" ] && [ -f /usr/share/wine/fonts/marlett.ttf ]; then
        cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
    fi
}
install_system_dll() {
    [ -n "$system_dll" ] || return 0
    target="$prefix/drive_c/windows/system32/$(basename "$system_dll")"
    cmp -s "$system_dll" "$target" || cp "$system_dll" "$target"
}
# The marker names the set-up below; a new one is taken whenever it changes, so that older
# prefixes are set up again.
if [ -f "$prefix/.korvane-prefix-2" ]; then
    install_marlett
    install_system_dll
    exit 0
fi
mkdir -p "$prefix"
"$wine64" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# Wine draws the window frame itself, so the caption shows without a window manager and the
# window's outer rectangle is the one the program asked for.
"$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
# A program that faults ends with its fault code instead of waiting behind Wine's crash dialog
# until the test's time limit.
"$wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
"$wineserver" -w
install_marlett
install_system_dll
touch "$prefix/.korvane-prefix-2"
