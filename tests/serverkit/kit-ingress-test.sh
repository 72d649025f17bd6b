#!/bin/sh
# The kits kit-build-test.sh made, asked of Cloudflare's real Linux client
# (KORVANE_TEST_CLOUDFLARED_LINUX): config.yml passes `ingress validate`, `ingress rule` sends
# each hostname, in the profile's order, to the origin this test set and a foreign hostname to
# the catch-all; every command SERVER.txt gives is one the client knows, with its options; the
# guide's ingress commands answer as the guide says on the kit's own config.yml; and what it
# says of tunnel info without cert.pem is what the client says.
#   sh kit-ingress-test.sh SOURCE_DIR WORK_DIR
set -eu
src="$1" work="$2"
. "$src/tests/realclient/client-guard.sh"
korvane_need_linux_client
. "$src/tests/serverkit/kit-settings.sh"
failures=0
bad() {
    printf "FAIL: %s\n" "$*"
    failures=$((failures + 1))
}

# expect_rule CONFIG URL_HOST NUMBER HOSTNAME SERVICE: the client's answer for https://URL_HOST
# is exactly that rule (HOSTNAME empty: the catch-all, which has none).
expect_rule() {
    config="$1" host="$2" number="$3" hostname="$4" service="$5"
    answer="$("$client" tunnel --config "$config" ingress rule "https://$host" 2>&1)" ||
        { bad "ingress rule https://$host failed: $answer"; return; }
    {
        echo "Using rules from $config"
        echo "Matched rule #$number"
        [ -z "$hostname" ] || printf '\thostname: %s\n' "$hostname"
        printf '\tservice: %s\n' "$service"
    } >"$work/expected-answer"
    printf '%s\n' "$answer" | diff "$work/expected-answer" - >"$work/answer.diff" ||
        bad "$host in $config: $(cat "$work/answer.diff")"
}

for name in rf pw; do
    config="$work/$name/release/server/config.yml"
    [ -f "$config" ] || { bad "no kit in $work/$name (run kit-build-test.sh first)"; continue; }
    answer="$("$client" tunnel --config "$config" ingress validate 2>&1)" ||
        bad "$name config.yml fails ingress validate: $answer"
    [ "$(printf '%s\n' "$answer" | tail -n 1)" = OK ] || bad "$name: ingress validate says: $answer"
done
rf_config="$work/rf/release/server/config.yml"
pw_config="$work/pw/release/server/config.yml"
expect_rule "$rf_config" "$rf_login_host" 0 "$rf_login_host" "$rf_login_origin"
expect_rule "$rf_config" "$rf_world_host" 1 "$rf_world_host" "$rf_world_origin"
expect_rule "$rf_config" "$pw_game_host" 2 "" http_status:404
expect_rule "$rf_config" "kit.test" 2 "" http_status:404
expect_rule "$pw_config" "$pw_game_host" 0 "$pw_game_host" "$pw_game_origin"
expect_rule "$pw_config" "$rf_login_host" 1 "" http_status:404

# Each command line of SERVER.txt: its command path is one the client has help for, each
# --flag is in the help of the command it follows.
. "$src/tests/serverkit/guide-commands.sh"
guide_client() { "$client" "$@"; }
for name in rf pw; do
    korvane_guide_commands "$name" "$work/$name/release/server/SERVER.txt" "  cloudflared " \
        "tunnel login|tunnel create|tunnel route dns|tunnel ingress validate|tunnel ingress rule|tunnel run|service install|service uninstall|tunnel info|tunnel ready|access tcp"
done

# What the guide's commands that run offline answer, with /etc/cloudflared/config.yml being the
# kit's own: validate says OK, and the rule it shows is the first hostname's.
for name in rf pw; do
    config="$work/$name/release/server/config.yml"
    guide="$work/$name/release/server/SERVER.txt"
    grep '^  cloudflared tunnel --config /etc/cloudflared/config.yml ingress ' "$guide" |
        sed "s|/etc/cloudflared/config.yml|$config|" >"$work/$name-offline"
    [ "$(wc -l <"$work/$name-offline")" -eq 2 ] || bad "$name: not two ingress commands: $(cat "$work/$name-offline")"
    while read -r line; do
        # shellcheck disable=SC2086
        set -- $line
        shift
        answer="$("$client" "$@" 2>&1)" || bad "$name: \"$line\" fails: $answer"
        case "$line" in
        *" validate") [ "$(printf '%s\n' "$answer" | tail -n 1)" = OK ] || bad "$name: \"$line\": $answer" ;;
        *" rule "*)
            first="$(sed -n 's/^  - hostname: "\(.*\)"$/\1/p' "$config" | head -n 1)"
            { printf '%s\n' "$answer" | grep -qx "Matched rule #0" && printf '%s\n' "$answer" | grep -qx "	hostname: $first"; } ||
                bad "$name: \"$line\" does not meet the first hostname's rule: $answer"
            ;;
        esac
    done <"$work/$name-offline"
    # The token's variables the guide sets are the ones access tcp reads.
    for variable in $(sed -n 's/^  export \(TUNNEL_[A-Z_]*\)=.*/\1/p' "$guide"); do
        "$client" access tcp --help 2>&1 | grep -qF "[\$$variable]" ||
            bad "$name: access tcp does not read $variable"
    done
    [ "$(grep -c '^  export TUNNEL_SERVICE_TOKEN_' "$guide")" -eq 2 ] || bad "$name: the guide sets no token variables"
done
# Where the guide says tunnel info needs cert.pem: without one, it ends with the words it quotes.
mkdir -p "$work/no-cert-home"
answer="$(HOME="$work/no-cert-home" "$client" tunnel info "$rf_uuid_lower" 2>&1)" &&
    bad "tunnel info without cert.pem succeeded: $answer"
words="$(grep -o '"Error locating origin cert"' "$work/rf/release/server/SERVER.txt" | tr -d '"')"
printf '%s\n' "$answer" | grep -qF "${words:-none}" || bad "tunnel info without cert.pem says: $answer"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "server kit: both kits valid for $("$client" --version), each hostname to its origin"
