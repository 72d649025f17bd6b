#!/bin/sh
# check-server-config --connector against Cloudflare's real client run as a connector offline,
# in the test bed: `cloudflared tunnel --config FILE --metrics 127.0.0.1:PORT --edge
# 127.0.0.1:7844 run` with a credentials file of this test's own and a silent edge on 7844
# (connections and datagrams taken, never answered), so that it serves /config with its ingress
# and /ready with 503. The RF Online kit's check, copied alone into an empty folder with only
# the client beside it: a good config's hostnames [ok] and "not connected" [fail] (exit 2),
# found on its own among 127.0.0.1:20241 to 20245, beside programs that hold the other ports
# and are passed over, and another connector, both judged; a missing hostname [fail] naming it;
# nothing listening, or a bad address, exit 3; a client that hangs at a rule, exit 3 with nothing
# left behind. A stand-in metrics server shows what the offline connector cannot: connected to
# Cloudflare (all [ok], exit 0), no rules at all, and answers that are no connector's (exit 3).
#   sh connector-test.sh SOURCE_DIR WORK_DIR SILENT_EDGE linux|windows KIT_DIR METRICS_STANDIN \
#      [NOISY_CLIENT]
# linux: the Linux kit with KORVANE_TEST_CLOUDFLARED_LINUX; windows: the Windows kit's .exe and
# KORVANE_TEST_CLOUDFLARED, both under Wine in the bed's prefix, and NOISY_CLIENT's
# tunnel-hang-at-rule for the client that hangs.
set -eu
src="$1" work="$2" silent="$3" system="$4" kit="$5" metrics="$6" noisy="${7:-}"
. "$src/tests/realclient/client-guard.sh"
. "$src/tests/serverkit/kit-settings.sh"
wine="${WINE64:-/usr/lib/wine/wine64}"
if [ "$system" = linux ]; then
    korvane_need_linux_client
    program=check-server-config client_name=cloudflared
else
    client="${KORVANE_TEST_CLOUDFLARED:-}"
    if [ -z "$client" ]; then
        echo "KORVANE_TEST_CLOUDFLARED is not set; skipped"
        exit 0
    fi
    program=check-server-config.exe client_name=cloudflared.exe
fi
[ -n "${KORVANE_EDGE_CONTROL:-}" ] || { echo "FAIL: not in the test bed"; exit 1; }
korvane_protect_real_client || { echo "FAIL: cannot protect the real client"; exit 1; }
failures=0
bad() {
    printf "FAIL %s: %s\n" "$case" "$*"
    failures=$((failures + 1))
}
rm -rf "$work"
mkdir -p "$work/check"
cp "$kit/$program" "$work/check/"
ln -s "$client" "$work/check/$client_name"
unset KORVANE_CLOUDFLARED

# A path as the client of this system reads it.
native() {
    if [ "$system" = linux ]; then
        printf '%s' "$1"
    else
        printf 'Z:%s' "$1" | tr / '\\'
    fi
}
# run_check ARG...: the kit's check from its own folder; output in $work/$case.out, exit in
# $status.
run_check() {
    status=0
    if [ "$system" = linux ]; then
        (cd "$work/check" && timeout -k 5 60 "./$program" "$@") >"$work/$case.out" 2>&1 || status=$?
    else
        (cd "$work/check" && timeout -k 5 120 "$wine" "$program" "$@") >"$work/$case.out" 2>&1 ||
            status=$?
    fi
}
# expect EXIT LINE...: the exit code and each LINE among the output's lines; a LINE ending in
# "..." stands for every line that begins with the rest.
expect() {
    expected_exit="$1"
    shift
    [ "$status" -eq "$expected_exit" ] || bad "exit $status, not $expected_exit: $(cat "$work/$case.out")"
    for line in "$@"; do
        case "$line" in
        *...) grep -qF -- "${line%...}" "$work/$case.out" || bad "no line \"$line\" in: $(cat "$work/$case.out")" ;;
        *) grep -qxF -- "$line" "$work/$case.out" || bad "no line \"$line\" in: $(cat "$work/$case.out")" ;;
        esac
    done
    # printf, not echo: sh's echo reads a Windows path's backslashes as escapes.
    printf '%s\n' "$case: exit $status: $(tr '\n' '|' <"$work/$case.out")"
}

"$silent" 127.0.0.1 7844 >"$work/silent-edge.log" 2>&1 &
silent_pid=$!
connectors=""
trap 'kill $silent_pid $connectors 2>/dev/null || true' EXIT

# As cloudflared tunnel create writes them (the secret a made-up one).
printf '{"AccountTag":"0123abcd","TunnelSecret":"c2VjcmV0LW9mLXRoZS1jb25uZWN0b3ItdGVzdC0zMmI=","TunnelID":"%s"}' \
    "$rf_uuid_lower" >"$work/credentials.json"
# connector_config NAME SOURCE: SOURCE's rules with the test's tunnel lines, for the connector,
# and its log in NAME-logs/ as the Windows kit's log-directory: line gives it.
connector_config() {
    mkdir -p "$work/$1-logs"
    {
        # printf, not echo: sh's echo would read the backslashes of a Windows path.
        printf '%s\n' "tunnel: $rf_uuid_lower" \
            "credentials-file: '$(native "$work/credentials.json")'" \
            "log-directory: '$(native "$work/$1-logs")'"
        sed '/^tunnel:/d; /^credentials-file:/d; /^logfile:/d; /^log-directory:/d' "$2" | tr -d '\r'
    } >"$work/$1.yml"
}
connector_config good "$kit/config.yml"
connector_config missing "$src/tests/serverkit/configs/hostname-missing.yml"

# start_connector NAME PORT: the client as a connector of NAME.yml, metrics on PORT.
start_connector() {
    if [ "$system" = linux ]; then
        "$client" tunnel --config "$work/$1.yml" --metrics "127.0.0.1:$2" --edge 127.0.0.1:7844 run \
            >"$work/$1.out" 2>&1 &
    else
        "$wine" "$client" tunnel --config "$(native "$work/$1.yml")" --metrics "127.0.0.1:$2" \
            --edge 127.0.0.1:7844 run >"$work/$1.out" 2>&1 &
    fi
    connectors="$connectors $!"
}
# wait_for PORT: until the connector's metrics server answers there (the check says more than
# "no connector answers"), for up to 120 s: a client under Wine on a loaded machine is slow.
wait_for() {
    case=wait-$1
    tries=0
    while [ "$tries" -lt 60 ]; do
        run_check --connector "127.0.0.1:$1"
        [ "$status" -eq 3 ] || return 0
        sleep 2
        tries=$((tries + 1))
    done
    bad "no connector answered on 127.0.0.1:$1: $(cat "$work/$case.out")"
}

start_connector good 20243
start_connector missing 20300
wait_for 20243
wait_for 20300
# The client reads log-directory: from config.yml and logs to cloudflared.log there.
case=log-directory
[ -s "$work/good-logs/cloudflared.log" ] ||
    bad "no cloudflared.log in the log-directory: folder: $(ls -A "$work/good-logs")"

ok_login="[ok] $rf_login_host: rule #0 sends it to $rf_login_origin"
ok_world="[ok] $rf_world_host: rule #1 sends it to $rf_world_origin"
not_ready() { echo "[fail] connection: the connector at $1 is not connected to Cloudflare: look at its log..."; }

# Without an address: every one of 20241 to 20245, here only 20243.
case=good-found
run_check --connector
expect 2 "check-server-config: the connector at 127.0.0.1:20243 with cloudflared version ..." \
    "$ok_login" "$ok_world" "$(not_ready 127.0.0.1:20243)"
[ "$(grep -c '^\[' "$work/$case.out")" -eq 3 ] || bad "not one verdict per hostname and one for the connection"
case=good-given
run_check --connector 127.0.0.1:20243
expect 2 "$ok_login" "$ok_world" "$(not_ready 127.0.0.1:20243)"

case=missing-hostname
run_check --connector localhost:20300
expect 2 "$ok_login" \
    "[fail] $rf_world_host: only the catch-all rule #1 matches it (http_status:404); add a rule with hostname $rf_world_host and service $rf_world_origin before it" \
    "$(not_ready 127.0.0.1:20300)"

case=nothing-there
run_check --connector 127.0.0.1:20399
expect 3 "check-server-config: no connector's metrics server answers at 127.0.0.1:20399; ..."
# Three octets, five, a leading zero (octal to some readers), an octet or port out of range.
for address in 10.0.0:20241 127.0.0.1.1:20241 127.0.0.01:20241 127.0.0.256:20241 127.0.0.1:0 \
    127.0.0.1:65536 127.0.0.1: :20241; do
    case="bad-address $address"
    run_check --connector "$address"
    expect 3 "check-server-config: $address is not HOST:PORT with HOST an IPv4 address or localhost"
done

# A client that answers --version and ingress validate, then hangs at a rule: the check ends
# within its limits and leaves no file of its own behind (the rules it wrote for the client).
if [ "$system" = linux ]; then
    mkdir -p "$work/tmp" "$work/hang"
    cat >"$work/hang/cloudflared" <<EOF
#!/bin/sh
case "\$*" in
--version) echo "cloudflared version 2026.8.2 (built 2026-08-01T00:00:00Z)"; exit 0 ;;
*"ingress validate"*) echo OK; exit 0 ;;
esac
exec sleep 60
EOF
    chmod +x "$work/hang/cloudflared"
    case=hang-at-rule
    export TMPDIR="$work/tmp" KORVANE_CLOUDFLARED="$work/hang/cloudflared"
    run_check --connector 127.0.0.1:20243
    unset TMPDIR KORVANE_CLOUDFLARED
    expect 3 "check-server-config: $work/hang/cloudflared did not answer ingress rule https://$rf_login_host/ within 8 s; nothing more was checked"
    [ -z "$(ls -A "$work/tmp")" ] || bad "left behind: $(ls -A "$work/tmp")"
    pgrep -f "$work/hang/cloudflared" >/dev/null && bad "the hanging client still runs"
    # Interrupted (Ctrl+C, or TERM) while it holds its rules file: the file goes, the client
    # ends, and what the check said before is all there.
    for signal in INT TERM; do
        case="interrupted-by-$signal"
        (cd "$work/check" && TMPDIR="$work/tmp" KORVANE_CLOUDFLARED="$work/hang/cloudflared" \
            exec "./$program" --connector 127.0.0.1:20243) >"$work/$case.out" 2>&1 &
        checker=$!
        tries=0
        until [ -n "$(ls -A "$work/tmp")" ] || [ "$tries" -ge 100 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        [ -n "$(ls -A "$work/tmp")" ] || bad "the check never wrote its rules file"
        sleep 0.5 # the client asked, and hanging
        kill "-$signal" "$checker"
        wait "$checker" || true
        [ -z "$(ls -A "$work/tmp")" ] || bad "left behind: $(ls -A "$work/tmp")"
        grep -q "^check-server-config: the connector at 127.0.0.1:20243 with cloudflared version " "$work/$case.out" ||
            bad "what it said before is lost: $(cat "$work/$case.out")"
        sleep 0.5
        pgrep -f "$work/hang/cloudflared" >/dev/null && bad "the hanging client still runs"
        echo "$case: $(tr '\n' '|' <"$work/$case.out")"
    done
else
    # The same on Windows under Wine, where the rules file is in a folder of the check's own
    # under the prefix's temporary folder, and Ctrl+C reaches the check as Wine gives SIGINT to
    # a console program: its console handler runs.
    [ -n "$noisy" ] || { echo "FAIL: no stand-in for a hanging client"; exit 1; }
    mkdir -p "$work/hang"
    cp "$noisy" "$work/hang/cloudflared.exe"
    temp="$("$wine" cmd.exe /c echo %TEMP% 2>/dev/null | tr -d '\r')"
    temp_unix="$("$wine" winepath.exe -u "$temp" 2>/dev/null | tr -d '\r')"
    [ -d "$temp_unix" ] || bad "no temporary folder for $temp"
    # The check's folders made during this test: any from before (another run's) are not its.
    ls -d "$temp_unix"/korvane-[0-9]*-[0-9]*-[0-9]* >"$work/temporary-before" 2>/dev/null || true
    own_temporary() {
        ls -d "$temp_unix"/korvane-[0-9]*-[0-9]*-[0-9]* 2>/dev/null | grep -vxF -f "$work/temporary-before" || true
    }
    case=hang-at-rule
    export KORVANE_NOISY_CLIENT=tunnel-hang-at-rule KORVANE_CLOUDFLARED="$(native "$work/hang/cloudflared.exe")"
    run_check --connector 127.0.0.1:20243
    [ "$status" -eq 3 ] || bad "exit $status, not 3: $(cat "$work/$case.out")"
    grep -qF "did not answer ingress rule https://$rf_login_host/ within 8 s; nothing more was checked" "$work/$case.out" ||
        bad "not said that the client did not answer: $(cat "$work/$case.out")"
    [ -z "$(own_temporary)" ] || bad "left behind: $(own_temporary)"
    case=interrupted-by-INT
    (cd "$work/check" && exec "$wine" "$program" --connector 127.0.0.1:20243) >"$work/$case.out" 2>&1 &
    checker=$!
    tries=0
    until [ -n "$(own_temporary)" ] || [ "$tries" -ge 300 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ -n "$(own_temporary)" ] || bad "the check never made its rules folder"
    sleep 0.5 # the client asked, and hanging
    kill -INT "$checker"
    tries=0
    while kill -0 "$checker" 2>/dev/null && [ "$tries" -lt 300 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -0 "$checker" 2>/dev/null && { bad "the check still runs after Ctrl+C"; kill -KILL "$checker"; }
    wait "$checker" || true
    [ -z "$(own_temporary)" ] || bad "left behind: $(own_temporary)"
    grep -q "^check-server-config: the connector at 127.0.0.1:20243 with cloudflared version " "$work/$case.out" ||
        bad "what it said before is lost: $(cat "$work/$case.out")"
    unset KORVANE_NOISY_CLIENT KORVANE_CLOUDFLARED
    echo "$case: $(tr '\n' '|' <"$work/$case.out")"
fi

# The stand-in metrics server: /config as cloudflared serves it, /ready as told.
rule_json() { printf '{"hostname":"%s","path":null,"service":"%s","originRequest":{}}' "$1" "$2"; }
printf '{"version":3,"config":{"ingress":[%s,%s,%s],"warp-routing":{},"originRequest":{}}}' \
    "$(rule_json "$rf_login_host" "$rf_login_origin")" "$(rule_json "$rf_world_host" "$rf_world_origin")" \
    "$(rule_json "" http_status:404)" >"$work/ready-config.json"
printf '{"version":0,"config":{"ingress":[],"warp-routing":{},"originRequest":{}}}' >"$work/no-rules.json"
printf '{"version":1}' >"$work/no-config.json"
standins=""
"$metrics" 127.0.0.1 20310 "$work/ready-config.json" 200 & standins="$standins $!"
"$metrics" 127.0.0.1 20311 "$work/ready-config.json" 503 404 & standins="$standins $!"
"$metrics" 127.0.0.1 20312 "$work/no-config.json" 503 & standins="$standins $!"
"$metrics" 127.0.0.1 20313 "$work/no-rules.json" 200 & standins="$standins $!"
connectors="$connectors $standins"
wait_for 20310

case=connected
run_check --connector 127.0.0.1:20310
expect 0 "$ok_login" "$ok_world" "[ok] connection: the connector at 127.0.0.1:20310 is connected to Cloudflare"
case=config-not-found
run_check --connector 127.0.0.1:20311
expect 3 "check-server-config: passed over 127.0.0.1:20311, which answers /config with HTTP status 404: no cloudflared connector's metrics server" \
    "check-server-config: no connector's metrics server answers at 127.0.0.1:20311; ..."
case=no-config
run_check --connector 127.0.0.1:20312
expect 3 "check-server-config: passed over 127.0.0.1:20312, which answers /config with what is no connector's configuration: it holds no config.ingress list: no cloudflared connector's metrics server"
case=no-rules
run_check --connector 127.0.0.1:20313
expect 2 "[fail] ingress: the connector at 127.0.0.1:20313 runs no ingress rules ..." \
    "[ok] connection: the connector at 127.0.0.1:20313 is connected to Cloudflare"

# The default ports held by others: one answering /config with 404 (20241), one that takes
# connections and never answers (20242), beside the real connector (20243) and a second one
# (20244, connected): both connectors judged, each named, the others passed over, and all of
# it within the check's time whatever the silent one does.
"$metrics" 127.0.0.1 20241 "$work/ready-config.json" 200 404 & connectors="$connectors $!"
"$silent" 127.0.0.1 20242 >/dev/null 2>&1 & connectors="$connectors $!"
"$metrics" 127.0.0.1 20244 "$work/ready-config.json" 200 & connectors="$connectors $!"
wait_for 20244
case=squatters-and-two-connectors
started="$(date +%s)"
run_check --connector
took=$(($(date +%s) - started))
expect 2 "check-server-config: passed over 127.0.0.1:20241, which answers /config with HTTP status 404: no cloudflared connector's metrics server" \
    "check-server-config: passed over 127.0.0.1:20242, which takes connections but gives no whole HTTP answer to /config: no cloudflared connector's metrics server" \
    "check-server-config: the connector at 127.0.0.1:20243 (connector id ..." \
    "check-server-config: the connector at 127.0.0.1:20244..." \
    "$(not_ready 127.0.0.1:20243)" "[ok] connection: the connector at 127.0.0.1:20244 is connected to Cloudflare"
[ "$(grep -cxF "$ok_login" "$work/$case.out")" -eq 2 ] || bad "not both connectors' rules judged"
[ "$took" -le 35 ] || bad "the check took $took s"

# shellcheck disable=SC2086
kill $connectors 2>/dev/null || true
# shellcheck disable=SC2086
wait $connectors 2>/dev/null || true
connectors=""
case=none-running
run_check --connector
expect 3 "check-server-config: no connector's metrics server answers at 127.0.0.1:20241 to 127.0.0.1:20245; ..."

# The connectors waited on the silent edge rather than retrying in a loop.
for name in good missing; do
    lines="$(wc -l <"$work/$name.out")"
    [ "$lines" -lt 10000 ] || { case=$name; bad "the connector logged $lines lines"; }
done

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "check-server-config --connector ($system): every case as expected"
