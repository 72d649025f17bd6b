#!/bin/sh
# scripts/check-server-config.sh with Cloudflare's real Linux client
# (KORVANE_TEST_CLOUDFLARED_LINUX), for the builds kit-build-test.sh made: the generated kit
# and a hand-written file pass, and so does its twin in flow style (JSON), with the same
# verdicts; the kit with the placeholder tunnel does not; each broken file of
# configs/ fails with its own message; the credentials file is judged on the server and only
# noted elsewhere; a file over the size limit is refused unread, a client that hangs cannot hold
# the check past about 30 s; and with no usable client, build or file nothing is checked (exit 3). Exit codes as monitoring plugins read
# them: 0 good, 1 a warning only (a credentials file others may read), 2 players cannot get in.
# Each case is also run with the server kit's own check-server-config of that build, copied
# alone into an empty folder outside the source and build trees: the same verdicts and exit
# code, with no build tree.
#   sh check-config-test.sh SOURCE_DIR WORK_DIR
set -eu
src="$1" work="$2"
. "$src/tests/realclient/client-guard.sh"
korvane_need_linux_client
. "$src/tests/serverkit/kit-settings.sh"
failures=0
bad() {
    printf "FAIL %s: %s\n" "$case" "$*"
    failures=$((failures + 1))
}
configs="$src/tests/serverkit/configs"
rf="$work/rf" pw="$work/pw"

# The kits' config checks, each alone in a folder of its own outside every tree of the project.
kit_copies="$(mktemp -d /tmp/korvane-kit-config-XXXXXX)"
trap 'rm -rf "$kit_copies"' EXIT
for name in rf pw; do
    mkdir "$kit_copies/$name"
    cp "$work/$name/release/server/check-server-config" "$kit_copies/$name/"
done
# kit_check BUILD ARG...: the kit copy of BUILD's config check with ARGs, from its own folder;
# its output in $work/$case.kit-out, without the line naming whose values it checks in
# $work/$case.kit-verdicts.
kit_check() {
    kit_status=0
    kit_build="$1"
    shift
    (cd "$kit_copies/$(basename "$kit_build")" && KORVANE_CLOUDFLARED="${client_override-$client}" \
        ./check-server-config "$@") >"$work/$case.kit-out" 2>&1 || kit_status=$?
    grep -v '^check-server-config: .* for the hostnames of ' "$work/$case.kit-out" >"$work/$case.kit-verdicts" || true
}

# check CASE BUILD CONFIG EXIT LINE...: the script's exit code, and each LINE among its output
# lines; a verdict line for the tunnel, one for the credentials file and one per hostname of the
# build unless the list is not valid. Run as on another machine than the server unless
# on_server=yes; held to 60 s, so a check that hangs fails here instead of holding the suite.
# With kit_too=yes (the default) the kit's copy says the same.
check() {
    case="$1" build="$2" config="$3" expected_exit="$4"
    shift 4
    where=--not-on-server
    [ "${on_server:-no}" = no ] || where=""
    status=0
    started="$(date +%s)"
    # shellcheck disable=SC2086
    KORVANE_CLOUDFLARED="${client_override-$client}" timeout -k 5 60 \
        sh "$src/scripts/check-server-config.sh" --build "$build" $where "$config" >"$work/$case.out" 2>&1 ||
        status=$?
    took=$(($(date +%s) - started))
    [ "$status" -eq "$expected_exit" ] || bad "exit $status, not $expected_exit: $(cat "$work/$case.out")"
    if [ "${kit_too-yes}" = yes ]; then
        # shellcheck disable=SC2086
        kit_check "$build" $where "$config"
        grep -v '^check-server-config: .* for the hostnames of ' "$work/$case.out" | cmp -s - "$work/$case.kit-verdicts" ||
            bad "the kit's copy says otherwise: $(cat "$work/$case.kit-out")"
        [ "$kit_status" -eq "$status" ] || bad "the kit's copy exits $kit_status, the script $status"
    fi
    for line in "$@"; do
        grep -qxF -- "$line" "$work/$case.out" || bad "no line \"$line\" in: $(cat "$work/$case.out")"
    done
    verdicts="$(grep -c '^\[' "$work/$case.out" || true)"
    if [ "$expected_exit" -ne 3 ] && ! grep -q '^\[fail\] ingress validate: ' "$work/$case.out"; then
        hosts="$("$build/release-tool/bin/release_tool" server-rules "$(sed -n 's/^GAME_MODE:STRING=//p' "$build/CMakeCache.txt")" | wc -l)"
        [ "$verdicts" -eq $((hosts + 2)) ] || bad "$verdicts verdict lines for $hosts hostnames, the tunnel and its credentials"
    fi
    echo "$case: exit $status in $took s: $(grep -v '^check-server-config: .* with cloudflared' "$work/$case.out" | tr '\n' '|')"
}
ok_tunnel="[ok] tunnel: $rf_uuid_lower, the build's tunnel"
note_credentials="[note] credentials-file: /etc/cloudflared/$rf_uuid_lower.json not looked for (--not-on-server)"
ok_login="[ok] login.kit.test: rule #0 sends it to tcp://10.20.30.40:7000"
ok_world="[ok] world.kit.test: rule #1 sends it to tcp://world-server.internal:65535"

check generated-rf "$rf" "$rf/release/server/config.yml" 0 "$ok_tunnel" "$note_credentials" "$ok_login" "$ok_world"
# The kit of a build that names no tunnel holds the placeholder, which cloudflared cannot run.
check generated-pw "$pw" "$pw/release/server/config.yml" 2 \
    "[fail] tunnel: REPLACE-WITH-TUNNEL-UUID is the kit's placeholder; put the tunnel's UUID there (SERVER.txt, step 1)" \
    "[note] credentials-file: $pw_credentials not looked for (--not-on-server)" \
    "[ok] game.kit.test: rule #0 sends it to tcp://localhost:1"
check rf-kit-for-pw-build "$pw" "$rf/release/server/config.yml" 2 \
    "[ok] tunnel: $rf_uuid_lower (the build names no tunnel to compare it with)" \
    "[fail] game.kit.test: only the catch-all rule #2 matches it (http_status:404); add a rule with hostname game.kit.test and service tcp://localhost:1 before it"
# Its hostnames in lower case, the build's given in mixed case: the same names.
check hand-written "$rf" "$configs/hand-written.yml" 0 "$ok_tunnel" \
    "[ok] login.kit.test: rule #1 sends it to tcp://10.20.30.40:7000" \
    "[ok] world.kit.test: rule #2 sends it to tcp://World-Server.internal:65535"
# The same settings in flow style: the same verdicts, line for line.
check flow-style "$rf" "$configs/flow-style.json" 0 "$ok_tunnel"
grep '^\[' "$work/flow-style.out" >"$work/flow-style.verdicts" || true
grep '^\[' "$work/hand-written.out" | diff - "$work/flow-style.verdicts" >"$work/flow-style.diff" ||
    bad "the flow-style twin is judged otherwise: $(cat "$work/flow-style.diff")"
check no-catch-all "$rf" "$configs/no-catch-all.yml" 2 \
    "[fail] ingress validate: Validation failed: The last ingress rule must match all URLs (i.e. it should not have a hostname or path filter)"
check catch-all-first "$rf" "$configs/catch-all-first.yml" 2 \
    "[fail] ingress validate: Validation failed: Rule #1 is matching the hostname '', but this will match every hostname, meaning the rules which follow it will never be triggered."
check hostname-missing "$rf" "$configs/hostname-missing.yml" 2 "$ok_login" \
    "[fail] world.kit.test: only the catch-all rule #1 matches it (http_status:404); add a rule with hostname world.kit.test and service tcp://world-server.internal:65535 before it"
check other-schemes "$rf" "$configs/other-schemes.yml" 2 \
    "[fail] login.kit.test: rule #0 sends it over http:// (http://10.20.30.40:7000), not to the build's origin tcp://10.20.30.40:7000 over tcp://" \
    "[fail] world.kit.test: rule #1 sends it over ssh:// (ssh://world-server.internal:65535), not to the build's origin tcp://world-server.internal:65535 over tcp://"
check other-port "$rf" "$configs/other-port.yml" 2 "$ok_login" \
    "[fail] world.kit.test: rule #1 sends it to tcp://world-server.internal:65534, not to the build's origin tcp://world-server.internal:65535"
check status-answer "$rf" "$configs/status-answer.yml" 2 "$ok_world" \
    "[fail] login.kit.test: rule #0 answers it with http_status:503, not with the build's origin tcp://10.20.30.40:7000"
check wildcard-first "$rf" "$configs/wildcard-first.yml" 2 \
    "[fail] login.kit.test: rule #0 (*.kit.test) matches it first and sends it over http:// (http://localhost:8080), not to the build's origin tcp://10.20.30.40:7000 over tcp://" \
    "[fail] world.kit.test: rule #0 (*.kit.test) matches it first and sends it over http:// (http://localhost:8080), not to the build's origin tcp://world-server.internal:65535 over tcp://"
check unquoted-wildcard "$rf" "$configs/unquoted-wildcard.yml" 2 \
    "[fail] ingress validate: error parsing YAML in config file at $configs/unquoted-wildcard.yml: yaml: line 8: did not find expected alphabetic or numeric character"
# The client's access tcp asks for GET /: a hostname is judged by the rule that path meets.
check path-rule-first "$rf" "$configs/path-rule-first.yml" 2 \
    "[fail] login.kit.test: rule #0 (any hostname, path /) matches it first and sends it over http:// (http://localhost:8080), not to the build's origin tcp://10.20.30.40:7000 over tcp://" \
    "[fail] world.kit.test: rule #0 (any hostname, path /) matches it first and sends it over http:// (http://localhost:8080), not to the build's origin tcp://world-server.internal:65535 over tcp://"
check path-empty "$rf" "$configs/path-empty.yml" 2 \
    "[fail] login.kit.test: only the catch-all rule #2 matches it (http_status:404); add a rule with hostname login.kit.test and service tcp://10.20.30.40:7000 before it" \
    "[ok] world.kit.test: rule #1 (path ^/$) sends it to tcp://world-server.internal:65535"
check other-tunnel "$rf" "$configs/other-tunnel.yml" 2 "$ok_login" "$ok_world" \
    "[fail] tunnel: 0b7e2a4c-1d3f-4a5b-9c6d-7e8f90a1b2c3 is another tunnel than the build's $rf_uuid_lower" \
    "[note] credentials-file: /etc/cloudflared/0b7e2a4c-1d3f-4a5b-9c6d-7e8f90a1b2c3.json not looked for (--not-on-server)"
check no-tunnel-lines "$rf" "$configs/no-tunnel-lines.yml" 2 "$ok_login" "$ok_world" \
    "[fail] tunnel: $configs/no-tunnel-lines.yml names no tunnel; cloudflared tunnel run, as the service runs it, needs one: add tunnel: $rf_uuid_lower" \
    "[fail] credentials-file: $configs/no-tunnel-lines.yml names no credentials file; add credentials-file: /etc/cloudflared/$rf_uuid_lower.json"
# tunnel: as cloudflared takes it: a UUID in capitals is the same tunnel; a tunnel token pasted
# there is never shown, nor any other value that is no UUID.
tunnel_config() { # tunnel_config NAME VALUE: the generated rf config.yml with tunnel: VALUE
    sed "s|^tunnel: .*|tunnel: $2|" "$rf/release/server/config.yml" >"$work/$1.yml"
}
tunnel_config upper-tunnel "$(printf '%s' "$rf_uuid_lower" | tr a-f A-F)"
check upper-tunnel "$rf" "$work/upper-tunnel.yml" 0 "$ok_login" "$ok_world" \
    "[ok] tunnel: $(printf '%s' "$rf_uuid_lower" | tr a-f A-F), the build's tunnel"
pasted_token="eyJhIjoiMDEyM2FiY2QiLCJ0IjoiNmYxZDJjM2ItMGE5ZS00ZTU1LThjMWYtMmEzYjRjNWQ2ZTdmIiwicyI6ImMyVmpjbVYwTFc5bUxYUm9aUzEwWlhOMCJ9"
tunnel_config token-tunnel "$pasted_token"
check token-tunnel "$rf" "$work/token-tunnel.yml" 2 "$ok_login" "$ok_world" \
    "[fail] tunnel: a value that looks like a tunnel token (${#pasted_token} characters, not shown), not a tunnel UUID; a token belongs only in the service's --token-file, never in config.yml: write tunnel: $rf_uuid_lower, and replace the token if others have seen the file"
tunnel_config name-tunnel korvane-game
check name-tunnel "$rf" "$work/name-tunnel.yml" 2 "$ok_login" "$ok_world" \
    "[fail] tunnel: a value that is not a tunnel UUID (12 characters, not shown) is another tunnel than the build's $rf_uuid_lower"
grep -qF "$pasted_token" "$work/token-tunnel.out" "$work/token-tunnel.kit-out" && { case=token-tunnel; bad "the pasted token shows"; }
check empty "$rf" "$configs/empty.yml" 2 \
    "[fail] ingress validate: $configs/empty.yml holds no settings (cloudflared reads it as empty)"

# On the server, the credentials file config.yml names must be there and readable; elsewhere
# (--not-on-server above) it is only noted.
mkdir -p "$work/server/credentials-dir"
# As cloudflared tunnel create writes them (the secret a made-up one).
credentials_of() { printf '{"AccountTag":"0123abcd","TunnelSecret":"c2VjcmV0LW9mLXRoZS10ZXN0","TunnelID":"%s"}' "$1"; }
credentials_of "$rf_uuid" >"$work/server/credentials.json"
credentials_of 0b7e2a4c-1d3f-4a5b-9c6d-7e8f90a1b2c3 >"$work/server/other-credentials.json"
echo '{}' >"$work/server/not-credentials.json"
# As cloudflared reads them: a byte-order mark, UTF-16 (what PowerShell 5.1 writes), fields
# missing, a secret that is not base64.
{ printf '\357\273\277'; credentials_of "$rf_uuid"; } >"$work/server/bom.json"
{ printf '\377\376'; credentials_of "$rf_uuid" | sed 's/./&\n/g' | tr '\n' '\000'; } >"$work/server/utf16.json"
printf '{"TunnelID":"%s"}' "$rf_uuid" >"$work/server/only-id.json"
printf '{"AccountTag":"0123abcd","TunnelID":"%s"}' "$rf_uuid" >"$work/server/no-secret.json"
printf '{"AccountTag":"0123abcd","TunnelSecret":"not base64!","TunnelID":"%s"}' "$rf_uuid" >"$work/server/bad-secret.json"
# Go's JSON takes a key whatever its letter case.
printf '{"accounttag":"0123abcd","tunnelsecret":"c2VjcmV0LW9mLXRoZS10ZXN0","tunnelid":"%s"}' "$rf_uuid" >"$work/server/lower-keys.json"
chmod 600 "$work/server/"*.json
credentials_of "$rf_uuid" >"$work/server/readable.json"
chmod 644 "$work/server/readable.json"
credentials_of "$rf_uuid" >"$work/server/group-readable.json"
chmod 640 "$work/server/group-readable.json"
# on_server_config NAME PATH: the generated rf config.yml with PATH as its credentials file.
on_server_config() {
    sed "s|^credentials-file: .*|credentials-file: \"$2\"|" "$rf/release/server/config.yml" >"$work/server/$1.yml"
}
on_server_config present "$work/server/credentials.json"
on_server_config missing "$work/server/none.json"
on_server_config folder "$work/server/credentials-dir"
on_server_config other "$work/server/other-credentials.json"
on_server_config not-credentials "$work/server/not-credentials.json"
for name in bom utf16 only-id no-secret bad-secret lower-keys readable group-readable; do
    on_server_config "$name" "$work/server/$name.json"
done
on_server=yes
check credentials-present "$rf" "$work/server/present.yml" 0 "$ok_tunnel" \
    "[ok] credentials-file: $work/server/credentials.json is on this machine, for the tunnel $rf_uuid"
check credentials-of-another-tunnel "$rf" "$work/server/other.yml" 2 "$ok_tunnel" \
    "[fail] credentials-file: $work/server/other-credentials.json is the credentials file of the tunnel 0b7e2a4c-1d3f-4a5b-9c6d-7e8f90a1b2c3, not of $rf_uuid_lower"
check not-credentials "$rf" "$work/server/not-credentials.yml" 2 \
    "[fail] credentials-file: $work/server/not-credentials.json: it lacks AccountTag, TunnelSecret, TunnelID, without which the tunnel cannot run: copy the whole file cloudflared tunnel create wrote"
refused=", which cloudflared refuses (\"Invalid JSON when parsing credentials file\"), and the service then restarts without end"
check credentials-bom "$rf" "$work/server/bom.yml" 2 \
    "[fail] credentials-file: $work/server/bom.json: it starts with a UTF-8 byte-order mark (EF BB BF)$refused; save it as UTF-8 without one (copy the file cloudflared tunnel create wrote rather than its text)"
check credentials-utf16 "$rf" "$work/server/utf16.yml" 2 \
    "[fail] credentials-file: $work/server/utf16.json: it is in UTF-16 (as Windows PowerShell 5.1's > and Out-File write a file)$refused; copy the file cloudflared tunnel create wrote rather than its text"
check credentials-only-id "$rf" "$work/server/only-id.yml" 2 \
    "[fail] credentials-file: $work/server/only-id.json: it lacks AccountTag, TunnelSecret, without which the tunnel cannot run: copy the whole file cloudflared tunnel create wrote"
check credentials-no-secret "$rf" "$work/server/no-secret.yml" 2 \
    "[fail] credentials-file: $work/server/no-secret.json: it lacks TunnelSecret, without which the tunnel cannot run: copy the whole file cloudflared tunnel create wrote"
check credentials-bad-secret "$rf" "$work/server/bad-secret.yml" 2 \
    "[fail] credentials-file: $work/server/bad-secret.json: its TunnelSecret is not base64$refused"
check credentials-lower-keys "$rf" "$work/server/lower-keys.yml" 0 \
    "[ok] credentials-file: $work/server/lower-keys.json is on this machine, for the tunnel $rf_uuid"
# Its secret runs the tunnel: nobody but its owner may read it.
check credentials-readable "$rf" "$work/server/readable.yml" 1 \
    "[fail] credentials-file: $work/server/readable.json may be read by its group and other users (mode 0644), and its secret runs the tunnel: chmod 600 $work/server/readable.json (SERVER.txt, step 2)"
check credentials-group-readable "$rf" "$work/server/group-readable.yml" 1 \
    "[fail] credentials-file: $work/server/group-readable.json may be read by its group (mode 0640), and its secret runs the tunnel: chmod 600 $work/server/group-readable.json (SERVER.txt, step 2)"
grep -q 'c2VjcmV0' "$work"/*.out && { case=secret; bad "a credentials file's secret shows: $(grep -l 'c2VjcmV0' "$work"/*.out)"; }
check credentials-missing "$rf" "$work/server/missing.yml" 2 "$ok_tunnel" \
    "[fail] credentials-file: $work/server/none.json does not exist on this machine; copy the tunnel's credentials file there (SERVER.txt, step 2)"
check credentials-not-a-file "$rf" "$work/server/folder.yml" 2 \
    "[fail] credentials-file: $work/server/credentials-dir cannot be read here (run the check as root, as the service runs)"
check generated-rf-on-server "$rf" "$rf/release/server/config.yml" 2 \
    "[fail] credentials-file: /etc/cloudflared/$rf_uuid_lower.json does not exist on this machine; copy the tunnel's credentials file there (SERVER.txt, step 2)"
on_server=no

# Size: the launcher's own limit for a tunnel.env line, read from its source; a file one byte
# over it is refused without being read (a sparse GiB takes no longer), one at it is checked.
limit="$(sed -n 's/^constexpr size_t maxEnvLineBytes = \([0-9]*\);$/\1/p' "$src/src/launch/envfile.h")"
[ -n "$limit" ] || { case=size; bad "no maxEnvLineBytes in envfile.h"; }
pad() { # pad FILE BYTES: the hand-written configuration, then a comment up to BYTES bytes.
    cp "$configs/hand-written.yml" "$1"
    printf '#%*s\n' $(($2 - $(wc -c <"$1") - 2)) "" >>"$1"
    [ "$(wc -c <"$1")" -eq "$2" ] || { case=size; bad "$1 is not $2 bytes"; }
}
pad "$work/at-limit.yml" "$limit"
pad "$work/over-limit.yml" $((limit + 1))
check at-limit "$rf" "$work/at-limit.yml" 0 "$ok_tunnel"
check over-limit "$rf" "$work/over-limit.yml" 3 \
    "check-server-config: $work/over-limit.yml is larger than $limit bytes: not a tunnel configuration, not read"
truncate -s 1G "$work/huge.yml"
check huge "$rf" "$work/huge.yml" 3 \
    "check-server-config: $work/huge.yml is larger than $limit bytes: not a tunnel configuration, not read"
[ "$took" -le 3 ] || bad "a 1 GiB file took $took s to refuse"
rm -f "$work/huge.yml"

# A client that hangs at the step its folder names (answering --version as cloudflared does
# before it), its TERM ignored, with a child of its own: the check ends within about 30 s, says
# what did not answer, and leaves none of the client's processes behind.
for step in version validate rule; do
    mkdir -p "$work/hang-$step"
    : >"$work/hang-$step/pids"
    cat >"$work/hang-$step/cloudflared" <<EOF
#!/bin/sh
trap '' TERM
case "\$*" in
--version) [ $step = version ] || { echo "cloudflared version 2026.8.2 (built 2026-08-01T00:00:00Z)"; exit 0; } ;;
*"ingress validate"*) [ $step = validate ] || { echo OK; exit 0; } ;;
esac
echo \$\$ >>"$work/hang-$step/pids"
sleep 3600 &
echo \$! >>"$work/hang-$step/pids"
wait
EOF
    chmod +x "$work/hang-$step/cloudflared"
done
client_override="$work/hang-version/cloudflared"
check hang-at-version "$rf" "$configs/hand-written.yml" 3 \
    "check-server-config: $work/hang-version/cloudflared is not Cloudflare's tunnel client (its --version says: nothing)"
[ "$took" -le 30 ] || bad "the check took $took s with a client that hangs"
client_override="$work/hang-validate/cloudflared"
check hang-at-validate "$rf" "$configs/hand-written.yml" 3 \
    "check-server-config: $work/hang-validate/cloudflared did not answer ingress validate within 8 s; nothing more was checked"
[ "$took" -le 30 ] || bad "the check took $took s with a client that hangs"
client_override="$work/hang-rule/cloudflared"
check hang-at-rule "$rf" "$configs/hand-written.yml" 3 "$ok_tunnel" \
    "check-server-config: $work/hang-rule/cloudflared did not answer ingress rule https://login.kit.test/ within 8 s; nothing more was checked"
[ "$took" -le 30 ] || bad "the check took $took s with a client that hangs"
unset client_override
for step in version validate rule; do
    [ -s "$work/hang-$step/pids" ] || { case="hang-at-$step"; bad "the hanging client never ran"; }
    while read -r pid; do
        # A process just killed may stay a zombie for a moment; that one has ended.
        tries=0
        while [ "$tries" -lt 20 ] && kill -0 "$pid" 2>/dev/null &&
            [ "$(ps -o stat= -p "$pid" | cut -c1)" != Z ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        if kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" | cut -c1)" != Z ]; then
            case="hang-at-$step"
            bad "the hanging client $pid is still running"
            kill -KILL "$pid"
        fi
    done <"$work/hang-$step/pids"
done

# The hostnames and origins are the build's as configured now: after a new origin, its tool is
# built again before it answers. Then the build is set back.
cmake "-DKORVANE_PW_GAME_ORIGIN=tcp://localhost:2" "$pw" >"$work/reconfigure.log" 2>&1 ||
    { case=reconfigure; bad "$(cat "$work/reconfigure.log")"; }
# The kit was made before: it keeps the values it was made with.
kit_too=no
check reconfigured-origin "$pw" "$pw/release/server/config.yml" 2 \
    "[fail] game.kit.test: rule #0 sends it to tcp://localhost:1, not to the build's origin tcp://localhost:2"
cmake "-DKORVANE_PW_GAME_ORIGIN=tcp://localhost:1" "$pw" >"$work/reconfigure.log" 2>&1 ||
    { case=reconfigure; bad "$(cat "$work/reconfigure.log")"; }
check set-back "$pw" "$pw/release/server/config.yml" 2 \
    "[ok] game.kit.test: rule #0 sends it to tcp://localhost:1"
kit_too=yes

# Nothing to check with: exit 3, saying why.
check no-file "$rf" "$work/none.yml" 3 "check-server-config: $work/none.yml: no such readable file"
kit_too=no
check no-build "$work/none" "$configs/hand-written.yml" 3 \
    "check-server-config: $work/none is not a configured build (cmake --preset win64)"
kit_too=yes
# Another program under the client's name.
mkdir -p "$work/other"
printf '#!/bin/sh\necho "cloudflare-dns 1.0"\n' >"$work/other/cloudflared"
chmod +x "$work/other/cloudflared"
client_override="$work/other/cloudflared"
check not-the-client "$rf" "$configs/hand-written.yml" 3 \
    "check-server-config: $work/other/cloudflared is not Cloudflare's tunnel client (its --version says: cloudflare-dns 1.0)"
# Without KORVANE_CLOUDFLARED: cloudflared on PATH, here a link to the real client.
mkdir -p "$work/path"
ln -sf "$client" "$work/path/cloudflared"
client_override=""
PATH="$work/path:$PATH" check from-path "$rf" "$configs/hand-written.yml" 0 \
    "[ok] login.kit.test: rule #1 sends it to tcp://10.20.30.40:7000"
PATH=/usr/bin:/bin check not-on-path "$rf" "$configs/hand-written.yml" 3 \
    "check-server-config: no tunnel client: put cloudflared beside this program or on PATH, or set KORVANE_CLOUDFLARED to its path"

# The kit's copy takes no build folder.
case=kit-with-build
kit_check "$rf" --build "$rf" "$configs/hand-written.yml"
if [ "$kit_status" -ne 3 ] || ! grep -qxF "usage: ./check-server-config [--not-on-server] CONFIG" "$work/$case.kit-out"; then
    bad "exit $kit_status: $(cat "$work/$case.kit-out")"
fi

# --help: the usage on the standard output, exit 0, nothing checked; the kit's copy alike.
case=help
status=0
sh "$src/scripts/check-server-config.sh" --help >"$work/$case.out" 2>"$work/$case.err" || status=$?
if [ "$status" -ne 0 ] || ! grep -qxF "usage: sh scripts/check-server-config.sh [--build DIR] [--not-on-server] CONFIG" "$work/$case.out" ||
    [ -s "$work/$case.err" ]; then
    bad "exit $status: $(cat "$work/$case.out" "$work/$case.err")"
fi
kit_check "$rf" --help
printf 'usage: ./check-server-config [--not-on-server] CONFIG\n       ./check-server-config --connector [HOST:PORT]\nexit: 0 all good; 1 a warning, players still get in; 2 players cannot get in;\n      3 the check could not find out\n' >"$work/$case.expected"
if [ "$kit_status" -ne 0 ] || ! cmp -s "$work/$case.expected" "$work/$case.kit-out"; then
    bad "the kit's copy: exit $kit_status: $(cat "$work/$case.kit-out")"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "check-server-config: every case as expected, the kits' copies alike"
