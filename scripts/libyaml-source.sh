#!/bin/sh
# Puts the source of libyaml, the YAML parser the tunnel configuration check reads config.yml and
# the connector's JSON with, in DIR (default build/deps): Debian's own source package, fetched
# through this machine's Debian mirror with apt's signature checks, then checked once more
# against the archive's digest written here. Both builds (the host's and MinGW's) compile it
# from there, so both read YAML with the same code.
#   sh scripts/libyaml-source.sh [DIR]
# Leaves DIR/libyaml-0.2.5 and exits 0, or says why and exits 1. Nothing is fetched when DIR
# already holds the checked source.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="${1:-$root/build/deps}"
version=0.2.5
archive="libyaml_${version}.orig.tar.gz"
digest=fa240dbf262be053f3898006d502d514936c818e422afdcf33921c63bed9bf2e
source_dir="$deps/libyaml-$version"

fail() {
    echo "libyaml-source: $*" >&2
    exit 1
}

[ -f "$source_dir/.checked" ] && exit 0
mkdir -p "$deps"
work="$(mktemp -d "$deps/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ ! -f "$deps/$archive" ] || ! echo "$digest  $deps/$archive" | sha256sum -c --status; then
    # This machine's own Debian sources, as source indexes: apt checks the indexes against the
    # signed Release files, and the archive against the indexes.
    mkdir -p "$work/parts" "$work/lists/partial"
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$file" >"$work/parts/$(basename "$file")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$work/parts/main.list"
    fi
    set -- -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts" \
        -o Dir::State::Lists="$work/lists" -o Debug::NoLocking=1 -qq
    apt-get "$@" update >"$work/update.log" 2>&1 || {
        cat "$work/update.log" >&2
        fail "apt-get update of the source indexes failed"
    }
    (cd "$work" && apt-get "$@" source --download-only "libyaml=$version-1") >"$work/source.log" 2>&1 || {
        cat "$work/source.log" >&2
        fail "apt-get source libyaml=$version-1 failed"
    }
    echo "$digest  $work/$archive" | sha256sum -c --status ||
        fail "$archive is not the archive this project was written against (its SHA-256 differs)"
    mv "$work/$archive" "$deps/$archive"
fi
rm -rf "$source_dir"
tar -xzf "$deps/$archive" -C "$work"
[ -f "$work/libyaml-$version/include/yaml.h" ] || fail "$archive holds no include/yaml.h"
mv "$work/libyaml-$version" "$source_dir"
: >"$source_dir/.checked"
