#!/bin/sh
# Builds the launcher and the connection check twice from copies of the sources in two
# differently named folders and fails unless each program's two files are byte-identical.
#   sh scripts/check-reproducible.sh SOURCE_DIR WORK_DIR
set -eu
src="$1"
work="$2"
rm -rf "$work"
for copy in first-copy second/copy-two; do
    mkdir -p "$work/$copy"
    (cd "$src" && tar cf - --exclude=./build --exclude=./.git .) | tar xf - -C "$work/$copy"
    # libyaml's checked source, which the configure step needs, as scripts/setup.sh left it.
    mkdir -p "$work/$copy/build/deps"
    cp -R "$src/build/deps/libyaml-0.2.5" "$work/$copy/build/deps/"
    cmake -S "$work/$copy" -B "$work/$copy/out" \
        -DCMAKE_TOOLCHAIN_FILE="$work/$copy/cmake/mingw-w64-x86_64.cmake" \
        -DKORVANE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/$copy/out" -j 2 --target KorvaneLauncher KorvaneCheck >/dev/null
done
for program in KorvaneLauncher.exe KorvaneCheck.exe; do
    a="$work/first-copy/out/bin/$program"
    b="$work/second/copy-two/out/bin/$program"
    sha256sum "$a" "$b"
    cmp "$a" "$b"
done
rm -rf "$work"
echo "reproducible: identical"
