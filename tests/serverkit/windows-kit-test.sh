#!/bin/sh
# The RF Online kit made for a Windows server (KORVANE_SERVER_SYSTEM=windows), with the tunnel id
# and origins of the tests' own, copied alone into an empty folder with only Cloudflare's real
# cloudflared.exe (KORVANE_TEST_CLOUDFLARED), run under Wine in the test bed:
#   - check-server-config.exe passes its config.yml (elsewhere than on the server, and on a
#     server holding the credentials file), and fails each broken configuration naming the
#     hostname or the tunnel as the Linux check does, the credentials file missing where
#     config.yml says included;
#   - check-service.exe with the edge stand-in accepting and refusing the token: exit 0 and 1,
#     one line per hostname, and the token on no process's command line;
#   - every cloudflared.exe command and flag of its SERVER.txt asked of that client, the
#     guide's offline commands (ingress validate and rule) run as given on the kit's config.yml,
#     and the service's ImagePath as the guide sets it understood by the client.
#   sh windows-kit-test.sh SOURCE_DIR WORK_DIR KIT_DIR EDGE_STANDIN
set -eu
src="$1" work="$2" kit="$3" edge="$4"
. "$src/tests/realclient/client-guard.sh"
. "$src/tests/serverkit/kit-settings.sh"
client="${KORVANE_TEST_CLOUDFLARED:-}"
if [ -z "$client" ]; then
    echo "KORVANE_TEST_CLOUDFLARED is not set; skipped"
    exit 0
fi
[ -n "${KORVANE_EDGE_CONTROL:-}" ] || { echo "FAIL: not in the test bed"; exit 1; }
korvane_protect_real_client || { echo "FAIL: cannot protect the real client"; exit 1; }
wine="${WINE64:-/usr/lib/wine/wine64}"
failures=0
bad() {
    printf "FAIL %s: %s\n" "$case" "$*"
    failures=$((failures + 1))
}
rm -rf "$work"
mkdir -p "$work/kit"
# The kit's folder as an operator copies it: nothing of the project's beside it.
for file in check-server-config.exe check-service.exe config.yml; do
    cp "$kit/$file" "$work/kit/"
done
ln -s "$client" "$work/kit/cloudflared.exe"
unset KORVANE_CLOUDFLARED

# run KIT_PROGRAM ARG...: from the kit's folder under Wine; output in $work/$case.out (CRs
# kept, so that a program writing CR LF shows), exit in $status.
run() {
    status=0
    (cd "$work/kit" && timeout -k 5 120 "$wine" "$@") >"$work/$case.out" 2>&1 || status=$?
}
expect() { # expect EXIT LINE...: as check-config-test.sh's check
    expected_exit="$1"
    shift
    [ "$status" -eq "$expected_exit" ] || bad "exit $status, not $expected_exit: $(cat "$work/$case.out")"
    for line in "$@"; do
        grep -qxF -- "$line" "$work/$case.out" || bad "no line \"$line\" in: $(cat "$work/$case.out")"
    done
    # printf, not echo: sh's echo reads a Windows path's backslashes as escapes.
    printf '%s\n' "$case: exit $status: $(tr '\n' '|' <"$work/$case.out")"
}

# The configurations live in the kit's folder and are named as an operator there would.
for name in hostname-missing other-schemes path-rule-first wildcard-first other-tunnel \
    no-tunnel-lines flow-style.json; do
    case "$name" in *.json) file="$name" ;; *) file="$name.yml" ;; esac
    cp "$src/tests/serverkit/configs/$file" "$work/kit/$file"
done
printf '{"AccountTag":"0123abcd","TunnelSecret":"c2VjcmV0LW9mLXRoZS13aW5kb3dzLWtpdC10ZXN0","TunnelID":"%s"}' \
    "$rf_uuid" >"$work/kit/tunnel-credentials.json"
# Wine gives a file's other-read bit to Everyone in its access list: 0600 reads as the owner's.
chmod 600 "$work/kit/tunnel-credentials.json"
sed 's|^credentials-file: .*|credentials-file: "tunnel-credentials.json"|' "$kit/config.yml" \
    >"$work/kit/on-server.yml"
cp -p "$work/kit/tunnel-credentials.json" "$work/kit/readable-credentials.json"
chmod 644 "$work/kit/readable-credentials.json"
sed 's|^credentials-file: .*|credentials-file: "readable-credentials.json"|' "$kit/config.yml" \
    >"$work/kit/readable.yml"
# What Windows PowerShell 5.1's > writes: UTF-16 with its byte-order mark.
{ printf '\377\376'; sed 's/./&\n/g' "$work/kit/tunnel-credentials.json" | tr '\n' '\000'; } \
    >"$work/kit/utf16-credentials.json"
chmod 600 "$work/kit/utf16-credentials.json"
sed 's|^credentials-file: .*|credentials-file: "utf16-credentials.json"|' "$kit/config.yml" \
    >"$work/kit/utf16.yml"
windows_credentials="C:\\Windows\\System32\\config\\systemprofile\\.cloudflared\\$rf_uuid_lower.json"
ok_tunnel="[ok] tunnel: $rf_uuid_lower, the build's tunnel"
ok_login="[ok] $rf_login_host: rule #0 sends it to $rf_login_origin"
ok_world="[ok] $rf_world_host: rule #1 sends it to $rf_world_origin"

case=kit-config-elsewhere
run check-server-config.exe --not-on-server config.yml
expect 0 "$ok_tunnel" "[note] credentials-file: $windows_credentials not looked for (--not-on-server)" \
    "$ok_login" "$ok_world"
grep -q "$(printf '\r')" "$work/$case.out" && bad "the output has CR line ends"
case=kit-config-on-server
run check-server-config.exe on-server.yml
expect 0 "$ok_tunnel" "[ok] credentials-file: tunnel-credentials.json is on this machine, for the tunnel $rf_uuid" \
    "$ok_login" "$ok_world"
case=credentials-readable
run check-server-config.exe readable.yml
expect 1 "$ok_tunnel" \
    "[fail] credentials-file: readable-credentials.json may be read by Everyone, and its secret runs the tunnel: icacls \"readable-credentials.json\" /inheritance:r /grant:r SYSTEM:F /grant:r Administrators:F (SERVER.txt, step 2)"
case=credentials-utf16
run check-server-config.exe utf16.yml
expect 2 "$ok_tunnel" \
    "[fail] credentials-file: utf16-credentials.json: it is in UTF-16 (as Windows PowerShell 5.1's > and Out-File write a file), which cloudflared refuses (\"Invalid JSON when parsing credentials file\"), and the service then restarts without end; copy the file cloudflared tunnel create wrote rather than its text"
case=credentials-missing
run check-server-config.exe config.yml
expect 2 "$ok_tunnel" \
    "[fail] credentials-file: $windows_credentials does not exist on this machine; copy the tunnel's credentials file there (SERVER.txt, step 2)"
case=hostname-missing
run check-server-config.exe --not-on-server hostname-missing.yml
expect 2 "$ok_login" \
    "[fail] $rf_world_host: only the catch-all rule #1 matches it (http_status:404); add a rule with hostname $rf_world_host and service $rf_world_origin before it"
case=http-origin
run check-server-config.exe --not-on-server other-schemes.yml
expect 2 "[fail] $rf_login_host: rule #0 sends it over http:// (http://10.20.30.40:7000), not to the build's origin $rf_login_origin over tcp://"
case=path-rule-first
run check-server-config.exe --not-on-server path-rule-first.yml
expect 2 "[fail] $rf_login_host: rule #0 (any hostname, path /) matches it first and sends it over http:// (http://localhost:8080), not to the build's origin $rf_login_origin over tcp://"
case=wildcard-first
run check-server-config.exe --not-on-server wildcard-first.yml
expect 2 "[fail] $rf_world_host: rule #0 (*.kit.test) matches it first and sends it over http:// (http://localhost:8080), not to the build's origin $rf_world_origin over tcp://"
case=other-tunnel
run check-server-config.exe --not-on-server other-tunnel.yml
expect 2 "[fail] tunnel: 0b7e2a4c-1d3f-4a5b-9c6d-7e8f90a1b2c3 is another tunnel than the build's $rf_uuid_lower"
case=no-tunnel-lines
run check-server-config.exe --not-on-server no-tunnel-lines.yml
expect 2 "[fail] tunnel: no-tunnel-lines.yml names no tunnel; cloudflared tunnel run, as the service runs it, needs one: add tunnel: $rf_uuid_lower" \
    "[fail] credentials-file: no-tunnel-lines.yml names no credentials file; add credentials-file: $windows_credentials"
case=flow-style
run check-server-config.exe --not-on-server flow-style.json
expect 0 "$ok_tunnel" "[ok] $rf_login_host: rule #1 sends it to $rf_login_origin"

# The service check was built with exactly the settings settings.txt records.
case=service-settings
run check-service.exe --settings
tr -d '\r' <"$kit/settings.txt" | cmp -s - "$work/$case.out" ||
    bad "check-service.exe --settings says otherwise than settings.txt: $(cat "$work/$case.out")"
[ "$status" -eq 0 ] || bad "exit $status"

# The service check against the edge stand-in. The token's values are looked for with grep
# reading them on its standard input, so that they stay off every command line.
id="win-id-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
secret="win-secret-$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
printf 'CF_ACCESS_CLIENT_ID=%s\r\nCF_ACCESS_CLIENT_SECRET=%s\r\n' "$id" "$secret" >"$work/kit/tunnel.env"
token() { printf '%s\n%s\n' "$id" "$secret"; }
ask() { "$edge" --ask "$KORVANE_EDGE_CONTROL" "$1" >/dev/null; }
# service_case NAME MODE EXIT LINE...: check-service.exe with the edge in MODE, while every
# process's command line is watched for the token.
service_case() {
    case="$1"
    ask clear
    case "$2" in
    "answer "*) ask "$2" ;;
    *) ask "mode $2" ;;
    esac
    expected_exit="$3"
    shift 3
    : >"$work/token-seen"
    : >"$work/stop-watch.$case"
    rm -f "$work/stop-watch.$case"
    (
        while [ ! -e "$work/stop-watch.$case" ]; do
            # shellcheck disable=SC2062 # the patterns come on standard input; these are files
            token | grep -l -a -F -f - /proc/[0-9]*/cmdline >>"$work/token-seen" 2>/dev/null || true
            sleep 0.05
        done
    ) &
    watcher=$!
    run check-service.exe tunnel.env
    : >"$work/stop-watch.$case"
    wait "$watcher"
    expect "$expected_exit" "$@"
    [ "$(grep -c "^\[" "$work/$case.out")" -eq 2 ] || bad "not one line per hostname"
    [ ! -s "$work/token-seen" ] || bad "the token was on a command line: $(cat "$work/token-seen")"
    token | grep -q -a -F -f - "$work/$case.out" && bad "the output holds the token"
    return 0
}
reached="reached the game service (the connection was accepted and held for 5 s)."
service_case service-accepting accept 0 "[ok] $rf_login_host: $reached" "[ok] $rf_world_host: $reached"
service_case service-refusing refuse 2
grep -q "^\[fail\] $rf_login_host: Cloudflare Access refuses the service token in tunnel.env" \
    "$work/$case.out" || bad "no refusal for $rf_login_host: $(cat "$work/$case.out")"
grep -qF "\"Service Auth\"" "$work/$case.out" || bad "no operator's words on the policy"
# answer_case NAME ANSWER VERDICT TODO: Cloudflare's answer is each hostname's verdict, with the
# Ray ID the edge gave its question and the operator's words for this system; no client asks.
answer_case() {
    service_case "$1" "$2" 2
    "$edge" --ask "$KORVANE_EDGE_CONTROL" requests >"$work/$1.requests"
    grep -q ' agent=korvane-check ' "$work/$1.requests" || bad "Cloudflare was not asked"
    grep -v '^end$' "$work/$1.requests" | grep -v ' agent=korvane-check ' &&
        bad "a tunnel client asked as well"
    for host in "$rf_login_host" "$rf_world_host"; do
        ray="$(grep " host=$host " "$work/$1.requests" | sed 's/.* ray=//')"
        line="$(grep "^\[fail\] $host: " "$work/$1.out")"
        verdict="$(printf '%s' "$3" | sed "s/@HOST@/$host/")"
        case "$line" in
        "[fail] $host: $verdict (Cloudflare answered "*", Ray ID $ray). What to do: "*"$4"*) ;;
        *) bad "$host's line is not \"$verdict (... Ray ID $ray). What to do: ...$4...\": $line" ;;
        esac
    done
    rm -f "$work/$1.requests" # it holds the token
}
answer_case service-sign-in "answer 302 Location=/cdn-cgi/access/login/x" \
    "Cloudflare Access answers the service token with its sign-in page" \
    '"Service Auth"'
answer_case service-tunnel-down "answer 530 body=error%20code:%201033" \
    "the tunnel is down: Cloudflare reaches no running connector for @HOST@" \
    "Get-Service cloudflared"
answer_case service-origin "answer 504" "the tunnel's connector runs but cannot reach the game server" \
    "check-server-config"
answer_case service-challenge "answer 403 cf-mitigated=challenge" \
    "a Cloudflare security check challenges the tunnel client, which can never pass it" \
    "Security, Events"

# SERVER.txt's commands, as the Windows client answers them under Wine.
guide="$kit/SERVER.txt"
case=guide
. "$src/tests/serverkit/guide-commands.sh"
guide_client() { "$wine" "$client" "$@"; }
korvane_guide_commands rf-win "$guide" '  & $env:KORVANE_CLOUDFLARED ' \
    "|tunnel login|tunnel create|tunnel route dns|tunnel ingress validate|tunnel ingress rule|tunnel run|service install|service uninstall|tunnel info|tunnel ready"
# Its config.yml path, where the kit's own config.yml stands in for it here.
config_path="$(tr -d '\r' <"$guide" | sed -n 's/^  Copy-Item config.yml "\(.*\)"$/\1/p')"
[ "$config_path" = 'C:\Windows\System32\config\systemprofile\.cloudflared\config.yml' ] ||
    bad "SERVER.txt copies config.yml to \"$config_path\""
kit_config="$(printf 'Z:%s' "$work/kit/config.yml" | tr / '\\')"
tr -d '\r' <"$guide" | grep -F '  & $env:KORVANE_CLOUDFLARED tunnel --config "' | grep ' ingress ' |
    sed "s|\"$(printf '%s' "$config_path" | sed 's/\\/\\\\/g')\"|$(printf '%s' "$kit_config" | sed 's/\\/\\\\/g')|" \
    >"$work/guide-offline"
[ "$(wc -l <"$work/guide-offline")" -eq 2 ] || bad "not two ingress commands: $(cat "$work/guide-offline")"
while read -r line; do
    # shellcheck disable=SC2086
    set -- $line
    shift 2 # "&" and "$env:KORVANE_CLOUDFLARED", the client as the guide runs it
    # The words stand in double quotes, as PowerShell takes them.
    args=""
    for word in "$@"; do args="$args $(printf '%s' "$word" | tr -d '"')"; done
    # shellcheck disable=SC2086
    answer="$(guide_client $args 2>&1 | tr -d '\r')" || bad "\"$line\" fails: $answer"
    case "$line" in
    *" validate") [ "$(printf '%s\n' "$answer" | tail -n 1)" = OK ] || bad "\"$line\": $answer" ;;
    *" rule "*)
        printf '%s\n' "$answer" | grep -qx "Matched rule #0" &&
            printf '%s\n' "$answer" | grep -qx "	hostname: $rf_login_host" ||
            bad "\"$line\" does not meet the first hostname's rule: $answer"
        ;;
    esac
done <"$work/guide-offline"
# The ImagePath the guide sets: the client's path, then --config and tunnel run. With run taken
# for ingress validate, the client reads the kit's config.yml from it.
image_path="$(tr -d '\r' <"$guide" | sed -n "s/^  Set-ItemProperty .* ImagePath '\(.*tunnel run\)'$/\1/p")"
expected_image_path="\"C:\\Program Files\\cloudflared\\cloudflared.exe\" --config \"$config_path\" tunnel run"
[ "$image_path" = "$expected_image_path" ] || bad "the ImagePath is \"$image_path\""
answer="$(guide_client --config "$kit_config" tunnel ingress validate 2>&1 | tr -d '\r')" ||
    bad "the ImagePath's --config before tunnel is refused: $answer"
[ "$(printf '%s\n' "$answer" | tail -n 1)" = OK ] || bad "the ImagePath's form: $answer"
# Uninstalling gives the ImagePath back the install's own form first.
tr -d '\r' <"$guide" | grep -qxF "  Set-ItemProperty HKLM:\\SYSTEM\\CurrentControlSet\\Services\\Cloudflared ImagePath '\"C:\\Program Files\\cloudflared\\cloudflared.exe\"'" ||
    bad "SERVER.txt does not restore the ImagePath before uninstalling"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "Windows server kit: both checks as on Linux under Wine, the guide's commands as the client has them"
