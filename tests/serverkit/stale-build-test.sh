#!/bin/sh
# scripts/check-service.sh on a build folder kit-build-test.sh made (its second RF Online build,
# which no other test uses afterwards), with a stand-in tunnel client that answers --version as
# cloudflared and records every other start: a folder whose settings match its service check's
# is checked; after a reconfigure that changes a hostname, the tunnel or the game, the check is
# refused (exit 3, each changed setting named, no client started) until the folder is built
# again, and then checks the new hostnames; a change of letter case alone is no change. A
# missing tunnel.env, a folder that is not configured and one without its service check are
# checks that could not run (exit 2).
#   sh stale-build-test.sh SOURCE_DIR WORK_DIR
set -eu
src="$1" work="$2"
. "$src/tests/serverkit/kit-settings.sh"
build="$work/rf-again"
[ -f "$build/CMakeCache.txt" ] || { echo "FAIL: no build in $build (run kit-build-test.sh first)"; exit 1; }
mine="$work/stale-build"
rm -rf "$mine"
mkdir -p "$mine"
failures=0
bad() {
    printf "FAIL %s: %s\n" "$case" "$*"
    failures=$((failures + 1))
}
printf 'CF_ACCESS_CLIENT_ID=stale-id\nCF_ACCESS_CLIENT_SECRET=stale-secret\n' >"$mine/tunnel.env"
cat >"$mine/cloudflared" <<EOF
#!/bin/sh
[ "\$1" != --version ] || { echo "cloudflared version 2026.8.2 (stand-in)"; exit 0; }
echo "\$*" >>"$mine/starts"
exit 4
EOF
chmod +x "$mine/cloudflared"

# run CASE [TUNNEL_ENV]: the script on the build, its status in $status.
run() {
    case="$1"
    : >"$mine/starts"
    status=0
    KORVANE_CLOUDFLARED="$mine/cloudflared" sh "$src/scripts/check-service.sh" --build "$build" \
        "${2-$mine/tunnel.env}" >"$mine/$case.out" 2>"$mine/$case.err" || status=$?
    echo "$case: exit $status: $(cat "$mine/$case.out" "$mine/$case.err" | cut -c1-200 | tr '\n' '|')"
}
# checked HOST...: exit 2, and the check ran for exactly these hostnames, in this order (the
# stand-in ends at once, so each is a [fail] line of its own).
checked() {
    [ "$status" -eq 2 ] || bad "exit $status, not 2"
    lines="$(sed 's/: .*//' "$mine/$case.out" | tr '\n' ' ')"
    expected="$(for host in "$@"; do printf '[fail] %s ' "$host"; done)"
    [ "$lines" = "$expected" ] || bad "the lines are for \"$lines\", not \"$expected\""
    [ "$(wc -l <"$mine/starts")" -eq $# ] || bad "$(wc -l <"$mine/starts") clients started for $# hostnames"
}
# refused TEXT...: exit 3, nothing checked, and each TEXT in the one line of the error output.
refused() {
    [ "$status" -eq 3 ] || bad "exit $status, not 3"
    [ ! -s "$mine/$case.out" ] || bad "it printed: $(cat "$mine/$case.out")"
    [ ! -s "$mine/starts" ] || bad "a client was started: $(cat "$mine/starts")"
    [ "$(wc -l <"$mine/$case.err")" -eq 1 ] || bad "not one line of reason: $(cat "$mine/$case.err")"
    for text in "$@"; do
        grep -qF -- "$text" "$mine/$case.err" || bad "the reason lacks \"$text\": $(cat "$mine/$case.err")"
    done
}
reconfigure() {
    cmake "$@" "$build" >"$mine/reconfigure.log" 2>&1 || bad "reconfigure failed: $(tail -n 5 "$mine/reconfigure.log")"
}
rebuild="build it again (cmake --build $build --target release_tool_host)"

run as-built
checked "$rf_login_host" "$rf_world_host"

# A hostname and the tunnel changed: both named, with the values built and set.
reconfigure -DKORVANE_RF_LOGIN_HOST=login.other.test -DKORVANE_TUNNEL_ID=0f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f
run new-hostname-and-tunnel
refused "check-service: the settings of $build changed since its service check was built: " \
    "KORVANE_RF_LOGIN_HOST (built with '$rf_login_host', set to 'login.other.test')" \
    "KORVANE_TUNNEL_ID (built with '$rf_uuid_lower', set to '0f1d2c3b-0a9e-4e55-8c1f-2a3b4c5d6e7f')" \
    "; $rebuild"
grep -qF KORVANE_RF_WORLD_HOST "$mine/$case.err" && bad "it names a setting that did not change"

# Back to the values built, in other letters: DNS names and UUIDs are case-blind.
reconfigure "-DKORVANE_RF_LOGIN_HOST=$(printf '%s' "$rf_login_host" | tr '[:lower:]' '[:upper:]')" \
    "-DKORVANE_TUNNEL_ID=$rf_uuid"
run letter-case-only
checked "$rf_login_host" "$rf_world_host"

# The game: the folder now builds Perfect World, its check was built for RF Online.
reconfigure -DGAME_MODE=pw
run other-game
refused "GAME_MODE (built with 'rf', set to 'pw')"
reconfigure -DGAME_MODE=rf

# An origin the service check does not use still makes its build out of date: the kit it
# belongs to holds it.
reconfigure -DKORVANE_RF_WORLD_ORIGIN=tcp://10.9.9.9:7001
run new-origin
refused "KORVANE_RF_WORLD_ORIGIN (built with '$rf_world_origin', set to 'tcp://10.9.9.9:7001')"

# Built again with a new hostname: checked, with the new one.
reconfigure -DKORVANE_RF_WORLD_HOST=world.other.test "-DKORVANE_RF_LOGIN_HOST=$rf_login_host"
cmake --build "$build" --target release_tool_host >"$mine/rebuild.log" 2>&1 ||
    bad "the rebuild failed: $(tail -n 20 "$mine/rebuild.log")"
run rebuilt
checked "$rf_login_host" world.other.test

# Could not run: exit 2 with the reason.
run no-tunnel-env "$mine/none.env"
refused "check-service: cannot read tunnel.env: open $mine/none.env: No such file or directory"
saved_build="$build"
build="$mine/not-a-build"
mkdir -p "$build"
run not-configured
refused "check-service: $build is not a configured build"
cp "$saved_build/CMakeCache.txt" "$build/"
run not-built
refused "check-service: no $build/release-tool/bin/service_check; build the folder first"
build="$saved_build"

# Back as kit-build-test.sh left it.
reconfigure -DKORVANE_RF_WORLD_HOST="$rf_world_host" -DKORVANE_RF_WORLD_ORIGIN="$rf_world_origin"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "check-service.sh: a build folder whose settings changed since its check was built is refused until it is built again"
