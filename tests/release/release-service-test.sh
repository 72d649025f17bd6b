#!/bin/sh
# In the build folder release-test.sh set up, run in the test bed without Wine: with
# KORVANE_RELEASE_CHECK_SERVICE=ON the release checks the live service with the real tunnel
# client for Linux (KORVANE_TEST_CLOUDFLARED_LINUX) before it signs or packs anything. Against
# an edge that refuses the token it stops with the check's [fail] lines and leaves no zip and no
# SHA256SUMS, having signed nothing; against one that accepts it, it ships. The programs the
# check starts, the tunnel client among them, never have the signing password in their
# environment (the release script run once more as the target runs it, with a recording
# stand-in for every program on PATH, as release-test.sh does), and the token shows in no
# output. The build's settings are put back afterwards.
#   sh release-service-test.sh SOURCE_DIR RELEASE_WORK_DIR WORK_DIR EDGE_STANDIN HOST...
set -eu
src="$1" release_work="$2" work="$3" edge="$4"
shift 4
. "$src/tests/realclient/client-guard.sh"
korvane_need_linux_client
build="$release_work/build"
[ -f "$build/CMakeCache.txt" ] || { echo "FAIL: no release build in $release_work"; exit 1; }
rm -rf "$work"
mkdir -p "$work/input" "$work/bin"
failures=0
bad() {
    printf "FAIL: %s\n" "$*"
    failures=$((failures + 1))
}
ask() {
    "$edge" --ask "$KORVANE_EDGE_CONTROL" "$1" >/dev/null
}
setting() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# A certificate of this test's own; its password lives in this shell and the build's
# environment only, and its fixed beginning finds it wherever it is copied.
password_mark="korvane-service-test-password-"
password="$password_mark$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
. "$src/tests/release/recording.sh"
korvane_signing_cert "$work/input" "$password" "Korvane Service Test"
id="release-svc-id-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
secret="release-svc-secret-$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s\n' "$id" "$secret" >"$work/input/tunnel.env"

# The tunnel client and osslsigncode as the release runs them, each recording its start and
# whether the password (under any name) is in its environment.
korvane_recorder cloudflared "$client" "$work/client.log" >"$work/bin/cloudflared"
saved_osslsigncode="$(setting KORVANE_OSSLSIGNCODE)"
korvane_recorder osslsigncode "$saved_osslsigncode" "$work/osslsigncode.log" >"$work/bin/osslsigncode"
chmod +x "$work/bin/cloudflared" "$work/bin/osslsigncode"

saved_tunnel_env="$(setting KORVANE_RELEASE_TUNNEL_ENV)"
saved_pkcs12="$(setting KORVANE_SIGN_PKCS12)"
restore() {
    cmake -DKORVANE_RELEASE_CHECK_SERVICE=OFF -DKORVANE_OSSLSIGNCODE="$saved_osslsigncode" \
        -DKORVANE_RELEASE_TUNNEL_ENV="$saved_tunnel_env" -DKORVANE_SIGN_PKCS12="$saved_pkcs12" \
        "$build" >/dev/null
}
trap restore EXIT
cmake -DKORVANE_RELEASE_CHECK_SERVICE=ON -DKORVANE_OSSLSIGNCODE="$work/bin/osslsigncode" \
    -DKORVANE_RELEASE_TUNNEL_ENV="$work/input/tunnel.env" \
    -DKORVANE_SIGN_PKCS12="$work/input/signing.p12" "$build" >"$work/configure.log"

release() { # release NAME: the release target, its output in $work/NAME.log
    : >"$work/client.log"
    : >"$work/osslsigncode.log"
    status=0
    KORVANE_CLOUDFLARED="$work/bin/cloudflared" KORVANE_SIGN_PASSWORD="$password" \
        cmake --build "$build" --target release >"$work/$1.log" 2>&1 || status=$?
    printf '%s\n%s\n' "$id" "$secret" | grep -q -a -F -f - "$work/$1.log" &&
        bad "$1: the token shows in the release's output"
    [ -s "$work/client.log" ] || bad "$1: the release started no tunnel client"
    grep -q ' password$' "$work/client.log" && bad "$1: the password is in the tunnel client's environment"
    return 0
}

# Refused: the check's lines, and nothing made or signed; a stale file goes too.
ask "mode refuse"
mkdir -p "$build/release"
: >"$build/release/KorvaneLauncher-stale.zip"
release refused
[ "$status" -ne 0 ] || bad "refused: the release succeeded"
for host in "$@"; do
    grep -qF "[fail] $host: Cloudflare Access refuses the service token in tunnel.env" \
        "$work/refused.log" || bad "refused: no [fail] line for $host"
done
grep -qF "the service check (KORVANE_RELEASE_CHECK_SERVICE) failed" "$work/refused.log" ||
    bad "refused: the release does not say that the service check stopped it"
left="$(find "$build/release" "$build/release-work" -type f 2>/dev/null | tr '\n' ' ')"
[ -z "$left" ] || bad "refused: left behind: $left"
[ ! -s "$work/osslsigncode.log" ] || bad "refused: something was signed: $(cat "$work/osslsigncode.log")"
echo "refused: $(grep -F 'release:' "$work/refused.log" | head -n 1)"

# Accepted: the zip and SHA256SUMS, signed, with the tunnel.env that was checked.
ask "mode accept"
release accepted
if [ "$status" -ne 0 ]; then
    cat "$work/accepted.log"
    bad "accepted: the release failed"
fi
for host in "$@"; do
    grep -qF "[ok] $host: reached the game service" "$work/accepted.log" ||
        bad "accepted: no [ok] line for $host"
done
zip="$(ls "$build/release/"KorvaneLauncher-*.zip 2>/dev/null || true)"
[ -n "$zip" ] && [ -f "$build/release/SHA256SUMS" ] || bad "accepted: no zip and SHA256SUMS in release/"
grep -q '^osslsigncode sign ' "$work/osslsigncode.log" || bad "accepted: nothing was signed"
if [ -n "$zip" ]; then
    mkdir -p "$work/unpacked"
    (cd "$work/unpacked" && cmake -E tar xf "$zip")
    cmp -s "$work/unpacked/tunnel.env" "$work/input/tunnel.env" ||
        bad "accepted: the zip's tunnel.env is not the one checked"
    # The operator's kit comes with the release, beside the players' package and not in it,
    # named in SHA256SUMS.
    for kit in config.yml SERVER.txt settings.txt check-server-config check-service; do
        [ -s "$build/release/server/$kit" ] || bad "accepted: no release/server/$kit"
        [ ! -e "$work/unpacked/$kit" ] || bad "accepted: $kit is in the players' zip"
        grep -q "  server/$kit\$" "$build/release/SHA256SUMS" || bad "accepted: SHA256SUMS does not name server/$kit"
    done
fi
written="$(printf '%s\n' "$password" | grep -rl -a -F -f - "$work" 2>/dev/null || true)"
[ -z "$written" ] || bad "the password is written in $written"
rm -rf "$build/release"

# Every program the release starts, the service check's among them: the release script as the
# target runs it, with a recording stand-in first on PATH for every program there.
envcheck="$work/env-check"
korvane_record_every_program "$envcheck/path" "$envcheck/programs.log" "$password" ||
    failures=$((failures + 1))
: >"$work/client.log"
: >"$work/osslsigncode.log" # this run's signature only, not the accepted release's
if PATH="$envcheck/path:$PATH" KORVANE_CLOUDFLARED="$work/bin/cloudflared" \
    KORVANE_SIGN_PASSWORD="$password" /bin/sh "$src/tests/release/release-script.sh" "$src" "$build" \
    --work "$envcheck/release-work" --out "$envcheck/release" >"$envcheck/release.log" 2>&1; then
    leaked="$(cat "$envcheck/programs.log" "$work/client.log" | grep ' password$' | cut -d' ' -f1,2 | tr '\n' ',')"
    [ -z "$leaked" ] || bad "the password is in the environment of: $leaked"
    # The check's own steps were seen, so none of them passed unrecorded.
    for step in "sh $src/scripts/check-service.sh" "cloudflared --version" \
        "cloudflared access" "osslsigncode sign"; do
        cat "$envcheck/programs.log" "$work/client.log" "$work/osslsigncode.log" |
            grep -q -x -e "$step .*" ||
            bad "the release ran no \"$step\" (recorded: $(cut -d' ' -f1,2 "$envcheck/programs.log" | tr '\n' ','))"
    done
else
    cat "$envcheck/release.log"
    bad "the release with recording stand-ins failed"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "the release checks the service first: refused, it stops and leaves nothing; accepted, it ships"
