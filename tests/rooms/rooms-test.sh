#!/bin/sh
# The rooms' arrows run down only: each room of src/ and tools/ includes its own headers and
# those of the rooms under it, never one beside or above it. The operator's code includes
# nothing of the player's check, and the player's check nothing of the operator's.
#   sh tests/rooms/rooms-test.sh SOURCE_DIR
set -eu
src="$1"
failures=0
# ROOM: the rooms whose headers it may include besides its own.
allowed() {
    case "$1" in
    common) echo "" ;;
    launch) echo "common" ;;
    window) echo "common launch" ;;
    tunnelcheck) echo "common launch" ;;
    check) echo "common launch tunnelcheck" ;;
    servercheck) echo "common launch tunnelcheck" ;;
    tools) echo "common launch tunnelcheck servercheck" ;;
    esac
}
for room in common launch window tunnelcheck check servercheck tools; do
    case "$room" in tools) dir="$src/tools" ;; *) dir="$src/src/$room" ;; esac
    [ -d "$dir" ] || { echo "FAIL: no room $dir"; failures=$((failures + 1)); continue; }
    ok="$room $(allowed "$room")"
    found="$(grep -rnoE '^#include "[a-z_]+/' "$dir" | sed 's|#include "||; s|/$||')"
    [ -n "$found" ] || { echo "FAIL: $room includes no room's header, not even its own"; failures=$((failures + 1)); }
    printf '%s\n' "$found" | while IFS= read -r hit; do
        [ -n "$hit" ] || continue
        target="${hit##*:}"
        case " $ok " in
        *" $target "*) ;;
        *) echo "FAIL: ${hit%:*} reaches into $target/, which $room may not include" ;;
        esac
    done >>"${TMPDIR:-/tmp}/rooms-$$"
done
if [ -s "${TMPDIR:-/tmp}/rooms-$$" ]; then
    cat "${TMPDIR:-/tmp}/rooms-$$"
    failures=$((failures + $(wc -l <"${TMPDIR:-/tmp}/rooms-$$")))
fi
rm -f "${TMPDIR:-/tmp}/rooms-$$"
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "every room includes only its own and those under it"
