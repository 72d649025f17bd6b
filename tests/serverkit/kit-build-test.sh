#!/bin/sh
# The server kit from builds with hostnames, origins and tunnel settings of this test's own, one
# per game (configured for Windows as an operator does, but only the kit built): config.yml,
# SERVER.txt and settings.txt carry exactly those settings, the kit's two checks are programs
# for Linux x86-64 that need no library of this machine's and hold those settings, two builds of
# the same settings give the same bytes, and a bad origin, tunnel id, server system or
# credentials path stops the configure step naming the setting. A third build makes the RF
# Online kit for a Windows server: its checks are x86-64 Windows programs importing only the
# system's DLLs, its texts have Windows line ends, its credentials path is a Windows one.
# Leaves the builds in WORK_DIR/rf, WORK_DIR/pw and WORK_DIR/rf-win for the tests with the real
# client.
#   sh kit-build-test.sh SOURCE_DIR WORK_DIR
set -eu
src="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
failures=0
bad() {
    printf "FAIL: %s\n" "$*"
    failures=$((failures + 1))
}
. "$src/tests/serverkit/kit-settings.sh"

# A tunnel.env beside the build: its token must stay out of the kit.
printf 'CF_ACCESS_CLIENT_ID=kit-test-id-4471\nCF_ACCESS_CLIENT_SECRET=kit-test-secret-4471\n' \
    >"$work/tunnel.env"

# kit NAME SETTING...: configures $work/NAME for Windows and builds only its server-kit target.
kit() {
    name="$1"
    shift
    {
        cmake -S "$src" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
            -DKORVANE_BUILD_TESTS=OFF -DKORVANE_RELEASE_TUNNEL_ENV="$work/tunnel.env" "$@" &&
            cmake --build "$work/$name" -j 2 --target server-kit
    } >"$work/$name.log" 2>&1 || { echo "FAIL: build $name failed:"; tail -n 30 "$work/$name.log"; }
}
# shellcheck disable=SC2086
kit rf $rf_settings &
rf_job=$!
# shellcheck disable=SC2086
kit rf-again $rf_settings &
again_job=$!
# shellcheck disable=SC2086
kit pw $pw_settings &
pw_job=$!
wait $rf_job $again_job $pw_job
# After the others: the Windows kits' programs are these builds' own, which takes longest. The
# second keeps the credentials file elsewhere than the service's own folder.
win_elsewhere='D:\Tunnels\Korvane'
# shellcheck disable=SC2086
kit rf-win $rf_settings -DKORVANE_SERVER_SYSTEM=windows &
win_job=$!
# shellcheck disable=SC2086
kit rf-win-elsewhere $rf_settings -DKORVANE_SERVER_SYSTEM=windows \
    "-DKORVANE_TUNNEL_CREDENTIALS=$win_elsewhere\\$rf_uuid_lower.json"
wait $win_job

kit_files="SERVER.txt check-server-config check-service config.yml settings.txt"
for name in rf rf-again pw; do
    [ "$(LC_ALL=C ls "$work/$name/release/server" 2>/dev/null | tr '\n' ' ')" = "$kit_files " ] ||
        bad "$name: release/server/ holds: $(ls "$work/$name/release/server" 2>&1 | tr '\n' ' ')"
done
win_files="SERVER.txt check-server-config.exe check-service.exe config.yml settings.txt"
[ "$(LC_ALL=C ls "$work/rf-win/release/server" 2>/dev/null | tr '\n' ' ')" = "$win_files " ] ||
    bad "rf-win: release/server/ holds: $(ls "$work/rf-win/release/server" 2>&1 | tr '\n' ' ')"
for file in $kit_files; do
    cmp "$work/rf/release/server/$file" "$work/rf-again/release/server/$file" ||
        bad "two builds of the same settings give different $file"
done

# The record of the settings, whole, and the service check built with exactly those.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/rf/CMakeCache.txt")"
cat >"$work/rf-settings.txt" <<EOF
# The build settings this server kit was made with, for Korvane - RF Online 2.2.3.2:
# configured with the same settings, the same sources make the same kit.
GAME_MODE=rf
KORVANE_RF_LOGIN_HOST=$rf_login_host
KORVANE_RF_LOGIN_ORIGIN=$rf_login_origin
KORVANE_RF_WORLD_HOST=$rf_world_host
KORVANE_RF_WORLD_ORIGIN=$rf_world_origin
KORVANE_RF_REGISTER_URL=https://rf.korvane.example/
KORVANE_TUNNEL_ID=$rf_uuid_lower
KORVANE_TUNNEL_CREDENTIALS=
KORVANE_SERVER_SYSTEM=linux
credentials-file=/etc/cloudflared/$rf_uuid_lower.json
version=$version
EOF
sed 's/^KORVANE_SERVER_SYSTEM=linux$/KORVANE_SERVER_SYSTEM=windows/' "$work/rf-settings.txt" |
    sed 's|^credentials-file=.*|credentials-file=C:\\Windows\\System32\\config\\systemprofile\\.cloudflared\\'"$rf_uuid_lower"'.json|' |
    sed 's/$/\r/' >"$work/rf-win-settings.txt"
cat >"$work/pw-settings.txt" <<EOF
# The build settings this server kit was made with, for Korvane - Perfect World 1.5.5:
# configured with the same settings, the same sources make the same kit.
GAME_MODE=pw
KORVANE_PW_GAME_HOST=$pw_game_host
KORVANE_PW_GAME_ORIGIN=$pw_game_origin
KORVANE_PW_REGISTER_URL=https://pw.korvane.example/
KORVANE_TUNNEL_ID=
KORVANE_TUNNEL_CREDENTIALS=$pw_credentials
KORVANE_SERVER_SYSTEM=linux
credentials-file=$pw_credentials
version=$version
EOF
for name in rf pw; do
    kit="$work/$name/release/server"
    diff "$work/$name-settings.txt" "$kit/settings.txt" >"$work/$name-settings.diff" ||
        bad "$name settings.txt is not as expected: $(cat "$work/$name-settings.diff")"
    "$kit/check-service" --settings | cmp -s - "$kit/settings.txt" ||
        bad "$name check-service was built with other settings than settings.txt records"
    # A static x86-64 Linux program: it names no loader, so no library of this machine's.
    readelf -h "$kit/check-service" 2>&1 | grep -q 'Machine: *Advanced Micro Devices X86-64' ||
        bad "$name check-service is not an x86-64 program"
    readelf -l "$kit/check-service" 2>&1 | grep -q 'INTERP' &&
        bad "$name check-service needs a loader: $(readelf -l "$kit/check-service" | grep interpreter)"
    readelf -d "$kit/check-service" 2>&1 | grep -q NEEDED &&
        bad "$name check-service needs libraries: $(readelf -d "$kit/check-service" | grep NEEDED)"
    # The config check: a program like it, the build's values built in.
    program="$kit/check-server-config"
    readelf -h "$program" 2>&1 | grep -q 'Machine: *Advanced Micro Devices X86-64' ||
        bad "$name check-server-config is not an x86-64 program"
    readelf -l "$program" 2>&1 | grep -q 'INTERP' && bad "$name check-server-config needs a loader"
    [ -x "$program" ] || bad "$name check-server-config is not executable"
    "$program" --help >"$work/$name-config-help" 2>&1 ||
        bad "$name check-server-config --help fails: $(cat "$work/$name-config-help")"
    grep -qxF "       ./check-server-config --connector [HOST:PORT]" "$work/$name-config-help" ||
        bad "$name check-server-config --help: $(cat "$work/$name-config-help")"
done

# The Windows kit: its settings with Windows line ends, and programs for x86-64 Windows that
# import only the system's DLLs (the same rule as the players' programs).
win_kit="$work/rf-win/release/server"
cmp -s "$work/rf-win-settings.txt" "$win_kit/settings.txt" ||
    bad "rf-win settings.txt is not as expected: $(od -c "$win_kit/settings.txt" | head -n 20)"
for program in check-server-config.exe check-service.exe; do
    cmake -DOBJDUMP=x86_64-w64-mingw32-objdump "-DEXE=$win_kit/$program" \
        -P "$src/cmake/check-program-file.cmake" >"$work/rf-win-$program.log" 2>&1 ||
        bad "rf-win $program: $(cat "$work/rf-win-$program.log")"
    x86_64-w64-mingw32-objdump -f "$win_kit/$program" | grep -q 'file format pei-x86-64' ||
        bad "rf-win $program is not an x86-64 Windows program"
    x86_64-w64-mingw32-objdump -p "$win_kit/$program" | grep -q 'Subsystem.*(Windows CUI)' ||
        bad "rf-win $program is not a console program"
done
# No program of the other system in either kit.
for name in rf pw; do
    for program in "$work/$name/release/server"/*; do
        x86_64-w64-mingw32-objdump -f "$program" 2>/dev/null | grep -q pei-x86-64 &&
            bad "$name has a Windows program: $(basename "$program")"
    done
done
for program in "$win_kit"/*; do
    readelf -h "$program" >/dev/null 2>&1 && bad "rf-win has a Linux program: $(basename "$program")"
done
expected="$work/rf-win-expected.yml"
printf '%s\r\n' "# Korvane - RF Online 2.2.3.2: the named tunnel on the game servers' side." \
    "tunnel: \"$rf_uuid_lower\"" \
    "credentials-file: \"C:\\\\Windows\\\\System32\\\\config\\\\systemprofile\\\\.cloudflared\\\\$rf_uuid_lower.json\"" \
    "log-directory: \"C:\\\\Windows\\\\System32\\\\config\\\\systemprofile\\\\.cloudflared\"" \
    "ingress:" "  - hostname: \"$rf_login_host\"" "    service: \"$rf_login_origin\"" \
    "  - hostname: \"$rf_world_host\"" "    service: \"$rf_world_origin\"" \
    "  # Any other hostname: refused." "  - service: \"http_status:404\"" >"$expected"
cmp -s "$expected" "$win_kit/config.yml" ||
    bad "rf-win config.yml is not as expected: $(diff "$expected" "$win_kit/config.yml")"

# config.yml, whole: the settings in the profile's order, then the catch-all.
rf_config="$work/rf/release/server/config.yml"
expected="$work/rf-expected.yml"
cat >"$expected" <<EOF
# Korvane - RF Online 2.2.3.2: the named tunnel on the game servers' side.
tunnel: "$rf_uuid_lower"
credentials-file: "/etc/cloudflared/$rf_uuid_lower.json"
ingress:
  - hostname: "$rf_login_host"
    service: "$rf_login_origin"
  - hostname: "$rf_world_host"
    service: "$rf_world_origin"
  # Any other hostname: refused.
  - service: "http_status:404"
EOF
diff "$expected" "$rf_config" >"$work/rf-config.diff" ||
    bad "rf config.yml is not as expected: $(cat "$work/rf-config.diff")"
pw_config="$work/pw/release/server/config.yml"
cat >"$expected" <<EOF
# Korvane - Perfect World 1.5.5: the named tunnel on the game servers' side.
# Replace REPLACE-WITH-TUNNEL-UUID in the "tunnel:" line below
# with the tunnel's UUID (see SERVER.txt, step 1).
tunnel: "REPLACE-WITH-TUNNEL-UUID"
credentials-file: "$pw_credentials"
ingress:
  - hostname: "$pw_game_host"
    service: "$pw_game_origin"
  # Any other hostname: refused.
  - service: "http_status:404"
EOF
diff "$expected" "$pw_config" >"$work/pw-config.diff" ||
    bad "pw config.yml is not as expected: $(cat "$work/pw-config.diff")"

# The hostnames given in mixed case are the launcher's in lower case too, so that the names its
# clients ask Cloudflare for are those the kit's rules and checks use.
for host in "$rf_login_host" "$rf_world_host"; do
    grep -qF "\"$host\"" "$work/rf/generated/build_settings.h" ||
        bad "the launcher's settings do not hold $host: $(grep HOST "$work/rf/generated/build_settings.h")"
done

# SERVER.txt: the build's hostnames and origins written in, one DNS route per hostname, and
# every step an operator needs.
# guide_holds NAME TEXT...: each TEXT is in NAME's SERVER.txt.
guide_holds() {
    kit_name="$1"
    guide="$work/$1/release/server/SERVER.txt"
    shift
    for text in "$@"; do
        grep -qF -- "$text" "$guide" || bad "$kit_name SERVER.txt lacks \"$text\""
    done
}
routes() { grep -c '^  cloudflared tunnel route dns ' "$work/$1/release/server/SERVER.txt" || true; }
guide_lacks() {
    kit_name="$1"
    guide="$work/$1/release/server/SERVER.txt"
    shift
    for text in "$@"; do
        grep -qF -- "$text" "$guide" && bad "$kit_name SERVER.txt has \"$text\""
    done
    return 0
}
for name in rf pw; do
    guide_holds "$name" "cloudflared tunnel login" "cloudflared service install --no-update-service" \
        "/etc/cloudflared/config.yml" "ingress validate" "  ./check-server-config /etc/cloudflared/config.yml" \
        "  ./check-service tunnel.env" "scripts/check-service.sh" "\"Service Auth\"" "\"Allow\"" \
        "CF_ACCESS_CLIENT_ID=<Client ID>" "CF_ACCESS_CLIENT_SECRET=<Client Secret>" "Client Secret" \
        "check-tunnel-env.sh" "duration" "Refresh" "Rotate secret" "grace period" "End old tunnel" \
        "second connector" "cloudflared runs the replicas" "one service, named cloudflared, per machine" \
        "Error locating origin cert" "port 7844 (UDP and TCP)" "no inbound port" "journalctl -u cloudflared" \
        "hostname: \"*.example.com\"" "must be quoted" "KorvaneCheck" "one machine at a time" \
        "remotely-managed tunnel" "published application route per hostname" \
        "  cloudflared service install <TUNNEL_TOKEN>" "releases before 2026.7.3" "--token-file" \
        "EnvironmentFile=" "takes no comment after" "one address for all players" \
        "up to three short connections per hostname"
done
# The dashboard's routes and the local addresses, one per hostname, as the build has them.
guide_holds rf "  Hostname $rf_login_host  Type TCP  URL ${rf_login_origin#tcp://}" \
    "  Hostname $rf_world_host  Type TCP  URL ${rf_world_origin#tcp://}" \
    "  127.0.0.1:27800  for $rf_login_host" "  127.0.0.1:27801  for $rf_world_host" \
    "world server's local address, 127.0.0.1:27801"
guide_holds pw "  Hostname $pw_game_host  Type TCP  URL ${pw_game_origin#tcp://}" \
    "  127.0.0.1:29000  for $pw_game_host"
guide_holds rf "  $rf_login_host  ->  $rf_login_origin" "  $rf_world_host  ->  $rf_world_origin" \
    "  cloudflared tunnel route dns $rf_uuid_lower $rf_login_host" \
    "  cloudflared tunnel route dns $rf_uuid_lower $rf_world_host" \
    "  cloudflared tunnel info $rf_uuid_lower" "$rf_login_host and $rf_world_host" \
    "built for the tunnel" "  $rf_uuid_lower" "/etc/cloudflared/$rf_uuid_lower.json" \
    "  cp ~/.cloudflared/$rf_uuid_lower.json /etc/cloudflared/$rf_uuid_lower.json" \
    "ingress rule https://$rf_login_host/" "--hostname $rf_login_host --url 127.0.0.1:27800"
# A kit for a known tunnel makes no new one and names no placeholder.
guide_lacks rf "cloudflared tunnel create " "<UUID>" "REPLACE-WITH-TUNNEL-UUID" "$rf_login_given" "$rf_world_given"
[ "$(routes rf)" -eq 2 ] || bad "rf SERVER.txt has $(routes rf) route dns lines, not 2"
guide_holds pw "  $pw_game_host  ->  $pw_game_origin" \
    "  cloudflared tunnel route dns korvane-pw $pw_game_host" "cloudflared tunnel create korvane-pw" \
    "REPLACE-WITH-TUNNEL-UUID" "-DKORVANE_TUNNEL_ID=<UUID>" "$pw_credentials" \
    "config.yml's \"tunnel:\" line," "  mkdir -p /etc/cloudflared /srv/tunnel" \
    "  cp ~/.cloudflared/<UUID>.json $pw_credentials"
[ "$(routes pw)" -eq 1 ] || bad "pw SERVER.txt has $(routes pw) route dns lines, not 1"
# Step 2's commands, run as the guide gives them with every absolute path and the home folder
# moved into a folder standing in for the server: the credentials file and config.yml end up
# where config.yml says, whatever folder the credentials path names.
for name in rf pw; do
    fake="$work/$name-server"
    rm -rf "$fake"
    mkdir -p "$fake/home/.cloudflared"
    # Where the guide says <UUID>, the operator writes the tunnel's.
    sed -n '/^  mkdir -p /,/^  chmod 600 /p' "$work/$name/release/server/SERVER.txt" |
        sed "s| /| $fake/|g; s| ~/| $fake/home/|g; s|<UUID>|$rf_uuid_lower|g" >"$work/$name-step2.sh"
    source_file="$(sed -n 's|^  cp .*/home/\.cloudflared/\([^ ]*\) .*|\1|p' "$work/$name-step2.sh")"
    echo credentials >"$fake/home/.cloudflared/${source_file:-none}"
    [ "$(wc -l <"$work/$name-step2.sh")" -eq 4 ] || bad "$name step 2 is not four commands: $(cat "$work/$name-step2.sh")"
    (cd "$work/$name/release/server" && sh -e "$work/$name-step2.sh") >"$work/$name-step2.log" 2>&1 ||
        bad "$name step 2 fails: $(cat "$work/$name-step2.log")"
    credentials="$(sed -n 's/^credentials-file: "\(.*\)"$/\1/p' "$work/$name/release/server/config.yml")"
    case "$credentials" in *REPLACE-WITH-TUNNEL-UUID*) ;; *)
        [ -f "$fake$credentials" ] || bad "$name: after step 2, no credentials file at $credentials" ;;
    esac
    cmp -s "$work/$name/release/server/config.yml" "$fake/etc/cloudflared/config.yml" ||
        bad "$name: after step 2, no config.yml in /etc/cloudflared"
done

# The Windows server's guide: its own commands and paths, the same service and player sides.
win_dir='C:\Windows\System32\config\systemprofile\.cloudflared'
guide_holds rf-win "for a Windows server" "Run as administrator" \
    '  Copy-Item "<the players'"'"' package folder>\cloudflared.exe" "C:\Program Files\cloudflared\cloudflared.exe"' \
    '  $env:KORVANE_CLOUDFLARED = "C:\Program Files\cloudflared\cloudflared.exe"' \
    "  & \$env:KORVANE_CLOUDFLARED tunnel login" "  & \$env:KORVANE_CLOUDFLARED service install" \
    "  & \$env:KORVANE_CLOUDFLARED service install <TUNNEL_TOKEN>" "  & \$env:KORVANE_CLOUDFLARED service uninstall" \
    "  & \$env:KORVANE_CLOUDFLARED service install <NEW_TUNNEL_TOKEN>" \
    "Set-PSReadLineOption -HistorySaveStyle SaveNothing" "(Get-PSReadLineOption).HistorySavePath" \
    '"Cloudflared service arguments"' "Steps 5 to 9 hold for both" \
    "  Copy-Item config.yml \"$win_dir\\config.yml\"" \
    "  Copy-Item \"\$env:USERPROFILE\\.cloudflared\\$rf_uuid_lower.json\" \"$win_dir\\$rf_uuid_lower.json\"" \
    "  icacls \"$win_dir\" /inheritance:r" "*S-1-5-18:(OI)(CI)F" "*S-1-5-32-544:(OI)(CI)F" \
    "  & \$env:KORVANE_CLOUDFLARED tunnel --config \"$win_dir\\config.yml\" ingress validate" \
    "  .\check-server-config.exe \"$win_dir\\config.yml\"" "  .\check-server-config.exe --connector" \
    "  .\check-service.exe tunnel.env" "ImagePath" "sc.exe qc Cloudflared" "Restart-Service Cloudflared" \
    "Get-Content \"$win_dir\\cloudflared.log\" -Tail 50" "never updates itself on Windows" \
    "-Direction Outbound -Protocol TCP -RemotePort 7844" "-Direction Outbound -Protocol UDP -RemotePort 7844" \
    "no inbound port" "one service, named Cloudflared, per machine" "second connector" \
    "  & \$env:KORVANE_CLOUDFLARED tunnel route dns $rf_uuid_lower $rf_login_host" \
    "  & \$env:KORVANE_CLOUDFLARED tunnel route dns $rf_uuid_lower $rf_world_host" \
    "  Hostname $rf_login_host  Type TCP  URL ${rf_login_origin#tcp://}" \
    "world server's local address, 127.0.0.1:27801" "one address for all players" \
    "up to three short connections per hostname" "releases before 2026.7.3" "\"Service Auth\"" \
    "takes no comment after" "Refresh" "Rotate secret" "End old tunnel clients" "Error locating origin cert"
guide_lacks rf-win "/etc/cloudflared" "systemctl" "journalctl" "sudo" "~/" "./check-" "chmod" \
    "  .\cloudflared.exe "
# folders_made_first KIT: every folder a Copy-Item or icacls line of its Windows guide names is
# made by a New-Item line above it (or is a folder Windows has).
folders_made_first() {
    tr -d '\r' <"$work/$1/release/server/SERVER.txt" | {
        made='|C:\Windows\System32\config\systemprofile|'
        while IFS= read -r line; do
            case "$line" in
            '  New-Item -ItemType Directory -Force "'*'"')
                folder="${line#*-Force \"}"
                made="$made${folder%\"}|"
                ;;
            '  Copy-Item '*'"')
                target="${line%\"}"
                target="${target##*\"}"
                case "$made" in *"|${target%\\*}|"*) ;; *) printf '%s\n' "$1: \"$line\" before its folder is made" ;; esac
                ;;
            '  icacls "'*)
                target="${line#  icacls \"}"
                target="${target%%\"*}"
                case "$made" in *"|$target|"*) ;; *) printf '%s\n' "$1: \"$line\" before its folder is made" ;; esac
                ;;
            esac
        done
    }
}
# A tunnel token is replaced by installing again, and kept out of the shell's history.
guide_holds rf "  cloudflared service uninstall" "  cloudflared service install <NEW_TUNNEL_TOKEN>" \
    "history -d" "make a new token"
for name in rf-win rf-win-elsewhere; do
    folders_made_first "$name" >"$work/$name-folders.txt"
    [ ! -s "$work/$name-folders.txt" ] || bad "$(cat "$work/$name-folders.txt")"
done
guide_holds rf-win-elsewhere "  New-Item -ItemType Directory -Force \"$win_dir\"" \
    "  New-Item -ItemType Directory -Force \"$win_elsewhere\"" \
    "  Copy-Item config.yml \"$win_dir\\config.yml\"" \
    "  Copy-Item \"\$env:USERPROFILE\\.cloudflared\\$rf_uuid_lower.json\" \"$win_elsewhere\\$rf_uuid_lower.json\"" \
    "  icacls \"$win_elsewhere\" /inheritance:r" "and the credentials file from the folder config.yml names"
# YAML's double quotes, in which a backslash is written twice.
tr -d '\r' <"$work/rf-win-elsewhere/release/server/config.yml" | grep -qxF "credentials-file: \"$(
    printf '%s' "$win_elsewhere\\$rf_uuid_lower.json" | sed 's/\\/\\\\/g')\"" ||
    bad "rf-win-elsewhere config.yml does not name $win_elsewhere: $(cat "$work/rf-win-elsewhere/release/server/config.yml")"
tr -d '\r' <"$work/rf-win-elsewhere/release/server/settings.txt" |
    grep -qxF "KORVANE_TUNNEL_CREDENTIALS=$win_elsewhere\\$rf_uuid_lower.json" ||
    bad "rf-win-elsewhere settings.txt does not name its credentials path"
# The world server's own port, where it differs from its local address's, said plainly.
for name in rf rf-win; do
    guide_holds "$name" "The world server itself listens on port ${rf_world_origin##*:}; the login server still" \
        "hands out 127.0.0.1:27801, where the launcher's tunnel client serves it."
done
# Each verdict the guides explain is one KorvaneCheck shows.
for verdict in "reached the game service" "refused by the service: it does not accept the access token" \
    "the name " "no connection to the service (network or firewall)" \
    "a certificate the tunnel client does not trust" "no answer from the service within " \
    "the service accepted the connection but closed it at once" "the tunnel client could not connect" \
    "could not be looked up: this computer's name server (DNS) cannot be" \
    "refused by the service: the token in tunnel.env is no token Cloudflare" \
    "Cloudflare Access answers with its sign-in page" "the service's tunnel is down" \
    "the service's tunnel runs but cannot reach the game server" \
    "Cloudflare's security check stops the tunnel client" \
    "Cloudflare answered with something other than the game's connection" \
    "the connection to the service was cut on the way"; do
    guide_holds rf "\"$verdict"
    guide_holds rf-win "\"$verdict"
    grep -qF -- "$verdict" "$src/src/check/report.cpp" || bad "KorvaneCheck no longer says \"$verdict\""
done
for name in rf pw rf-win; do
    for file in "$work/$name/release/server"/*; do
        grep -a -q 'kit-test-[a-z]*-4471' "$file" && bad "the token of tunnel.env is in $name $(basename "$file")"
        case "$(basename "$file")" in check-service* | check-server-config*) continue ;; esac # programs
        # The guide and config.yml come from templates with @NAME@ placeholders.
        case "$(basename "$file")" in SERVER.txt | config.yml)
            grep -q '@' "$file" && bad "a placeholder is left in $name $(basename "$file")" ;;
        esac
        # Each line of a Windows kit's texts ends in CR LF, of a Linux kit's in LF alone.
        crs="$(tr -cd '\r' <"$file" | wc -c)"
        if [ "$name" = rf-win ]; then
            [ "$crs" -eq "$(wc -l <"$file")" ] || bad "$name $(basename "$file") has lines without CR"
        else
            [ "$crs" -eq 0 ] || bad "$name $(basename "$file") has CR line ends"
        fi
    done
done

# Each profile's default origins are tcp://localhost: and the port of its local address.
# default_origins TOOL MODE: the tool of a build that left MODE's origins unset.
default_origins() {
    "$1" server-rules "$2" >"$work/defaults-$2" || bad "server-rules $2 failed"
    while read -r host origin local; do
        [ "$origin" = "tcp://localhost:${local##*:}" ] ||
            bad "default origin of $host is $origin, its local address $local"
    done <"$work/defaults-$2"
    [ -s "$work/defaults-$2" ] || bad "no rules for $2"
}
default_origins "$work/pw/release-tool/bin/release_tool" rf
default_origins "$work/rf/release-tool/bin/release_tool" pw

# Settings the configure step refuses, each naming itself (configured with the host compiler:
# the check is the same, and quicker there). Then the edges it accepts.
# refused_configure NAME SETTING=VALUE: configure, its exit code kept in $work/refused-NAME.status.
# A third field, when there is one, is set before SETTING.
refused_configure() {
    status=0
    cmake -S "$src" -B "$work/refused-$1" -DKORVANE_BUILD_TESTS=OFF ${3:+"-D$3"} "-D$2" \
        >"$work/refused-$1.log" 2>&1 || status=$?
    echo "$status" >"$work/refused-$1.status"
}
refusals='http-origin|KORVANE_RF_LOGIN_ORIGIN=http://localhost:27800
no-port|KORVANE_RF_WORLD_ORIGIN=tcp://localhost
port-0|KORVANE_PW_GAME_ORIGIN=tcp://localhost:0
port-65536|KORVANE_PW_GAME_ORIGIN=tcp://localhost:65536
port-leading-zero|KORVANE_RF_LOGIN_ORIGIN=tcp://localhost:027800
path-after-port|KORVANE_RF_LOGIN_ORIGIN=tcp://localhost:27800/
octet-256|KORVANE_RF_WORLD_ORIGIN=tcp://10.0.0.256:27801
three-octets|KORVANE_RF_WORLD_ORIGIN=tcp://10.0.1:27801
octet-leading-zero|KORVANE_PW_GAME_ORIGIN=tcp://10.0.0.010:29000
underscore-host|KORVANE_PW_GAME_ORIGIN=tcp://game_server:29000
quote-in-host|KORVANE_PW_GAME_ORIGIN=tcp://game"x:29000
ipv6|KORVANE_PW_GAME_ORIGIN=tcp://[::1]:29000
short-uuid|KORVANE_TUNNEL_ID=6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7
not-hex-uuid|KORVANE_TUNNEL_ID=6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7g
name-as-uuid|KORVANE_TUNNEL_ID=korvane-rf
package-version-space|KORVANE_PACKAGE_VERSION=1.0 beta
package-version-slash|KORVANE_PACKAGE_VERSION=1.0/2
package-version-empty|KORVANE_PACKAGE_VERSION=
long-uuid|KORVANE_TUNNEL_ID=6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f0
uuid-file-name|KORVANE_TUNNEL_ID=6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f.json
prefixed-uuid|KORVANE_TUNNEL_ID=x6f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f
relative-credentials|KORVANE_TUNNEL_CREDENTIALS=etc/cloudflared/x.json
dotdot-credentials|KORVANE_TUNNEL_CREDENTIALS=/etc/cloudflared/../x.json
space-credentials|KORVANE_TUNNEL_CREDENTIALS=/etc/cloud flared/x.json
same-rf-hostnames|KORVANE_RF_WORLD_HOST=LOGIN.rf.korvane.example
other-server-system|KORVANE_SERVER_SYSTEM=macos
upper-case-server-system|KORVANE_SERVER_SYSTEM=Windows
windows-path-for-linux|KORVANE_TUNNEL_CREDENTIALS=C:\ProgramData\Cloudflared\x.json
posix-path-for-windows|KORVANE_TUNNEL_CREDENTIALS=/etc/cloudflared/x.json|KORVANE_SERVER_SYSTEM=windows
relative-windows-path|KORVANE_TUNNEL_CREDENTIALS=ProgramData\x.json|KORVANE_SERVER_SYSTEM=windows
dotdot-windows-path|KORVANE_TUNNEL_CREDENTIALS=C:\ProgramData\..\x.json|KORVANE_SERVER_SYSTEM=windows
slash-windows-path|KORVANE_TUNNEL_CREDENTIALS=C:/ProgramData/x.json|KORVANE_SERVER_SYSTEM=windows
drive-root-windows-path|KORVANE_TUNNEL_CREDENTIALS=C:\x.json|KORVANE_SERVER_SYSTEM=windows
root-credentials|KORVANE_TUNNEL_CREDENTIALS=/x.json'
while IFS='|' read -r case setting before; do
    refused_configure "$case" "$setting" "$before" &
done <<EOF
$refusals
EOF
wait
while IFS='|' read -r case setting _; do
    name="${setting%%=*}" value="${setting#*=}"
    log="$work/refused-$case.log"
    if [ "$(cat "$work/refused-$case.status")" -eq 0 ]; then
        bad "$case: configure accepted $setting"
    elif ! grep -q "^CMake Error" "$log" || ! grep -qF -- "$name '$value'" "$log"; then
        bad "$case: configure failed without naming $name: $(cat "$log")"
    else
        echo "$case: $(grep -F -- "$name '" "$log" | sed 's/^ *//' | head -n 1)"
    fi
done <<EOF
$refusals
EOF
# A game mode that folds to rf but is not exactly rf builds Perfect World, and says so (cmake
# drops trailing blanks of a -D value itself).
for mode in RF " rf" Rf; do
    cmake -S "$src" -B "$work/mode" -DKORVANE_BUILD_TESTS=OFF "-DGAME_MODE=$mode" >"$work/mode.log" 2>&1 ||
        bad "GAME_MODE '$mode' refused: $(tail -n 5 "$work/mode.log")"
    tr -s ' \n' ' ' <"$work/mode.log" | grep -qF "GAME_MODE '$mode' is not exactly rf: this build is for Perfect World." ||
        bad "GAME_MODE '$mode': no warning naming Perfect World: $(cat "$work/mode.log")"
done
for mode in rf pw; do
    cmake -S "$src" -B "$work/mode" -DKORVANE_BUILD_TESTS=OFF "-DGAME_MODE=$mode" >"$work/mode.log" 2>&1 ||
        bad "GAME_MODE '$mode' refused"
    grep -q "is not exactly rf" "$work/mode.log" && bad "GAME_MODE '$mode' warned: $(cat "$work/mode.log")"
done

cmake -S "$src" -B "$work/accepted" -DKORVANE_BUILD_TESTS=OFF \
    -DKORVANE_RF_LOGIN_ORIGIN=tcp://255.255.255.255:65535 -DKORVANE_RF_WORLD_ORIGIN=tcp://0.0.0.0:1 \
    -DKORVANE_PW_GAME_ORIGIN=tcp://a-b.c9:2 -DKORVANE_TUNNEL_ID=ABCDEF01-2345-6789-abcd-ef0123456789 \
    -DKORVANE_TUNNEL_CREDENTIALS=/srv/a_b/+c-d.json >"$work/accepted.log" 2>&1 ||
    bad "configure refused settings at their edges: $(tail -n 5 "$work/accepted.log")"
cmake -S "$src" -B "$work/accepted-windows" -DKORVANE_BUILD_TESTS=OFF -DKORVANE_SERVER_SYSTEM=windows \
    '-DKORVANE_TUNNEL_CREDENTIALS=d:\a_b\+c-d.json' >"$work/accepted-windows.log" 2>&1 ||
    bad "configure refused a Windows path at its edges: $(tail -n 5 "$work/accepted-windows.log")"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "server kit: rf and pw kits as set, reproducible, refusals named"
