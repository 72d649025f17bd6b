#!/bin/sh
# The service check's host-side steps with stand-ins for the tunnel client, no network needed:
# a tunnel.env a launcher gets no token from checks nothing; one that cannot be read, a client
# that is missing, cannot be started, is another program or never answers --version are checks
# that could not run (exit 2, the reason on the error output); a client that ends at once and
# one that never listens each get their verdict; the token reaches the client through its
# environment (and none of the caller's TUNNEL_ settings do), yet shows in no output; and every
# client is ended, also when the check is interrupted. The check's game is the build's.
#   sh service-check-standins.sh SERVICE_CHECK WORK_DIR
set -eu
tool="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
failures=0
bad() {
    printf "FAIL %s: %s\n" "$name" "$*"
    failures=$((failures + 1))
}
id="standin-id-$$"
secret="standin-secret-$$"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s\n' "$id" "$secret" >"$work/tunnel.env"
printf 'CF_ACCESS_CLIENT_ID=%s\n' "$id" >"$work/no-secret.env"
stand_in() { # stand_in NAME BODY: an executable shell script that answers --version as cloudflared
    # shellcheck disable=SC2016 # the stand-in's own $1
    printf '#!/bin/sh\n[ "$1" != --version ] || { echo "cloudflared version 2026.8.2 (stand-in)"; exit 0; }\n%s\n' \
        "$2" >"$work/$1"
    chmod +x "$work/$1"
}
# Says it listens, then names what it was given in an error line: the token as the client sees
# it, and the caller's TUNNEL_ settings; then waits to be ended.
stand_in says-env "echo \$\$ >'$work/says-env.pid'
echo 'INF Start Websocket listener host=127.0.0.1:1' >&2
echo \"2026-01-01T00:00:00Z ERR failed to connect to origin error=\\\"token \$TUNNEL_SERVICE_TOKEN_ID \$TUNNEL_SERVICE_TOKEN_SECRET other \${TUNNEL_OTHER-unset} url \${TUNNEL_SERVICE_URL-unset}\\\"\" >&2
exec sleep 300"
stand_in ends-at-once 'echo "stand-in: cannot run here" >&2; exit 4'
# Never opens its address: the check waits out its listener limit, then ends it.
stand_in never-listens "echo \$\$ >'$work/never-listens.pid'; exec sleep 300"

run() { # run NAME ENV_FILE CLIENT: the check's output in $work/NAME.out, its status in $status
    name="$1"
    status=0
    TUNNEL_SERVICE_URL=127.0.0.9:9 TUNNEL_OTHER=x KORVANE_CLOUDFLARED="$3" "$tool" "$2" \
        >"$work/$name.out" 2>"$work/$name.err" || status=$?
    printf '%s\n%s\n' "$id" "$secret" | grep -q -a -F -f - "$work/$name.out" "$work/$name.err" &&
        bad "the token shows: $(cat "$work/$name.out")"
    return 0
}
line() { sed -n "${1}p" "$work/$name.out"; }

run no-token "$work/no-secret.env" "$work/says-env"
[ "$status" -eq 2 ] || bad "exit $status"
case "$(line 1)" in
"[fail] tunnel.env: a launcher gets no usable token from it: $work/no-secret.env: no line sets CF_ACCESS_CLIENT_SECRET."*) ;;
*) bad "line 1: $(line 1)" ;;
esac
case "$(line 2)" in
"[fail] "*": not checked: it needs a token from tunnel.env.") ;;
*) bad "line 2: $(line 2)" ;;
esac

# Checks that could not run: exit 3, nothing on the standard output, the reason on the error
# output, and no client started for a hostname.
# could_not_run NAME ENV_FILE CLIENT MESSAGE: run as the caller
could_not_run() {
    : >"$work/started"
    run "$1" "$2" "$3"
    [ "$status" -eq 3 ] || bad "exit $status, not 3"
    [ ! -s "$work/$name.out" ] || bad "it printed: $(cat "$work/$name.out")"
    [ "$(cat "$work/$name.err")" = "$4" ] || bad "its error output is not \"$4\": $(cat "$work/$name.err")"
    [ ! -s "$work/started" ] || bad "a client was started for a hostname"
}
# Records each start for a hostname, then ends.
stand_in records "echo started >>'$work/started'; exit 4"
stand_in_plain() { # stand_in_plain NAME BODY: a script that is not the tunnel client
    printf '#!/bin/sh\n%s\n' "$2" >"$work/$1"
    chmod +x "$work/$1"
}
stand_in_plain other-program 'echo "cloudflare-dns 1.0"'
stand_in_plain silent-program 'exec sleep 300'
could_not_run no-file "$work/none.env" "$work/records" \
    "check-service: cannot read tunnel.env: open $work/none.env: No such file or directory"
could_not_run folder "$work" "$work/records" \
    "check-service: cannot read tunnel.env: open $work: Is a directory"
# Past the launcher's limit for a line, refused without being read: a sparse 100 MiB file, and
# one byte over the limit.
truncate -s 100M "$work/huge.env"
started_at="$(date +%s)"
could_not_run huge "$work/huge.env" "$work/records" \
    "check-service: $work/huge.env is larger than 65535 bytes: not a tunnel.env, not read"
[ $(($(date +%s) - started_at)) -le 5 ] || bad "a 100 MiB tunnel.env took seconds"
head -c 65536 /dev/zero | tr '\0' '#' >"$work/over.env"
could_not_run over-limit "$work/over.env" "$work/records" \
    "check-service: $work/over.env is larger than 65535 bytes: not a tunnel.env, not read"
could_not_run no-client "$work/tunnel.env" "$work/no-such-client" \
    "check-service: $work/no-such-client cannot be started: exec $work/no-such-client: No such file or directory"
could_not_run other-program "$work/tunnel.env" "$work/other-program" \
    "check-service: $work/other-program is not Cloudflare's tunnel client (its --version says: cloudflare-dns 1.0)"
started_at="$(date +%s)"
could_not_run silent-program "$work/tunnel.env" "$work/silent-program" \
    "check-service: $work/silent-program is not Cloudflare's tunnel client (its --version says: nothing)"
took=$(($(date +%s) - started_at))
[ "$took" -le 12 ] || bad "a client silent on --version held the check up for $took s"
pgrep -f "$work/silent-program" >/dev/null && bad "the silent client is still running"
# Without KORVANE_CLOUDFLARED: cloudflared on PATH, and none there.
mkdir -p "$work/path"
cp "$work/records" "$work/path/cloudflared"
name=from-path
: >"$work/started"
status=0
PATH="$work/path:$PATH" "$tool" "$work/tunnel.env" >"$work/$name.out" 2>&1 || status=$?
if [ "$status" -ne 2 ] || [ ! -s "$work/started" ]; then
    bad "exit $status, the client on PATH not used: $(cat "$work/$name.out")"
fi
name=not-on-path
status=0
PATH=/nowhere "$tool" "$work/tunnel.env" >"$work/$name.out" 2>&1 || status=$?
if [ "$status" -ne 3 ] ||
    [ "$(cat "$work/$name.out")" != "check-service: no tunnel client: put cloudflared beside this program or on PATH, or set KORVANE_CLOUDFLARED to its path" ]; then
    bad "exit $status: $(cat "$work/$name.out")"
fi
# A file the user may not read, by a user other than root (who reads every file). That user
# gets copies of its own in a folder it can enter: the build tree may lie under one only its
# owner may (a home folder, /root).
name=unreadable
other="$(mktemp -d /tmp/korvane-service-other.XXXXXX)"
trap 'rm -rf "$other"' EXIT
cp "$tool" "$other/service_check"
cp "$work/records" "$work/tunnel.env" "$other/"
chmod 755 "$other" "$other/service_check" "$other/records"
chmod 000 "$other/tunnel.env"
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups env KORVANE_CLOUDFLARED="$other/records" \
    "$other/service_check" "$other/tunnel.env" >"$work/$name.out" 2>"$work/$name.err" || status=$?
[ "$status" -eq 3 ] || bad "exit $status, not 3: $(cat "$work/$name.out" "$work/$name.err")"
[ "$(cat "$work/$name.err")" = "check-service: cannot read tunnel.env: open $other/tunnel.env: Permission denied" ] ||
    bad "its error output: $(cat "$work/$name.err")"
# Readable again, the same user checks it: the denial was the file's, not the folder's.
chmod 644 "$other/tunnel.env"
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups env KORVANE_CLOUDFLARED="$other/records" \
    "$other/service_check" "$other/tunnel.env" >"$work/$name.out" 2>"$work/$name.err" || status=$?
[ "$status" -eq 2 ] || bad "readable: exit $status, not 2: $(cat "$work/$name.out" "$work/$name.err")"
# Usage: one file, or --settings.
for args in "" "--version" "$work/tunnel.env $work/tunnel.env"; do
    name="usage '$args'"
    status=0
    # shellcheck disable=SC2086 # the words of the case
    "$tool" $args >"$work/usage.out" 2>&1 || status=$?
    if [ "$status" -ne 3 ] || ! grep -q '^usage: ./check-service TUNNEL_ENV$' "$work/usage.out"; then
        bad "exit $status: $(cat "$work/usage.out")"
    fi
done
# --help: the usage and what each exit code means on the standard output, exit 0.
name=help
status=0
"$tool" --help >"$work/help.out" 2>"$work/help.err" || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^usage: ./check-service TUNNEL_ENV$' "$work/help.out" ||
    ! grep -q '^exit: 0 every hostname reached; 2 players cannot get in' "$work/help.out" || [ -s "$work/help.err" ]; then
    bad "exit $status: $(cat "$work/help.out" "$work/help.err")"
fi

run token-in-environment "$work/tunnel.env" "$work/says-env"
[ "$status" -eq 2 ] || bad "exit $status"
case "$(line 1)" in
"[fail] "*": the tunnel client could not connect (the tunnel client says: token (hidden) (hidden) other unset url unset)."*) ;;
*) bad "the client did not get the token in its environment: $(line 1)" ;;
esac
[ ! -s "$work/$name.err" ] || bad "it wrote to its error output: $(cat "$work/$name.err")"
kill -0 "$(cat "$work/says-env.pid")" 2>/dev/null && bad "the client is still running"

# A comment after the secret: tunnel.env's line fails, and the hostnames are still tried with
# the token as a launcher sends it, the comment hidden with it.
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s  # rotated\n' "$id" "$secret" >"$work/comment.env"
run comment "$work/comment.env" "$work/says-env"
[ "$status" -eq 2 ] || bad "exit $status"
case "$(line 1)" in
"[fail] tunnel.env: a launcher reads a token from it that the service cannot accept: $work/comment.env:2: the value of CF_ACCESS_CLIENT_SECRET is no token Cloudflare makes: a comment after the value is read as part of it"*) ;;
*) bad "line 1: $(line 1)" ;;
esac
case "$(line 2)" in
"[fail] "*": the tunnel client could not connect (the tunnel client says: token (hidden) (hidden) other unset url unset)."*) ;;
*) bad "line 2: $(line 2)" ;;
esac
grep -q rotated "$work/$name.out" && bad "the comment shows: $(cat "$work/$name.out")"

run ends-at-once "$work/tunnel.env" "$work/ends-at-once"
[ "$status" -eq 2 ] || bad "exit $status"
case "$(line 1)" in
"[fail] "*": the tunnel client ended at once with exit code 4: \"stand-in: cannot run here\". What to do: run \"$work/ends-at-once --version\""*) ;;
*) bad "line 1: $(line 1)" ;;
esac

run never-listens "$work/tunnel.env" "$work/never-listens"
[ "$status" -eq 2 ] || bad "exit $status"
case "$(line 1)" in
"[fail] "*": the tunnel client did not open its local address within 6 s."*) ;;
*) bad "line 1: $(line 1)" ;;
esac
pid="$(cat "$work/never-listens.pid")"
kill -0 "$pid" 2>/dev/null && bad "the client $pid is still running"

# A tunnel.env of exactly the launcher's limit is read and checked.
name=at-limit
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s\n' "$id" "$secret" >"$work/at-limit.env"
size="$(wc -c <"$work/at-limit.env")"
{
    head -c $((65535 - size - 1)) /dev/zero | tr '\0' '#'
    printf '\n'
} >>"$work/at-limit.env"
[ "$(wc -c <"$work/at-limit.env")" -eq 65535 ] || bad "the file is $(wc -c <"$work/at-limit.env") bytes"
: >"$work/started"
run at-limit "$work/at-limit.env" "$work/records"
[ "$status" -eq 2 ] || bad "exit $status, not 1: $(cat "$work/$name.out" "$work/$name.err")"
[ -s "$work/started" ] || bad "no client was started for a hostname"
[ ! -s "$work/$name.err" ] || bad "it wrote to its error output: $(cat "$work/$name.err")"

# A client that ignores TERM and never listens: ended all the same, so the check ends.
stand_in ignores-term "trap '' TERM; echo \$\$ >'$work/ignores-term.pid'; exec sleep 300"
name=ignores-term
rm -f "$work/ignores-term.pid"
status=0
KORVANE_CLOUDFLARED="$work/ignores-term" timeout -k 5 60 "$tool" "$work/tunnel.env" \
    >"$work/$name.out" 2>&1 || status=$?
[ "$status" -eq 2 ] || bad "exit $status (124 or 137: it never ended): $(cat "$work/$name.out")"
pid="$(cat "$work/ignores-term.pid" 2>/dev/null || true)"
[ -n "$pid" ] || bad "the client never started"
[ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null || { bad "the client $pid still runs"; kill -KILL "$pid"; }

# ends_with_check NAME SIGNAL CLIENT: the check, stopped by SIGNAL while CLIENT (a stand-in
# that writes its pid to $work/CLIENT.pid and waits) runs for a hostname, takes it along.
ends_with_check() {
    name="$1"
    pid_file="$work/$3.pid"
    rm -f "$pid_file"
    KORVANE_CLOUDFLARED="$work/$3" "$tool" "$work/tunnel.env" >"$work/$name.out" 2>&1 &
    check_pid=$!
    i=0
    until [ -s "$pid_file" ] || [ $i -ge 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill "-$2" "$check_pid"
    wait "$check_pid" 2>/dev/null || true
    pid="$(cat "$pid_file" 2>/dev/null || true)"
    [ -n "$pid" ] || bad "the client never started"
    i=0
    while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null || { bad "the client $pid outlived the check"; kill -KILL "$pid"; }
}
# Killed outright, no handler runs: its client, the token in its environment, ends all the same.
ends_with_check killed KILL ignores-term
# Interrupted: the client ends with it.
ends_with_check interrupted TERM never-listens

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "the service check's steps hold with stand-in clients"
