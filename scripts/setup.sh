#!/bin/sh
# Installs what building, testing and releasing need on Debian 12, and checks that the tools
# the scripts run are the ones those packages bring. A need is judged by its Debian package,
# never by whether a command of that name exists: another program of the same name may come
# first on PATH.
set -eu

# cmake, make, MinGW-w64: the build; wine64 (fonts-wine for the caption buttons) and xvfb:
# running the launcher and the tests; x11-apps, x11-utils, imagemagick: the screenshot;
# clang, libclang-rt-14-dev: the host build with sanitizers and libFuzzer; googletest: the tests;
# osslsigncode, openssl, zip: signing, checking and packing releases; g++, libboost-dev (Beast),
# libssl-dev: the edge stand-in, and the TLS of the operator's Linux checks (its static archive for the kit); iproute2, procps:
# its test bed's network namespace (ip) and finding the bed's own wineserver (pgrep).
packages="cmake make g++-mingw-w64-x86-64-posix wine64 fonts-wine xvfb x11-apps x11-utils
imagemagick clang libclang-rt-14-dev googletest osslsigncode openssl zip g++ libboost-dev
libssl-dev iproute2 procps"

setup_fail() {
    echo "setup: $*" >&2
    exit 1
}

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

command -v dpkg-query >/dev/null 2>&1 || setup_fail "this is not a Debian system (no dpkg-query)"

need=""
for package in $packages; do
    installed "$package" || need="$need $package"
done
if [ -n "$need" ]; then
    echo "setup: installing$need"
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || setup_fail "not root and no sudo: install$need by hand"
        SUDO=sudo
    else
        SUDO=
    fi
    $SUDO apt-get update -qq || setup_fail "apt-get update failed"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null ||
        setup_fail "apt-get install$need failed"
    for package in $need; do
        installed "$package" || setup_fail "package $package is still not installed"
    done
fi

# The tools by their own version output. They are run by these names or paths later on.
expect() { # expect WHAT PATTERN COMMAND...: the first line of COMMAND's output matches PATTERN
    what="$1"
    pattern="$2"
    shift 2
    first="$("$@" 2>&1 | head -n 1)" || true
    echo "$first" | grep -Eq "$pattern" ||
        setup_fail "$what: '$*' printed '${first:-nothing}', not what package it belongs to prints"
}
expect "CMake 3.25 or later" '^cmake version (3\.(2[5-9]|[3-9][0-9])|[4-9])\.' cmake --version
expect "CTest" '^ctest version ' ctest --version
expect "GNU make" '^GNU Make ' make --version
expect "MinGW-w64 g++" '^x86_64-w64-mingw32-g\+\+-posix .*[0-9]' x86_64-w64-mingw32-g++-posix --version
expect "Wine" '^wine-[0-9]' /usr/lib/wine/wine64 --version
expect "clang" 'clang version [0-9]' clang++ --version
expect "ImageMagick" 'ImageMagick' /usr/bin/convert-im6.q16 -version
expect "osslsigncode" '^osslsigncode [0-9]' osslsigncode --version
expect "OpenSSL" '^OpenSSL [0-9]' openssl version
expect "Info-ZIP zip" 'Info-ZIP' zip -v
expect "host g++" '^g\+\+ .*[0-9]' g++ --version
expect "iproute2's ip" 'iproute2' ip -V
expect "procps' pgrep" 'procps' pgrep -V
[ -x /usr/bin/Xvfb ] || setup_fail "Xvfb missing although xvfb is installed"
[ -f /usr/include/boost/beast/websocket.hpp ] || setup_fail "Boost.Beast is missing"
[ -f /usr/src/googletest/CMakeLists.txt ] || setup_fail "GoogleTest's source is missing"
# libyaml's source, which both builds compile (the MinGW one has no Debian package of it).
sh "$(dirname "$0")/libyaml-source.sh" || setup_fail "libyaml's source could not be fetched (see above)"
exit 0
