#!/bin/sh
# Packs the operator's kit of a release, after the build's `release` target has written it, as
# the release's own zip, and names it and each of its files in the release's SHA256SUMS, so that
# the copy on a server (check-service, check-server-config) can be checked against the release:
#   sh pack-server-kit.sh --zip ZIP --kit KIT_DIR --name NAME --out OUT
# Leaves OUT/NAME.zip and the SHA256SUMS there with the kit's lines added ("NAME.zip" and
# "server/FILE"), or, when anything fails, the SHA256SUMS as it was and no zip.
set -eu
zip="" kit="" name="" out=""
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { echo "release: $1 needs a value" >&2; exit 2; }
    case "$1" in
    --zip) zip="$2" ;;
    --kit) kit="$2" ;;
    --name) name="$2" ;;
    --out) out="$2" ;;
    *) echo "release: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
fail() {
    echo "release: $*" >&2
    rm -rf "$work" "$out/$name.zip"
    exit 1
}
work=""
case "$zip" in "" | *-NOTFOUND) fail "Debian's zip is needed to pack the server kit (apt-get install zip)" ;; esac
[ -d "$kit" ] || fail "no server kit in $kit"
[ -f "$out/SHA256SUMS" ] || fail "no SHA256SUMS in $out"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-kit-pack-XXXXXX")"
files="$(cd "$kit" && LC_ALL=C ls)"
[ -n "$files" ] || fail "the server kit in $kit is empty"
# One folder in the zip, server/, as SHA256SUMS names its files: unpacked beside SHA256SUMS,
# "sha256sum -c --ignore-missing SHA256SUMS" checks them.
mkdir "$work/server"
for file in $files; do
    cp "$kit/$file" "$work/server/$file"
    # The same files give the same zip: fixed modes and times; the Linux programs stay
    # programs once unpacked.
    if [ -x "$kit/$file" ]; then chmod 755 "$work/server/$file"; else chmod 644 "$work/server/$file"; fi
    touch -d "2000-01-01 00:00:00 UTC" "$work/server/$file"
done
touch -d "2000-01-01 00:00:00 UTC" "$work/server"
# shellcheck disable=SC2086 # one word per file
(cd "$work" && TZ=UTC "$zip" -X -D -q -9 "$work/$name.zip" $(for file in $files; do printf 'server/%s ' "$file"; done)) ||
    fail "zip failed"
{
    cat "$out/SHA256SUMS"
    (cd "$work" && sha256sum "$name.zip")
    (cd "$work" && for file in $files; do sha256sum "server/$file"; done)
} >"$work/SHA256SUMS"
mv "$work/$name.zip" "$out/$name.zip"
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
rm -rf "$work"
echo "release: $out/$name.zip"
