#!/bin/sh
# The test bed checked from the machine's side: every name resolves to the edge stand-in inside
# and can be taken away (from the hosts file only, also for programs that read nsswitch.conf
# themselves), the edge's certificate is trusted for each name through the bundle the bed
# mounted, each edge mode does what its name says, a bed without Wine (WINEPREFIX "-") starts
# no wineserver, and afterwards the machine's own hosts file, CA bundle, resolv.conf and
# nsswitch.conf are what they were.
#
#   bed-check.sh EDGE_STANDIN WORK_DIR WINEPREFIX HOST...
set -eu
edge="$1"
work="$2"
prefix="$3"
shift 3
runner="$(cd "$(dirname "$0")" && pwd)/in-test-network.sh"

if [ "${KORVANE_EDGE_CONTROL:-}" = "" ]; then
    files="/etc/hosts /etc/ssl/certs/ca-certificates.crt /etc/resolv.conf /etc/nsswitch.conf"
    # shellcheck disable=SC2086
    before="$(cat $files | sha256sum)"
    status=0
    sh "$runner" "$work" "$edge" "$prefix" "$(echo "$@" | tr ' ' ',')" \
        sh "$0" "$edge" "$work" "$prefix" "$@" || status=$?
    # shellcheck disable=SC2086
    after="$(cat $files | sha256sum)"
    if [ "$before" != "$after" ]; then
        echo "FAIL: the bed changed the machine's $files" >&2
        exit 1
    fi
    echo "the machine's hosts file, CA bundle, resolv.conf and nsswitch.conf are unchanged"
    exit "$status"
fi

failures=0
check() { # check WHAT COMMAND...: the command succeeds
    what="$1"
    shift
    if "$@" >/dev/null 2>&1; then
        echo "ok: $what"
    else
        echo "FAIL: $what" >&2
        failures=$((failures + 1))
    fi
}
refute() { # refute WHAT COMMAND...: the command fails
    what="$1"
    shift
    if "$@" >/dev/null 2>&1; then
        echo "FAIL: $what" >&2
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}
ask() {
    "$edge" --ask "$KORVANE_EDGE_CONTROL" "$1"
}
resolves_to_edge() {
    [ "$(getent hosts "$1" | awk '{print $1}')" = 127.0.0.2 ]
}
tls_trusted() { # the handshake for name $1 verifies against the mounted bundle
    echo | timeout 20 openssl s_client -connect 127.0.0.2:443 -servername "$1" -verify_hostname "$1" \
        -CAfile /etc/ssl/certs/ca-certificates.crt -verify_return_error 2>&1 |
        grep -q 'Verify return code: 0 (ok)'
}
tls_answers() { # any TLS handshake completes within 10 s, trusted or not
    echo | timeout 10 openssl s_client -connect 127.0.0.2:443 -servername "$1" 2>&1 |
        grep -q '^Server certificate'
}
tcp_connects() {
    timeout 15 bash -c 'exec 3<>/dev/tcp/127.0.0.2/443'
}
upgrade_exchange() { # what the edge sends back to a websocket upgrade for name $1 with a token
    printf 'GET / HTTP/1.1\r\nHost: %s\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCf-Access-Client-Id: bed id\r\nCf-Access-Client-Secret: bed-secret\r\n\r\n' "$1" |
        (cat; sleep 5) |
        timeout 20 openssl s_client -quiet -no_ign_eof -connect 127.0.0.2:443 -servername "$1" 2>/dev/null
}
upgrade_status() { # its HTTP status
    upgrade_exchange "$1" | head -n 1 | awk '{print $2}'
}
switching_then_close() { # a 101 answer, then at once a close frame with 1011 (88 02 03 f3)
    case "$(upgrade_exchange "$1" | od -An -tx1 | tr -d ' \n')" in
    485454502f312e3120313031*0d0a0d0a880203f3) return 0 ;;
    *) return 1 ;;
    esac
}

check "names come from the hosts file only" grep -qx 'hosts: files' /etc/nsswitch.conf
here="$(readlink /proc/self/ns/net)"
wine_here=no
for pid in $(pgrep -x 'wineserver(64)?' || true); do
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$here" ] && wine_here=yes
done
if [ "$prefix" = - ]; then
    check "a bed without Wine starts no wineserver" test "$wine_here" = no
else
    check "the bed's wineserver runs inside" test "$wine_here" = yes
fi
for host in "$@"; do
    check "$host resolves to the edge" resolves_to_edge "$host"
    check "the edge's certificate is trusted for $host" tls_trusted "$host"
done
first="$1"
check "an upgrade for $first is taken (101)" test "$(upgrade_status "$first")" = 101
check "a >64 KiB message and small ones come back unchanged" \
    "$edge" --check-echo 127.0.0.2:443 "$first" /etc/ssl/certs/ca-certificates.crt 1 1000 \
    70000 1048576 5
check "sessions counts the closed sessions" sh -c \
    "[ \"\$('$edge' --ask '$KORVANE_EDGE_CONTROL' sessions)\" = 'sessions open=0 total=2' ]"
check "traffic counts the echoed bytes" sh -c \
    "'$edge' --ask '$KORVANE_EDGE_CONTROL' traffic | grep -qx 'session host=$first in=1119582 out=1119582 messages=5 largest=1048576 open=0'"

ask clear >/dev/null
ask "mode refuse" >/dev/null
check "a refusing edge answers 403" test "$(upgrade_status "$first")" = 403
expected="request host=$first id=bed%20id secret=bed-secret status=403 agent= ray="
check "the request is recorded with its token, escaped" sh -c \
    "[ \"\$('$edge' --ask '$KORVANE_EDGE_CONTROL' requests | sed 's/ray=[0-9a-f]\\{16\\}-KVN\$/ray=/')\" = '$(printf '%s\nend' "$expected")' ]"

ask clear >/dev/null
ask "answer 302 Location=https://$first/cdn-cgi/access/login/$first?kid=1 body=Found" >/dev/null
check "an answering edge answers as it was told" test "$(upgrade_status "$first")" = 302
check "its answer carries the header it was given and a Ray ID" sh -c \
    "printf 'GET / HTTP/1.1\\r\\nHost: $first\\r\\n\\r\\n' | timeout 20 openssl s_client -quiet -connect 127.0.0.2:443 -servername '$first' 2>/dev/null | tr -d '\\r' | grep -qx 'Location: https://$first/cdn-cgi/access/login/$first?kid=1' &&
     '$edge' --ask '$KORVANE_EDGE_CONTROL' requests | grep -q ' status=302 agent= ray=[0-9a-f]\\{16\\}-KVN\$'"
ask "answer 530 body=error%20code:%201033" >/dev/null
check "a %XX in an answer's value is that byte" sh -c \
    "printf 'GET / HTTP/1.1\\r\\nHost: $first\\r\\n\\r\\n' | timeout 20 openssl s_client -quiet -connect 127.0.0.2:443 -servername '$first' 2>/dev/null | grep -q '^error code: 1033'"

ask "mode untrusted" >/dev/null
refute "an untrusted edge's certificate is not trusted" tls_trusted "$first"
check "an untrusted edge still completes TLS" tls_answers "$first"

ask "mode absent" >/dev/null
refute "nothing listens on an absent edge" tcp_connects

ask "mode silent" >/dev/null
check "a silent edge takes connections" tcp_connects
refute "a silent edge never answers TLS" tls_answers "$first"

ask "mode close" >/dev/null
ask clear >/dev/null
check "a closing edge takes the upgrade and closes the websocket at once with 1011" \
    switching_then_close "$first"
check "the closed session's request is recorded as taken" sh -c \
    "'$edge' --ask '$KORVANE_EDGE_CONTROL' requests | grep -qx 'request host=$first id=bed%20id secret=bed-secret status=101 agent= ray=[0-9a-f]\\{16\\}-KVN'"
ask "mode accept" >/dev/null
check "the edge is back" tls_trusted "$first"
refute "an accepting edge keeps the websocket open" switching_then_close "$first"
ask "token other-id other-secret" >/dev/null
check "an edge that takes one token only refuses another with 403" \
    test "$(upgrade_status "$first")" = 403
ask "token any" >/dev/null
check "an edge that takes any token again takes it (101)" test "$(upgrade_status "$first")" = 101
ask "resolve $first off" >/dev/null
refute "a name taken away does not resolve" getent hosts "$first"
ask "resolve $first on" >/dev/null
check "a name given back resolves again" resolves_to_edge "$first"
check "an unknown command is an error" sh -c \
    "'$edge' --ask '$KORVANE_EDGE_CONTROL' 'frobnicate' | grep -q '^error '"

[ "$failures" -eq 0 ] || {
    echo "$failures checks failed" >&2
    exit 1
}
