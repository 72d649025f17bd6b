#!/bin/sh
# Runs scripts/make-release.sh with the options BUILD's release target gives it, read from
# BUILD's settings; options given after BUILD come later and so take the place of those. Only
# the shell's own commands run before the release script, so every program started under this
# one is the release's.
#   sh release-script.sh SOURCE_DIR BUILD [--OPTION VALUE...]
set -eu
src="$1" build="$2"
shift 2
mode=pw version="" cloudflared="" tunnel_env="" pkcs12="" timestamp_url="" osslsigncode="" zip=""
check_service=""
while IFS= read -r line; do
    case "$line" in
    GAME_MODE:*=rf) mode=rf ;;
    KORVANE_PACKAGE_VERSION:*) version="${line#*=}" ;;
    KORVANE_RELEASE_CLOUDFLARED:*) cloudflared="${line#*=}" ;;
    KORVANE_RELEASE_TUNNEL_ENV:*) tunnel_env="${line#*=}" ;;
    KORVANE_SIGN_PKCS12:*) pkcs12="${line#*=}" ;;
    KORVANE_SIGN_TIMESTAMP_URL:*) timestamp_url="${line#*=}" ;;
    KORVANE_OSSLSIGNCODE:*) osslsigncode="${line#*=}" ;;
    KORVANE_ZIP:*) zip="${line#*=}" ;;
    KORVANE_RELEASE_CHECK_SERVICE:*=ON) check_service="$build" ;;
    esac
done <"$build/CMakeCache.txt"
exec /bin/sh "$src/scripts/make-release.sh" --launcher "$build/bin/KorvaneLauncher.exe" \
    --check "$build/bin/KorvaneCheck.exe" \
    --mode "$mode" --version "$version" --tool "$build/release-tool/bin/release_tool" \
    --guide-template "$src/tools/KorvaneLauncher.txt.in" --cloudflared "$cloudflared" \
    --tunnel-env "$tunnel_env" --pkcs12 "$pkcs12" --timestamp-url "$timestamp_url" \
    --osslsigncode "$osslsigncode" --zip "$zip" --check-service "$check_service" \
    --work "$build/release-work" \
    --out "$build/release" "$@"
