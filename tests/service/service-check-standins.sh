#!/bin/sh
# The service check's host-side steps with stand-ins for the tunnel client, no network needed:
# a tunnel.env a launcher gets no token from checks nothing; a client that cannot be started,
# one that ends at once and one that never listens each get their verdict; the token reaches
# the client through its environment (and none of the caller's TUNNEL_ settings do), yet shows
# in no output; and every client is ended, also when the check is interrupted.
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
stand_in() { # stand_in NAME BODY: an executable shell script
    printf '#!/bin/sh\n%s\n' "$2" >"$work/$1"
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
    TUNNEL_SERVICE_URL=127.0.0.9:9 TUNNEL_OTHER=x "$tool" pw "$2" "$3" >"$work/$name.out" 2>"$work/$name.err" ||
        status=$?
    printf '%s\n%s\n' "$id" "$secret" | grep -q -a -F -f - "$work/$name.out" "$work/$name.err" &&
        bad "the token shows: $(cat "$work/$name.out")"
    return 0
}
line() { sed -n "${1}p" "$work/$name.out"; }

run no-token "$work/no-secret.env" "$work/says-env"
[ "$status" -eq 1 ] || bad "exit $status"
case "$(line 1)" in
"[fail] tunnel.env: a launcher gets no usable token from it: $work/no-secret.env: no line sets CF_ACCESS_CLIENT_SECRET."*) ;;
*) bad "line 1: $(line 1)" ;;
esac
case "$(line 2)" in
"[fail] "*": not checked: it needs a token from tunnel.env.") ;;
*) bad "line 2: $(line 2)" ;;
esac

run no-file "$work/none.env" "$work/says-env"
[ "$status" -eq 1 ] || bad "exit $status"
case "$(line 1)" in
"[fail] tunnel.env: cannot be read: open $work/none.env: No such file or directory."*) ;;
*) bad "line 1: $(line 1)" ;;
esac

run token-in-environment "$work/tunnel.env" "$work/says-env"
[ "$status" -eq 1 ] || bad "exit $status"
case "$(line 1)" in
"[fail] "*": the tunnel client could not connect (the tunnel client says: token (hidden) (hidden) other unset url unset)."*) ;;
*) bad "the client did not get the token in its environment: $(line 1)" ;;
esac
[ ! -s "$work/$name.err" ] || bad "it wrote to its error output: $(cat "$work/$name.err")"
kill -0 "$(cat "$work/says-env.pid")" 2>/dev/null && bad "the client is still running"

run cannot-start "$work/tunnel.env" "$work/no-such-client"
[ "$status" -eq 1 ] || bad "exit $status"
case "$(line 1)" in
"[fail] "*": the tunnel client cannot be started: exec $work/no-such-client: No such file or directory. What to do: "*) ;;
*) bad "line 1: $(line 1)" ;;
esac

run ends-at-once "$work/tunnel.env" "$work/ends-at-once"
[ "$status" -eq 1 ] || bad "exit $status"
case "$(line 1)" in
"[fail] "*": the tunnel client ended at once with exit code 4: \"stand-in: cannot run here\". What to do: run \"$work/ends-at-once --version\""*) ;;
*) bad "line 1: $(line 1)" ;;
esac

run never-listens "$work/tunnel.env" "$work/never-listens"
[ "$status" -eq 1 ] || bad "exit $status"
case "$(line 1)" in
"[fail] "*": the tunnel client did not open its local address within 6 s."*) ;;
*) bad "line 1: $(line 1)" ;;
esac
pid="$(cat "$work/never-listens.pid")"
kill -0 "$pid" 2>/dev/null && bad "the client $pid is still running"

# Interrupted while its client runs: the client ends with it.
name=interrupted
rm -f "$work/never-listens.pid"
"$tool" pw "$work/tunnel.env" "$work/never-listens" >"$work/$name.out" 2>&1 &
check_pid=$!
i=0
until [ -s "$work/never-listens.pid" ] || [ $i -ge 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
kill -TERM "$check_pid"
wait "$check_pid" 2>/dev/null || true
pid="$(cat "$work/never-listens.pid" 2>/dev/null || true)"
[ -n "$pid" ] || bad "the client never started"
i=0
while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
done
[ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null || bad "the client $pid outlived the check"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "the service check's steps hold with stand-in clients"
