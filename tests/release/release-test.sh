#!/bin/sh
# Makes a release in a build folder of its own, signed with a throw-away certificate made here,
# with the stand-in tunnel client and a good tunnel.env, and checks what an operator publishes
# and a player gets, the server kit included (for a Windows server, given
# -DKORVANE_SERVER_SYSTEM=windows: its programs signed like the players'); then unpacks the zip
# into PACKAGE_DIR for the test that runs it.
#   sh release-test.sh SOURCE_DIR WORK_DIR UNSIGNED_EXE TUNNEL_STANDIN OSSLSIGNCODE PACKAGE_DIR
#                      [-DSETTING=value...]
# UNSIGNED_EXE is the launcher of the calling build: the same sources and settings, built in
# another folder. The settings are the calling build's profile settings.
set -eu
src="$1" work="$2" unsigned_exe="$3" standin="$4" osslsigncode="$5" package_dir="$6"
shift 6
rm -rf "$work"
mkdir -p "$work/input" "$work/bin"
failures=0
bad() {
    printf "FAIL: %s\n" "$*"
    failures=$((failures + 1))
}
# What a pattern holds stays off every command line: grep takes it on its standard input.
holds() { # holds TEXT FILE...: whether any FILE holds TEXT
    text="$1"
    shift
    printf '%s\n' "$text" | grep -q -a -F -f - "$@" 2>/dev/null
}

# A throw-away code-signing certificate; its password is made here and lives only in this
# shell and the environment of the build.
# Its fixed beginning, no secret itself, finds it wherever it is copied.
password_mark="korvane-release-test-password-"
password="$password_mark$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
. "$src/tests/release/recording.sh"
korvane_signing_cert "$work/input" "$password" "Korvane Release Test"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Someone Else" \
    -keyout "$work/input/other-key.pem" -out "$work/input/other-cert.pem" 2>/dev/null
printf 'CF_ACCESS_CLIENT_ID=release-test-id\nCF_ACCESS_CLIENT_SECRET=release-test-secret\n' \
    >"$work/input/tunnel.env"
# osslsigncode as the release runs it, with its command line kept for a look afterwards.
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode-commands.log"
exec "$osslsigncode" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"

build="$work/build"
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DKORVANE_BUILD_TESTS=OFF -DKORVANE_PACKAGE_VERSION=1.0.0-r2+rotated "$@" \
    -DKORVANE_RELEASE_CLOUDFLARED="$standin" -DKORVANE_RELEASE_TUNNEL_ENV="$work/input/tunnel.env" \
    -DKORVANE_SIGN_PKCS12="$work/input/signing.p12" -DKORVANE_OSSLSIGNCODE="$work/bin/osslsigncode" \
    >"$work/configure.log"
mode="$(sed -n 's/^GAME_MODE:STRING=//p' "$build/CMakeCache.txt")"
[ "$mode" = rf ] || mode=pw
# The package's version, as the operator set it: in the zip's name and SHA256SUMS.
version=1.0.0-r2+rotated
name="KorvaneLauncher-$mode-$version"
kit_name="KorvaneServerKit-$mode-$version"

# The release, with every process's command line looked at while it runs.
KORVANE_SIGN_PASSWORD="$password" cmake --build "$build" -j 2 --target release \
    >"$work/release.log" 2>&1 &
release_pid=$!
samples=0
seen=""
while kill -0 "$release_pid" 2>/dev/null; do
    seen="$seen$(printf '%s\n' "$password" | grep -l -a -F -f - /proc/[0-9]*/cmdline 2>/dev/null || true)"
    samples=$((samples + 1))
done
release_status=0
wait "$release_pid" || release_status=$?
echo "release: exit $release_status; process lists looked at $samples times"
if [ "$release_status" -ne 0 ]; then
    cat "$work/release.log"
    echo "FAIL: the release did not succeed"
    exit 1
fi
[ -z "$seen" ] || bad "the password showed on a command line: $seen"
holds "-readpass /dev/stdin" "$work/osslsigncode-commands.log" ||
    bad "osslsigncode did not read the password from its standard input"
grep -q -e '-pass ' "$work/osslsigncode-commands.log" && bad "a password was passed with -pass"

# release/ holds the players' zip, the operator's kit in server/ and packed as a zip of its own,
# and SHA256SUMS; the players' zip holds exactly the player's files, none of the kit's.
[ "$(LC_ALL=C ls "$build/release" | tr '\n' ' ')" = "$name.zip $kit_name.zip SHA256SUMS server " ] ||
    bad "release/ holds: $(ls "$build/release" | tr '\n' ' ')"
server_system="$(sed -n 's/^KORVANE_SERVER_SYSTEM:STRING=//p' "$build/CMakeCache.txt")"
if [ "$server_system" = windows ]; then
    kit_files="SERVER.txt check-server-config.exe check-service.exe config.yml settings.txt"
else
    kit_files="SERVER.txt check-server-config check-service config.yml settings.txt"
fi
[ "$(LC_ALL=C ls "$build/release/server" | tr '\n' ' ')" = "$kit_files " ] ||
    bad "release/server/ holds: $(ls "$build/release/server" 2>&1 | tr '\n' ' ')"
# The kit's zip: one folder, server/, the kit's files byte for byte, its programs programs.
kit_listing="$(cmake -E tar tf "$build/release/$kit_name.zip" | LC_ALL=C sort | tr '\n' ' ')"
[ "$kit_listing" = "$(for file in $kit_files; do printf 'server/%s ' "$file"; done)" ] ||
    bad "the kit's zip holds: $kit_listing"
kit_unpacked="$work/kit-unpacked"
mkdir -p "$kit_unpacked"
(cd "$kit_unpacked" && cmake -E tar xf "$build/release/$kit_name.zip") || bad "the kit's zip does not unpack"
for file in $kit_files; do
    cmp -s "$build/release/server/$file" "$kit_unpacked/server/$file" ||
        bad "the kit's zip holds another $file than release/server/"
    case "$file" in
    check-*) [ -x "$kit_unpacked/server/$file" ] || bad "the kit's $file is no program once unpacked" ;;
    esac
done
listing="$(cmake -E tar tf "$build/release/$name.zip" | sort | tr '\n' ' ')"
[ "$listing" = "KorvaneCheck.exe KorvaneLauncher.exe KorvaneLauncher.txt cloudflared.exe tunnel.env " ] ||
    bad "the zip holds: $listing"
unpacked="$work/unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$build/release/$name.zip")
exe="$unpacked/KorvaneLauncher.exe"
cmp -s "$unpacked/cloudflared.exe" "$standin" || bad "cloudflared.exe is not the given tunnel client"
cmp -s "$unpacked/tunnel.env" "$work/input/tunnel.env" || bad "tunnel.env is not the given file"
[ "$(head -n 1 "$unpacked/KorvaneLauncher.txt" | sed 's/.* - launcher //' | tr -d '\r')" = "$version" ] ||
    bad "the guide's first line does not name package $version: $(head -n 1 "$unpacked/KorvaneLauncher.txt")"

# The signature: made with the given certificate, for this product, and nobody else's.
if "$osslsigncode" verify -in "$exe" -CAfile "$work/input/cert.pem" >"$work/verify.log" 2>&1; then
    title="$("$build/release-tool/bin/release_tool" profile "$mode" title)"
    url="$("$build/release-tool/bin/release_tool" profile "$mode" registerURL)"
    grep -qF "Text description: $title" "$work/verify.log" || bad "signature description is not \"$title\""
    grep -qF "URL description: $url" "$work/verify.log" || bad "signature link is not $url"
    grep -qF "Message digest algorithm  : SHA256" "$work/verify.log" || bad "not a SHA-256 signature"
else
    cat "$work/verify.log"
    bad "the signature does not verify against the test certificate"
fi
"$osslsigncode" verify -in "$exe" -CAfile "$work/input/other-cert.pem" >/dev/null 2>&1 &&
    bad "the signature verifies against a certificate that did not make it"

# Without its signature the launcher is the unsigned build, this folder's and the caller's.
"$osslsigncode" remove-signature -in "$exe" -out "$work/removed.exe" >/dev/null
cmp -s "$exe" "$build/bin/KorvaneLauncher.exe" && bad "the launcher in the zip is not signed"
cmp "$work/removed.exe" "$build/bin/KorvaneLauncher.exe" ||
    bad "with its signature removed the launcher differs from the unsigned build"
cmp "$work/removed.exe" "$unsigned_exe" ||
    bad "with its signature removed the launcher differs from the build in $unsigned_exe"
# The connection check beside it is signed alike.
"$osslsigncode" verify -in "$unpacked/KorvaneCheck.exe" -CAfile "$work/input/cert.pem" \
    >/dev/null 2>&1 || bad "KorvaneCheck.exe is not signed with the test certificate"
"$osslsigncode" remove-signature -in "$unpacked/KorvaneCheck.exe" -out "$work/removed-check.exe" \
    >/dev/null
cmp "$work/removed-check.exe" "$build/bin/KorvaneCheck.exe" ||
    bad "with its signature removed KorvaneCheck.exe differs from the unsigned build"

# A Windows kit's programs are signed alike, and are the build's own without the signature.
[ "$server_system" = windows ] && kit_programs="check-server-config.exe:config_check.exe
check-service.exe:service_check.exe" || kit_programs=""
for program in $kit_programs; do
    kit_program="$build/release/server/${program%%:*}"
    "$osslsigncode" verify -in "$kit_program" -CAfile "$work/input/cert.pem" >/dev/null 2>&1 ||
        bad "the kit's ${program%%:*} is not signed with the test certificate"
    rm -f "$work/removed-kit.exe" # osslsigncode writes no file that is there
    "$osslsigncode" remove-signature -in "$kit_program" -out "$work/removed-kit.exe" >/dev/null
    cmp "$work/removed-kit.exe" "$build/bin/${program#*:}" ||
        bad "with its signature removed the kit's ${program%%:*} differs from the build's ${program#*:}"
done

# SHA256SUMS names the zip, each file in it and the unsigned launcher, then the kit's zip and
# each file of the kit as server/FILE, and each hash checks out where a player, an operator or
# anyone else finds the file.
sums="$build/release/SHA256SUMS"
names="$(sed 's/^[0-9a-f]\{64\}  //' "$sums" | tr '\n' ' ')"
kit_names="$kit_name.zip $(for file in $kit_files; do printf 'server/%s ' "$file"; done)"
[ "$names" = "$name.zip KorvaneLauncher.exe KorvaneCheck.exe KorvaneLauncher.txt cloudflared.exe tunnel.env unsigned/KorvaneLauncher.exe unsigned/KorvaneCheck.exe $kit_names" ] ||
    bad "SHA256SUMS names: $names"
check="$work/sums-check"
mkdir -p "$check/unsigned" "$check/server"
cp "$build/release/$name.zip" "$build/release/$kit_name.zip" "$unpacked"/* "$check/"
cp "$kit_unpacked/server"/* "$check/server/"
cp "$work/removed.exe" "$check/unsigned/KorvaneLauncher.exe"
cp "$work/removed-check.exe" "$check/unsigned/KorvaneCheck.exe"
(cd "$check" && sha256sum --strict -c "$sums") >"$work/sums.log" 2>&1 ||
    bad "SHA256SUMS does not match: $(cat "$work/sums.log")"

# The player's guide: the profile's title and site, the hash of the launcher beside it, how to
# check it, and the launcher's own status texts (each checked against its source).
guide="$unpacked/KorvaneLauncher.txt"
sha="$(sha256sum "$exe" | cut -d' ' -f1)"
url="$("$build/release-tool/bin/release_tool" profile "$mode" registerURL)"
title="$("$build/release-tool/bin/release_tool" profile "$mode" title)"
game_exe=elementclient.exe
[ "$mode" = pw ] || game_exe=rflauncher.exe
for text in "$title" "$url" "$sha" "Get-FileHash .\\KorvaneLauncher.exe" \
    "certutil -hashfile KorvaneLauncher.exe SHA256" "Ready to play." "Connecting tunnel (" \
    "Launching game..." "Game running! Tunnel active." "Error: missing tunnel.env" \
    "Failed to start cloudflared.exe" "Tunnel timed out on " "Could not connect tunnel to " \
    "Failed to launch $game_exe" "missing token in "; do
    grep -qF -- "$text" "$guide" || bad "the guide lacks \"$text\""
done
# What the real tunnel client's tests showed: a timed-out tunnel is a client that could not run
# (on Linux, a Wine without bcryptprimitives.dll), and a refused token or a blocked network shows
# only as a game that cannot connect, which the connection check explains.
for text in "The game starts but cannot reach its server" "Playing on Linux" \
    "bcryptprimitives.dll not found" "Wine 9.0 or later" "antivirus program" \
    "get the current package from" "KorvaneCheck.exe" "[ok], [warn] or" "\"Result:\"" \
    "\"Copy report\""; do
    grep -qiF -- "$text" "$guide" || bad "the guide lacks \"$text\""
done
for text in "Result: " "[ok]" "[warn]" "[fail]" "Copy report"; do
    grep -rqF -- "\"$text" "$src/src/check" "$src/src/common/check_line.cpp" ||
        bad "the check no longer shows \"$text\""
done
for text in "Ready to play." "Connecting tunnel (" "Launching game..." \
    "Game running! Tunnel active." "Error: missing tunnel.env" "Failed to start cloudflared.exe" \
    "Tunnel timed out on " "Could not connect tunnel to " "Failed to launch " "missing token in "; do
    grep -rqF -- "\"$text" "$src/src" || bad "the launcher no longer shows \"$text\""
done
[ "$(tr -d '\n' <"$guide" | tr -cd '\r' | wc -c)" -eq "$(tr -cd '\n' <"$guide" | wc -c)" ] ||
    bad "the guide's lines do not all end in CRLF"
grep -q '@' "$guide" && bad "a placeholder is left in the guide"

# The environment of every program the release starts: the script run once more as the target
# runs it (release-script.sh), with a recording stand-in first on PATH for every program there
# and in place of each tool it is given by path. Each records its name, first argument and
# whether the password (by its fixed beginning, under any name) or KORVANE_SIGN_PASSWORD is in
# its environment, then runs the real program. osslsigncode gets the password on its standard
# input, so no program needs it there.
envcheck="$work/env-check"
mkdir -p "$envcheck/tools"
records="$envcheck/programs.log"
korvane_record_every_program "$envcheck/path" "$records" "$password" || failures=$((failures + 1))
korvane_recorder release_tool "$build/release-tool/bin/release_tool" "$records" \
    >"$envcheck/tools/release_tool"
korvane_recorder osslsigncode "$osslsigncode" "$records" >"$envcheck/tools/osslsigncode"
korvane_recorder zip "$(sed -n 's/^KORVANE_ZIP:FILEPATH=//p' "$build/CMakeCache.txt")" "$records" \
    >"$envcheck/tools/zip"
chmod +x "$envcheck/tools"/*
if PATH="$envcheck/path:$PATH" KORVANE_SIGN_PASSWORD="$password" \
    /bin/sh "$src/tests/release/release-script.sh" "$src" "$build" \
    --tool "$envcheck/tools/release_tool" --osslsigncode "$envcheck/tools/osslsigncode" \
    --zip "$envcheck/tools/zip" --work "$envcheck/release-work" --out "$envcheck/release" \
    >"$envcheck/release.log" 2>&1; then
    leaked="$(grep ' password$' "$records" | cut -d' ' -f1,2 | tr '\n' ',')"
    leaked_after="$(sed -n '/^osslsigncode sign /,$p' "$records" | sed 1d | grep ' password$' |
        cut -d' ' -f1,2 | tr '\n' ',')"
    [ -z "$leaked" ] || bad "the password is in the environment of: $leaked (after the signature: $leaked_after)"
    # Each step after the signature was seen, so none of them can pass unrecorded.
    after="$(sed -n '/^osslsigncode sign /,$p' "$records" | cut -d' ' -f1,2 | sed 1d)"
    for step in "osslsigncode remove-signature" "cmp -s" "rm -f" "release_tool guide" cp chmod \
        touch zip sha256sum cut mv; do
        printf '%s\n' "$after" | grep -q -x -e "$step" -e "$step .*" ||
            bad "the release ran no \"$step\" after the signature (recorded: $(cut -d' ' -f1,2 "$records" | tr '\n' ','))"
    done
    [ -n "$leaked" ] ||
        echo "release: $(wc -l <"$records") programs started, each without the password in its environment"
else
    cat "$envcheck/release.log"
    bad "the release with recording stand-ins failed"
fi

# The password is in no file of the build.
holds "$password" -r "$work" && bad "the password is written in $(printf '%s\n' "$password" | grep -rl -a -F -f - "$work")"

# For the run under Wine: the zip unpacked into a folder that held nothing before.
rm -rf "$package_dir"
mkdir -p "$package_dir"
(cd "$package_dir" && cmake -E tar xf "$build/release/$name.zip")

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "release: $name.zip signed, verified, unsigned build recovered, SHA256SUMS checked"
