#!/bin/sh
# Runs a command in a network and mount namespace of its own, with a stand-in for Cloudflare's
# edge where the real tunnel client looks for it:
#
#   in-test-network.sh WORK_DIR EDGE_STANDIN WINEPREFIX HOST[,HOST...] COMMAND [ARG...]
#
# Inside, only loopback exists; every HOST resolves (through a hosts file of the run's own over
# /etc/hosts) to 127.0.0.2, where the edge stand-in serves TLS on port 443 with a certificate
# for all of them, signed by a CA of the run's own that is the only one in the machine's CA
# bundle (a file of the run's over /etc/ssl/certs/ca-certificates.crt). Names resolve from the
# hosts file only (an nsswitch.conf of the run's own says "hosts: files"), so a name taken out
# of it does not resolve for Linux programs either, which read nsswitch.conf themselves. The
# command finds the stand-in's control channel in KORVANE_EDGE_CONTROL and runs its Windows
# programs in WINEPREFIX, whose wineserver runs inside the namespace: Wine makes a program's
# sockets in its wineserver, so one outside would reach the machine's real network. A
# WINEPREFIX of "-" runs no Wine at all, for a command of Linux programs only. The files of a
# run (certificates, hosts file, the stand-in's log) are made afresh in WORK_DIR. Nothing
# outside the namespace changes. The exit status is the command's.
set -eu
[ $# -ge 5 ] || {
    echo "usage: $0 WORK_DIR EDGE_STANDIN WINEPREFIX HOST[,HOST...] COMMAND [ARG...]" >&2
    exit 2
}

# Entered again inside the new namespaces; the outer one's id tells the two runs apart.
here="$(readlink /proc/self/ns/net)"
if [ "${KORVANE_OUTER_NETNS:-}" = "" ] || [ "${KORVANE_OUTER_NETNS}" = "$here" ]; then
    export KORVANE_OUTER_NETNS="$here"
    # A private mount namespace: the bind mounts below are seen by nothing outside.
    exec unshare --net --mount --propagation private sh "$0" "$@"
fi

script_dir="$(cd "$(dirname "$0")" && pwd)"
work="$1"
edge="$2"
prefix="$3"
hosts="$(echo "$4" | tr ',' ' ')"
shift 4
edge_address=127.0.0.2
control="127.0.0.1:${KORVANE_EDGE_CONTROL_PORT:-4431}"
wineserver="${WINESERVER:-/usr/lib/wine/wineserver}"
wine64="${WINE64:-/usr/lib/wine/wine64}"

bed_fail() {
    echo "in-test-network: $*" >&2
    exit 125
}

ip link set lo up || bed_fail "cannot bring up loopback"

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Two CAs, fresh for each run: the trusted one signs the edge's certificate; the other signs
# the certificate the stand-in shows in its "untrusted" mode and is in no bundle.
san=""
for host in $hosts; do
    san="${san:+$san,}DNS:$host"
done
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$san" \
    >server.ext
make_ca() { # make_ca NAME SUBJECT
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$1.key" -out "$1.crt" >/dev/null 2>&1 || bed_fail "openssl: cannot make CA $2"
}
make_server() { # make_server NAME CA
    openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=${hosts%% *}" \
        -keyout "$1.key" -out "$1.csr" >/dev/null 2>&1 &&
        openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial -days 2 \
            -sha256 -extfile server.ext -out "$1.crt" >/dev/null 2>&1 ||
        bed_fail "openssl: cannot make the certificate $1"
}
make_ca ca "Korvane test edge CA"
make_ca other-ca "Korvane untrusted CA"
make_server server ca
make_server untrusted other-ca

printf '127.0.0.1 localhost\n::1 localhost\n' >hosts
for host in $hosts; do
    echo "$edge_address $host" >>hosts
done
: >resolv.conf
# The machine's own settings for everything but names (Wine looks users up through it too).
[ -f /etc/nsswitch.conf ] || bed_fail "no /etc/nsswitch.conf to mount over"
if grep -q '^hosts:' /etc/nsswitch.conf; then
    sed 's/^hosts:.*/hosts: files/' /etc/nsswitch.conf >nsswitch.conf
else
    { cat /etc/nsswitch.conf; echo "hosts: files"; } >nsswitch.conf
fi
mount --bind "$work/hosts" /etc/hosts || bed_fail "cannot bind-mount the hosts file"
mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf || bed_fail "cannot bind-mount nsswitch.conf"
mount --bind "$work/ca.crt" /etc/ssl/certs/ca-certificates.crt ||
    bed_fail "cannot bind-mount the CA bundle"
mount --bind "$work/resolv.conf" /etc/resolv.conf || bed_fail "cannot bind-mount resolv.conf"

. "$script_dir/../realclient/client-guard.sh"
korvane_protect_real_client || bed_fail "cannot make the real tunnel client's folder read-only"

edge_pid=""
server_pid=""
xvfb_pid=""
stop_bed() {
    [ "$prefix" = - ] || korvane_unlink_real_client "$prefix"
    if [ -n "$server_pid" ]; then
        WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
        i=0
        while kill -0 "$server_pid" 2>/dev/null && [ $i -lt 100 ]; do
            sleep 0.1
            i=$((i + 1))
        done
    fi
    if [ -n "$edge_pid" ]; then
        kill "$edge_pid" 2>/dev/null || true
        wait "$edge_pid" 2>/dev/null || true
        sed 's/^/  /' "$work/edge.log" >&2 || true
    fi
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_bed EXIT
trap 'exit 143' HUP INT TERM

"$edge" --edge "$edge_address:443" --control "$control" --cert server.crt --key server.key \
    --untrusted-cert untrusted.crt --untrusted-key untrusted.key --hosts "$work/hosts" \
    --nsswitch "$work/nsswitch.conf" --resolv "$work/resolv.conf" </dev/null >/dev/null 2>"$work/edge.log" &
edge_pid=$!
i=0
until "$edge" --ask "$control" sessions >/dev/null 2>&1; do
    kill -0 "$edge_pid" 2>/dev/null || bed_fail "the edge stand-in ended: $(cat "$work/edge.log")"
    [ $i -lt 300 ] || bed_fail "the edge stand-in's control channel never answered"
    sleep 0.1
    i=$((i + 1))
done
export KORVANE_EDGE_CONTROL="$control"
# Here the checks go straight to the edge stand-in, as to Cloudflare; outside, the suite points
# them at a proxy address where nothing listens (scripts/test.sh).
unset HTTPS_PROXY https_proxy

if [ "$prefix" = - ]; then
    set +e
    "$@"
    status=$?
    set -e
    exit "$status"
fi

# The session's X display is a file-system socket, reachable from here; without one the bed
# has an Xvfb display of its own.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    . "$script_dir/../../scripts/xvfb.sh"
    korvane_start_xvfb
    xvfb_pid="$KORVANE_XVFB_PID"
fi

# KORVANE_BED_PRIVILEGED_BELOW=PORT: ports below PORT are refused to the run's programs, as
# Windows refuses a port that Hyper-V, WSL or Docker reserved (the edge stand-in, started
# above, keeps its own port).
without_reserved=""
if [ -n "${KORVANE_BED_PRIVILEGED_BELOW:-}" ]; then
    sysctl -q -w net.ipv4.ip_unprivileged_port_start="$KORVANE_BED_PRIVILEGED_BELOW" ||
        bed_fail "cannot reserve the ports below $KORVANE_BED_PRIVILEGED_BELOW"
    without_reserved="setpriv --bounding-set -net_bind_service --"
fi

. "$script_dir/../../scripts/wine-env.sh"
korvane_wine_env "$prefix"
# The run holds the prefix alone (the tests' resource lock), so a server still up for it is one
# an earlier run left behind, perhaps outside the namespace.
"$wineserver" -k 2>/dev/null || true
$without_reserved "$wineserver" -p </dev/null >/dev/null 2>&1 ||
    bed_fail "cannot start a wineserver for $prefix"
# Only this run's processes live in this network namespace.
for pid in $(pgrep -x 'wineserver(64)?'); do
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$here" ] && server_pid=$pid
done
[ -n "$server_pid" ] || bed_fail "the wineserver for $prefix is not one of this namespace"
# Wine's own background programs start with the first program and inherit its output.
$without_reserved "$wine64" wineboot </dev/null >/dev/null 2>&1 || bed_fail "wineboot failed in $prefix"
# wine-run.sh, the build's runner for Windows programs, takes its prefix from here.
export KORVANE_RUN_WINEPREFIX="$prefix"

set +e
$without_reserved "$@"
status=$?
set -e
exit "$status"
