#!/bin/sh
# Installs what building and testing need on Debian 12, where it is missing.
set -eu
need=""
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need="$need cmake"
have make || need="$need make"
have x86_64-w64-mingw32-g++-posix || need="$need g++-mingw-w64-x86-64-posix"
[ -x /usr/lib/wine/wine64 ] || need="$need wine64"
have Xvfb || need="$need xvfb"
have xwd || need="$need x11-apps"
have xdpyinfo || need="$need x11-utils"
have convert || need="$need imagemagick"
have clang++ || need="$need clang"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
# libFuzzer and the sanitizers' runtimes for the host build
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need="$need libclang-rt-14-dev"
if [ -n "$need" ]; then
    echo "setup: installing$need"
    if [ "$(id -u)" -ne 0 ]; then
        SUDO=sudo
    else
        SUDO=
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
fi
