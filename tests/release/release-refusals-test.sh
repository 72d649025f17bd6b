#!/bin/sh
# In the build folder release-test.sh set up (signed release already made): the release stops
# with the reason and leaves nothing in release/ when the password is wrong or missing, the
# tunnel client is not an x86-64 Windows program, or the tunnel.env would give players no
# token; and an unsigned release, made twice, and once more by another user with another umask
# in another time zone, gives the same zip holding the unsigned build.
#   sh release-refusals-test.sh WORK_DIR TUNNEL_STANDIN
set -eu
work="$1" standin="$2"
build="$work/build"
input="$work/input"
failures=0
bad() {
    printf "FAIL: %s\n" "$*"
    failures=$((failures + 1))
}
[ -f "$input/signing.p12" ] || { echo "FAIL: no release build in $work"; exit 1; }

printf 'not a program\n' >"$input/notes.txt"
# The stand-in with its machine field made 32-bit x86 (0x014c).
cp "$standin" "$input/x86.exe"
pe="$(od -An -t u4 -j 60 -N 4 "$standin" | tr -d ' ')"
printf '\114\001' | dd of="$input/x86.exe" bs=1 seek=$((pe + 4)) conv=notrunc 2>/dev/null
printf '\357\273\277CF_ACCESS_CLIENT_ID=refusal-id\nCF_ACCESS_CLIENT_SECRET=refusal-secret\n' \
    >"$input/bom.env"

good="-DKORVANE_RELEASE_CLOUDFLARED=$standin -DKORVANE_RELEASE_TUNNEL_ENV=$input/tunnel.env"
# refused NAME PASSWORD|- EXPECTED_TEXT CMAKE_SETTING...: the release must fail, say so, and
# leave no zip and no signed file behind.
refused() {
    name="$1" password="$2" expected="$3"
    shift 3
    # shellcheck disable=SC2086
    cmake $good "$@" "$build" >/dev/null
    # Something from an earlier release must not survive a failed one either.
    mkdir -p "$build/release"
    : >"$build/release/KorvaneLauncher-stale.zip"
    status=0
    if [ "$password" = - ]; then
        env -u KORVANE_SIGN_PASSWORD cmake --build "$build" --target release >"$work/$name.log" 2>&1 ||
            status=$?
    else
        KORVANE_SIGN_PASSWORD="$password" cmake --build "$build" --target release \
            >"$work/$name.log" 2>&1 || status=$?
    fi
    [ "$status" -ne 0 ] || bad "$name: the release succeeded"
    grep -qF -- "$expected" "$work/$name.log" || {
        bad "$name: no \"$expected\" in:"
        cat "$work/$name.log"
    }
    left="$(find "$build/release" "$build/release-work" -type f 2>/dev/null | tr '\n' ' ')"
    [ -z "$left" ] || bad "$name: left behind: $left"
    echo "$name: stopped with: $(grep -F 'release:' "$work/$name.log" | head -n 1)"
}

refused wrong-password "not-the-password" "Wrong password" -DKORVANE_SIGN_PKCS12="$input/signing.p12"
grep -r -a -q -F "not-the-password" "$build" && bad "the wrong password is written in the build"
refused no-password - "KORVANE_SIGN_PASSWORD is not" -DKORVANE_SIGN_PKCS12="$input/signing.p12"
refused unreadable-certificate "x" "signing failed" -DKORVANE_SIGN_PKCS12="$input/notes.txt"
refused text-as-tunnel-client - "not a Windows program file" -DKORVANE_SIGN_PKCS12= \
    -DKORVANE_RELEASE_CLOUDFLARED="$input/notes.txt"
refused x86-tunnel-client - "32-bit x86, not for x86-64" -DKORVANE_SIGN_PKCS12= \
    -DKORVANE_RELEASE_CLOUDFLARED="$input/x86.exe"
refused bom-tunnel-env - "$input/bom.env:1: the file starts with a UTF-8 byte-order mark" \
    -DKORVANE_SIGN_PKCS12= -DKORVANE_RELEASE_TUNNEL_ENV="$input/bom.env"
grep -qF "refusal-" "$work/bom-tunnel-env.log" && bad "the refused tunnel.env's token shows"
# A comment after the secret: a launcher would send it as part of the token.
printf 'CF_ACCESS_CLIENT_ID=refusal-id\nCF_ACCESS_CLIENT_SECRET=refusal-secret  # rotated 2027-01-01\n' \
    >"$input/comment.env"
refused comment-tunnel-env - "$input/comment.env:2: the value of CF_ACCESS_CLIENT_SECRET is no token Cloudflare makes: a comment after the value is read as part of it" \
    -DKORVANE_SIGN_PKCS12= -DKORVANE_RELEASE_TUNNEL_ENV="$input/comment.env"
grep -qE "refusal-|rotated" "$work/comment-tunnel-env.log" && bad "the refused tunnel.env's value shows"

# Unsigned, twice, a few seconds apart: the same zip, with the unsigned build in it.
# shellcheck disable=SC2086
cmake $good -DKORVANE_SIGN_PKCS12= "$build" >/dev/null
for run in 1 2; do
    env -u KORVANE_SIGN_PASSWORD cmake --build "$build" --target release >"$work/unsigned-$run.log" 2>&1 ||
        { cat "$work/unsigned-$run.log"; bad "unsigned release $run failed"; }
    zip="$(ls "$build"/release/KorvaneLauncher-*.zip)"
    cp "$zip" "$work/unsigned-$run.zip"
    cp "$(ls "$build"/release/KorvaneServerKit-*.zip)" "$work/unsigned-kit-$run.zip"
    [ "$run" = 2 ] || sleep 3
done
cmp "$work/unsigned-1.zip" "$work/unsigned-2.zip" || bad "two unsigned releases differ"
cmp "$work/unsigned-kit-1.zip" "$work/unsigned-kit-2.zip" || bad "two unsigned releases' kits differ"
# Once more as another user, with umask 077, in a time zone 14 hours ahead of UTC: the same
# zip. It is made from copies of what the release reads, in a folder of that user's, so the
# build tree need not be readable for it. Without root, only the umask and the zone change.
other="$(mktemp -d /tmp/korvane-release-other.XXXXXX)"
trap 'rm -rf "$other"' EXIT
tree="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$other/src/scripts" "$other/src/tools" "$other/src/tests/release" "$other/build/bin" \
    "$other/build/release-tool/bin" "$other/input"
cp "$tree/scripts/make-release.sh" "$other/src/scripts/"
cp "$tree/tools/KorvaneLauncher.txt.in" "$other/src/tools/"
cp "$tree/tests/release/release-script.sh" "$other/src/tests/release/"
cp "$build/CMakeCache.txt" "$other/build/"
cp "$build/bin/KorvaneLauncher.exe" "$build/bin/KorvaneCheck.exe" "$other/build/bin/"
cp "$build/release-tool/bin/release_tool" "$build/release-tool/bin/service_check" \
    "$build/release-tool/bin/config_check" "$other/build/release-tool/bin/"
cp "$tree/tools/SERVER.txt.in" "$other/src/tools/"
cp "$standin" "$other/input/cloudflared.exe"
cp "$input/tunnel.env" "$other/input/tunnel.env"
as_other="" expected="$(id -u) 0077 +1400"
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$other"
    as_other="setpriv --reuid=65534 --regid=65534 --clear-groups"
    expected="65534 0077 +1400"
else
    echo "refusals: not root, so the other release runs as this user"
fi
# shellcheck disable=SC2016
in_other='umask 077 && export TZ=LINT-14 && cd "$0" && "$@"'
# shellcheck disable=SC2016,SC2086
seen="$($as_other sh -c "$in_other" "$other" sh -c 'echo "$(id -u) $(umask) $(date +%z)"')"
[ "$seen" = "$expected" ] || bad "the other release would run as \"$seen\", not \"$expected\""
# shellcheck disable=SC2086
$as_other sh -c "$in_other" "$other" sh "$other/src/tests/release/release-script.sh" \
    "$other/src" "$other/build" --pkcs12 "" --cloudflared "$other/input/cloudflared.exe" \
    --tunnel-env "$other/input/tunnel.env" --work "$other/release-work" --out "$other/release" \
    >"$work/unsigned-other.log" 2>&1 ||
    { cat "$work/unsigned-other.log"; bad "the other release failed"; }
cmp "$work/unsigned-1.zip" "$other/release/$(basename "$zip")" ||
    bad "the release made as $seen differs from the one made here"
# The release script's part of SHA256SUMS; the kit's lines follow it in the target's.
head -n "$(wc -l <"$other/release/SHA256SUMS")" "$build/release/SHA256SUMS" |
    cmp - "$other/release/SHA256SUMS" ||
    bad "the SHA256SUMS made as $seen differs from the one made here"
# The server kit as the release target makes it, there: the same bytes, and its programs
# executable whatever the umask.
mode="$(sed -n 's/^GAME_MODE:STRING=//p' "$build/CMakeCache.txt")"
[ "$mode" = rf ] || mode=pw
# shellcheck disable=SC2086
$as_other sh -c "$in_other" "$other" sh -c 'mkdir -p "$1/kit" && "$1/build/release-tool/bin/release_tool" server-kit "$2" "$3" "$1/src/tools/SERVER.txt.in" "$1/build/release-tool/bin/config_check" "$1/build/release-tool/bin/service_check" "$1/kit"' \
    sh "$other" "$mode" "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" \
    >"$work/kit-other.log" 2>&1 || bad "the other kit failed: $(cat "$work/kit-other.log")"
for file in SERVER.txt check-server-config check-service config.yml settings.txt; do
    cmp "$build/release/server/$file" "$other/kit/$file" || bad "the kit's $file made as $seen differs"
done
for program in check-server-config check-service; do
    [ "$(stat -c %a "$other/kit/$program")" = 755 ] ||
        bad "the kit's $program made with umask 077 has mode $(stat -c %a "$other/kit/$program")"
done
rm -rf "$work/unsigned-zip"
mkdir -p "$work/unsigned-zip"
(cd "$work/unsigned-zip" && cmake -E tar xf "$work/unsigned-1.zip")
cmp "$work/unsigned-zip/KorvaneLauncher.exe" "$build/bin/KorvaneLauncher.exe" ||
    bad "the unsigned release does not hold the unsigned build"
exe_sum="$(grep '  KorvaneLauncher.exe$' "$build/release/SHA256SUMS" | cut -d' ' -f1)"
unsigned_sum="$(grep '  unsigned/KorvaneLauncher.exe$' "$build/release/SHA256SUMS" | cut -d' ' -f1)"
[ -n "$exe_sum" ] && [ "$exe_sum" = "$unsigned_sum" ] ||
    bad "unsigned release: SHA256SUMS gives the launcher $exe_sum and the unsigned build $unsigned_sum"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "refusals: each stopped the release and left nothing; unsigned releases identical, also made as (uid, umask, UTC offset) $seen"
