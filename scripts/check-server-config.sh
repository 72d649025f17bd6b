#!/bin/sh
# Tells whether a named tunnel's config.yml sends every hostname of a build to that build's
# game server for it, by asking Cloudflare's own tunnel client: `ingress validate`, then
# `ingress rule https://HOST/` for each hostname (the path the client's `access tcp` asks for),
# and whether its tunnel: and credentials-file: lines name the build's tunnel and a credentials
# file this machine holds.
#   sh scripts/check-server-config.sh [--build DIR] [--not-on-server] CONFIG
# DIR (default build/win64) is a configured build; its host-built release tool gives the
# hostnames, origins and tunnel (built there when missing or older than the build's settings).
# --not-on-server: the credentials file is not looked for (a note, not a failure). The client is
# $KORVANE_CLOUDFLARED, else cloudflared on PATH. The whole check ends within about 30 s
# whatever the client does.
# Exit 0: valid, and every hostname reaches its origin over tcp://; 1: the configuration is
# wrong (each fault named); 2: nothing could be checked.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
name=check-server-config
usage="usage: sh scripts/check-server-config.sh [--build DIR] [--not-on-server] CONFIG"
say() { printf '%s: %s\n' "$name" "$*"; }

# >>> build values
# The build's values: korvane_build_values sets
#   rules       one line per hostname: HOSTNAME ORIGIN LOCAL_ADDRESS, in the profile's order
#   tunnel_id   the tunnel's UUID, or the kit's placeholder when the build names none
#   tunnel_set  yes when the build names the tunnel, no for the placeholder
#   credentials the credentials file the kit's config.yml names
#   values_from what the first line says the values are, "the hostnames of DIR" here
# Here they come from the build folder (--build DIR); the server kit's copy of this script
# (release_tool server-kit) has them written in between these marks instead, as plain
# assignments, each sourced helper of scripts/ written in where it is sourced, and the usage
# naming the kit's command.
build="$root/build/win64"
# --build DIR; the kit's copy, whose values are its own, has no such option.
korvane_build_option() { build="$1"; }
korvane_build_values() {
    cache="$build/CMakeCache.txt"
    [ -f "$cache" ] || { say "$build is not a configured build (cmake --preset win64)"; exit 2; }
    # A Windows build carries the tool as its host-built part; a host build has it in bin/.
    if grep -q '^CMAKE_TOOLCHAIN_FILE:' "$cache"; then
        tool="$build/release-tool/bin/release_tool" target=release_tool_host
    else
        tool="$build/bin/release_tool" target=release_tool
    fi
    if [ ! -x "$tool" ] || [ -n "$(find "$cache" -newer "$tool")" ]; then
        cmake --build "$build" --target "$target" >"$build/check-server-config-tool.log" 2>&1 || {
            say "building the build's release tool failed; see $build/check-server-config-tool.log"
            exit 2
        }
    fi
    mode="$(sed -n 's/^GAME_MODE:[A-Z]*=//p' "$cache")"
    # The same assignments as the server kit's copy has written in (release_tool server-kit).
    values="$("$tool" server-values "$mode")" || { say "the build's values cannot be read: $values"; exit 2; }
    eval "$values"
    values_from="the hostnames of $build"
}
# <<< build values

for argument in "$@"; do
    case "$argument" in
    --help | -h)
        echo "$usage"
        exit 0
        ;;
    esac
done
on_server=yes
while [ $# -gt 1 ]; do
    case "$1" in
    --build)
        [ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
        korvane_build_option "$2"
        shift 2
        ;;
    --not-on-server)
        on_server=no
        shift
        ;;
    *) break ;;
    esac
done
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
config="$1"

if [ ! -f "$config" ] || [ ! -r "$config" ]; then
    say "$config: no such readable file"
    exit 2
fi
# The launcher reads no tunnel.env line longer than this; a tunnel configuration is a few
# hundred bytes, so anything past it is not one, and is not read. find asks the file's size of
# the system without reading it.
size_limit=65535
if [ -n "$(find "$config" -size +${size_limit}c)" ]; then
    say "$config is larger than $size_limit bytes: not a tunnel configuration, not read"
    exit 2
fi
# The client would read a name starting with '-' as an option.
case "$config" in -*) config="./$config" ;; esac

# The build's values first: in a build tree they may take building its release tool, which
# counts against none of the client's time limits.
korvane_build_values
# From here on, whatever the client does, the check ends within about 30 s.
started="$(date +%s)"
. "$root/scripts/tunnel-client.sh"
korvane_find_tunnel_client "$name" || exit 2

# ask ARGS...: the client's answer (standard output and error) in answer, its exit code in
# asked. Each call gets at most 8 s, and none goes past the check's 28 s; timeout ends the
# client's whole process group, so nothing it started is left behind.
ask() {
    left=$((started + 28 - $(date +%s)))
    [ "$left" -lt 8 ] || left=8
    if [ "$left" -le 0 ]; then
        answer="" asked=124 limit=0
        return
    fi
    asked=0 limit="$left"
    # The shell's own word for a killed child ("Killed") is no part of the answer.
    answer="$(timeout -k 2 "$left" "$client" "$@" </dev/null 2>&1)" 2>/dev/null || asked=$?
    # 137: the client outlived its TERM and was killed.
    [ "$asked" -ne 137 ] || asked=124
}
# no_answer WHAT: the check's end when the client gave no answer in time.
no_answer() {
    say "$client did not answer $1 within $limit s; nothing more was checked"
    exit 2
}
lower() { printf '%s' "$1" | tr '[:upper:]' '[:lower:]'; }

say "$config with $client_version, for $values_from"
ask tunnel --config "$config" ingress validate
[ "$asked" -ne 124 ] || no_answer "ingress validate"
if [ "$asked" -ne 0 ]; then
    case "$answer" in
    *"No configuration file was found"*)
        echo "[fail] ingress validate: $config holds no settings (cloudflared reads it as empty)"
        ;;
    *)
        # The client's last line is its reason ("Validation failed: ...", a YAML error, ...).
        echo "[fail] ingress validate: $(printf '%s\n' "$answer" | sed '/^[[:space:]]*$/d' | tail -n 1)"
        ;;
    esac
    exit 1
fi

status=0
verdict() {
    echo "$1"
    case "$1" in "[ok]"* | "[note]"*) ;; *) status=1 ;; esac
}

# top_value KEY: the value of a top-level KEY: line of the file, unquoted, without a comment;
# top_found is no when there is no such line, unread when its form is not a plain one-line
# value. The client has just parsed the file, so it is valid YAML with each key at most once.
top_value() {
    value=""
    if ! grep -q "^$1:" "$config"; then
        top_found=no
        return
    fi
    top_found=yes
    value="$(sed -n "s/^$1:[[:space:]]*//p" "$config" | head -n 1 | tr -d '\r')"
    case "$value" in
    \"*) value="${value#\"}" && case "$value" in *\"*) value="${value%%\"*}" ;; *) value="" ;; esac ;;
    \'*) value="${value#\'}" && case "$value" in *\'*) value="${value%%\'*}" ;; *) value="" ;; esac ;;
    *) value="$(printf '%s' "$value" | sed 's/[[:space:]]#.*//; s/[[:space:]]*$//')" ;;
    esac
    case "$value" in "" | *\\* | "|"* | ">"* | "&"* | "*"* | "!"* | "{"* | "["*) top_found=unread ;; esac
}

top_value tunnel
config_tunnel="$value"
case "$top_found" in
no)
    verdict "[fail] tunnel: $config names no tunnel; cloudflared tunnel run, as the service runs it, needs one: add tunnel: $tunnel_id"
    ;;
unread)
    verdict "[fail] tunnel: the line's value cannot be read here; write it on one line as tunnel: $tunnel_id"
    ;;
*)
    if [ "$(lower "$config_tunnel")" = "$(lower "$tunnel_id")" ]; then
        if [ "$tunnel_set" = yes ]; then
            verdict "[ok] tunnel: $config_tunnel, the build's tunnel"
        else
            verdict "[fail] tunnel: $config_tunnel is the kit's placeholder; put the tunnel's UUID there (SERVER.txt, step 1)"
        fi
    elif [ "$tunnel_set" = yes ]; then
        verdict "[fail] tunnel: $config_tunnel is another tunnel than the build's $tunnel_id"
    else
        verdict "[ok] tunnel: $config_tunnel (the build names no tunnel to compare it with)"
    fi
    ;;
esac

top_value credentials-file
config_credentials="$value"
# cloudflared reads a leading ~/ as the home folder of the user running it.
# shellcheck disable=SC2088
case "$config_credentials" in "~/"*) config_credentials="$HOME/${config_credentials#"~/"}" ;; esac
case "$top_found" in
no)
    verdict "[fail] credentials-file: $config names no credentials file; add credentials-file: $credentials"
    ;;
unread)
    verdict "[fail] credentials-file: the line's value cannot be read here; write it on one line as credentials-file: $credentials"
    ;;
*)
    if [ "$on_server" = no ]; then
        verdict "[note] credentials-file: $config_credentials not looked for (--not-on-server)"
    elif [ ! -e "$config_credentials" ]; then
        verdict "[fail] credentials-file: $config_credentials does not exist on this machine; copy the tunnel's credentials file there (SERVER.txt, step 2)"
    elif [ ! -f "$config_credentials" ] || [ ! -r "$config_credentials" ]; then
        verdict "[fail] credentials-file: $config_credentials cannot be read here (run the check as root, as the service runs)"
    elif [ -n "$(find "$config_credentials" -size +${size_limit}c)" ]; then
        verdict "[fail] credentials-file: $config_credentials is larger than $size_limit bytes: not a tunnel's credentials file"
    else
        # cloudflared tunnel create writes {"AccountTag":...,"TunnelSecret":...,"TunnelID":...};
        # only the id is read here, never the secret.
        owner="$(tr -d '\n\r' <"$config_credentials" |
            sed -n 's/.*"TunnelID"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p')"
        if [ -z "$owner" ]; then
            verdict "[fail] credentials-file: $config_credentials names no TunnelID: not a tunnel's credentials file"
        elif [ "$(lower "$owner")" != "$(lower "$config_tunnel")" ]; then
            verdict "[fail] credentials-file: $config_credentials is the credentials file of the tunnel $owner, not of $config_tunnel"
        else
            verdict "[ok] credentials-file: $config_credentials is on this machine, for the tunnel $owner"
        fi
    fi
    ;;
esac

while read -r host origin _; do
    host="$(lower "$host")"
    ask tunnel --config "$config" ingress rule "https://$host/"
    [ "$asked" -ne 124 ] || no_answer "ingress rule https://$host/"
    number="$(printf '%s\n' "$answer" | sed -n 's/^Matched rule #\([0-9]*\)$/\1/p')"
    matched="$(printf '%s\n' "$answer" | sed -n 's/^[[:space:]]*hostname: //p')"
    path="$(printf '%s\n' "$answer" | sed -n 's/^[[:space:]]*path: //p')"
    service="$(printf '%s\n' "$answer" | sed -n 's/^[[:space:]]*service: //p')"
    if [ -z "$number" ]; then
        verdict "[fail] $host: the client matched no rule: $(printf '%s\n' "$answer" | tail -n 1)"
        continue
    fi
    if [ -z "$path" ] && { [ -z "$matched" ] || [ "$matched" = "*" ]; }; then
        verdict "[fail] $host: only the catch-all rule #$number matches it ($service); add a rule with hostname $host and service $origin before it"
        continue
    fi
    # The client matches a rule's hostname whatever its letter case.
    if [ -z "$matched" ]; then
        by="rule #$number (any hostname, path $path) matches it first and"
    elif [ "$(lower "$matched")" != "$host" ]; then
        by="rule #$number ($matched${path:+, path $path}) matches it first and"
    elif [ -n "$path" ]; then
        by="rule #$number (path $path)"
    else
        by="rule #$number"
    fi
    case "$service" in
    [Tt][Cc][Pp]://*)
        # Scheme and host of a URL are case-blind.
        if [ "$(lower "$service")" = "$(lower "$origin")" ]; then
            verdict "[ok] $host: $by sends it to $service"
        else
            verdict "[fail] $host: $by sends it to $service, not to the build's origin $origin"
        fi
        ;;
    *://*)
        verdict "[fail] $host: $by sends it over ${service%%://*}:// ($service), not to the build's origin $origin over tcp://"
        ;;
    *)
        verdict "[fail] $host: $by answers it with $service, not with the build's origin $origin"
        ;;
    esac
done <<EOF
$rules
EOF
exit $status
