#!/bin/sh
# Makes the release package; run by the build's `release` target, which passes every option.
# The signing password is read from the environment variable KORVANE_SIGN_PASSWORD and handed
# to osslsigncode on its standard input only: it is never an argument of any process, never
# written to a file, and in the environment of no program this script starts.
#
# In OUT it leaves KorvaneLauncher-MODE-VERSION.zip and SHA256SUMS, or, when anything fails,
# nothing at all; the work is done in WORK and moved into OUT only at the end. With
# --check-service BUILD, the live service is checked first (scripts/check-service.sh with
# BUILD's hostnames and the tunnel.env to ship): a token that does not open it stops the release
# before anything is signed or packed.
set -eu

# Before any program starts, the password moves into a variable of this shell alone. The unset
# first: a variable of that name taken from the environment would stay exported.
unset sign_password
password_given="${KORVANE_SIGN_PASSWORD+set}"
sign_password="${KORVANE_SIGN_PASSWORD-}"
unset KORVANE_SIGN_PASSWORD

launcher="" check="" mode="" version="" tool="" template="" cloudflared="" tunnel_env="" pkcs12=""
timestamp_url="" osslsigncode="" zip="" work="" out="" check_service="" kit_programs=""
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { echo "release: $1 needs a value" >&2; exit 2; }
    case "$1" in
    --launcher) launcher="$2" ;;
    --check) check="$2" ;;
    --mode) mode="$2" ;;
    --version) version="$2" ;;
    --tool) tool="$2" ;;
    --guide-template) template="$2" ;;
    --cloudflared) cloudflared="$2" ;;
    --tunnel-env) tunnel_env="$2" ;;
    --pkcs12) pkcs12="$2" ;;
    --timestamp-url) timestamp_url="$2" ;;
    --osslsigncode) osslsigncode="$2" ;;
    --zip) zip="$2" ;;
    --work) work="$2" ;;
    --out) out="$2" ;;
    --check-service) check_service="$2" ;;
    # A Windows program of the server kit, signed like the players' programs into
    # OUT/server-programs/ (copied there unsigned when the release is not signed).
    --kit-program) kit_programs="$kit_programs
$2" ;;
    *) echo "release: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

fail() {
    echo "release: $*" >&2
    rm -rf "$work"
    exit 1
}

# A build-tool setting that is "NOTFOUND" counts as not found.
case "$osslsigncode" in *-NOTFOUND) osslsigncode="" ;; esac
case "$zip" in *-NOTFOUND) zip="" ;; esac

# Nothing of an earlier release may stay beside a failed one.
rm -rf "$out" "$work"
mkdir -p "$work/package" "$work/unsigned"

name="KorvaneLauncher-$mode-$version"
[ -n "$zip" ] || fail "Debian's zip is needed to make the package (apt-get install zip)"

if [ -n "$cloudflared" ]; then
    [ -f "$cloudflared" ] || fail "KORVANE_RELEASE_CLOUDFLARED: no file $cloudflared"
    reason="$("$tool" check-program "$cloudflared")" ||
        fail "KORVANE_RELEASE_CLOUDFLARED must be the x86-64 Windows tunnel client: $reason"
fi
if [ -n "$tunnel_env" ]; then
    [ -f "$tunnel_env" ] || fail "KORVANE_RELEASE_TUNNEL_ENV: no file $tunnel_env"
    reason="$("$tool" check-env "$tunnel_env")" ||
        fail "KORVANE_RELEASE_TUNNEL_ENV would not give players a token the service takes:
$reason"
fi
if [ -n "$check_service" ]; then
    [ -n "$tunnel_env" ] ||
        fail "KORVANE_RELEASE_CHECK_SERVICE is ON, but there is no KORVANE_RELEASE_TUNNEL_ENV to check"
    if ! reason="$(sh "$(dirname "$0")/check-service.sh" --build "$check_service" "$tunnel_env" 2>&1)"; then
        fail "the service check (KORVANE_RELEASE_CHECK_SERVICE) failed, so players would not reach the service with this tunnel.env:
$(printf '%s\n' "$reason" | grep -v '^\[ok\]')"
    fi
    printf '%s\n' "$reason"
fi

[ -f "$launcher" ] || fail "the launcher KorvaneLauncher.exe is missing: ${launcher:-not given}"
[ -f "$check" ] || fail "the connection check KorvaneCheck.exe is missing: ${check:-not given}"
cp "$launcher" "$work/unsigned/KorvaneLauncher.exe"
cp "$check" "$work/unsigned/KorvaneCheck.exe"
programs="KorvaneLauncher.exe KorvaneCheck.exe"
kit_names=""
while IFS= read -r kit_program; do
    [ -n "$kit_program" ] || continue
    [ -f "$kit_program" ] || fail "the server kit's program $kit_program is missing"
    kit_name="$(basename "$kit_program")"
    case "$kit_name" in *.exe) ;; *) fail "the server kit's program $kit_program is no .exe" ;; esac
    cp "$kit_program" "$work/unsigned/$kit_name"
    kit_names="$kit_names $kit_name"
done <<KIT
$kit_programs
KIT
if [ -n "$pkcs12" ]; then
    [ -n "$osslsigncode" ] || fail "KORVANE_SIGN_PKCS12 is set but osslsigncode was not found"
    [ -r "$pkcs12" ] || fail "KORVANE_SIGN_PKCS12: cannot read $pkcs12"
    [ "$password_given" = set ] ||
        fail "KORVANE_SIGN_PKCS12 is set but the environment variable KORVANE_SIGN_PASSWORD is not"
    title="$("$tool" profile "$mode" title)" && url="$("$tool" profile "$mode" registerURL)" ||
        fail "the profile of game $mode cannot be read"
    set -- -h sha256 -n "$title" -i "$url"
    [ -z "$timestamp_url" ] || set -- "$@" -ts "$timestamp_url"
    for program in $programs $kit_names; do
        # printf is the shell's own, so the password shows on no process's command line;
        # osslsigncode 2.5 reads it from /dev/stdin (not from "-").
        if ! log="$(printf '%s' "$sign_password" |
            "$osslsigncode" sign -pkcs12 "$pkcs12" -readpass /dev/stdin "$@" \
                -in "$work/unsigned/$program" -out "$work/package/$program" 2>&1)"; then
            fail "signing failed ($program): $log"
        fi
        # What is published must give back the unsigned build when its signature is removed.
        "$osslsigncode" remove-signature -in "$work/package/$program" \
            -out "$work/removed.exe" >/dev/null 2>&1 ||
            fail "osslsigncode cannot remove the signature it made on $program"
        cmp -s "$work/removed.exe" "$work/unsigned/$program" ||
            fail "the signed $program without its signature differs from the unsigned build"
        rm -f "$work/removed.exe"
    done
else
    for program in $programs $kit_names; do
        cp "$work/unsigned/$program" "$work/package/$program"
    done
fi

sha="$(sha256sum "$work/package/KorvaneLauncher.exe" | cut -d' ' -f1)"
"$tool" guide "$mode" "$version" "$sha" "$template" "$work/package/KorvaneLauncher.txt" ||
    fail "the player's guide could not be made"
files="$programs KorvaneLauncher.txt"
if [ -n "$cloudflared" ]; then
    cp "$cloudflared" "$work/package/cloudflared.exe"
    files="$files cloudflared.exe"
fi
if [ -n "$tunnel_env" ]; then
    cp "$tunnel_env" "$work/package/tunnel.env"
    files="$files tunnel.env"
fi

# The same files give the same zip: fixed modes and times, no owner or extra time fields,
# times written as UTC.
cd "$work/package"
# shellcheck disable=SC2086
chmod 644 $files
# shellcheck disable=SC2086
touch -d "2000-01-01 00:00:00 UTC" $files
# shellcheck disable=SC2086
TZ=UTC "$zip" -X -D -q -9 "../$name.zip" $files || fail "zip failed"
cd "$work"
{
    sha256sum "$name.zip"
    # shellcheck disable=SC2086
    (cd package && sha256sum $files)
    for program in $programs; do
        sha256sum "unsigned/$program"
    done
} >SHA256SUMS

mkdir -p "$out"
mv "$work/$name.zip" "$work/SHA256SUMS" "$out/"
if [ -n "$kit_names" ]; then
    mkdir -p "$out/server-programs"
    for program in $kit_names; do
        mv "$work/package/$program" "$out/server-programs/"
    done
fi
rm -rf "$work"
echo "release: $out/$name.zip"
cat "$out/SHA256SUMS"
