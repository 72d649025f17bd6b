#!/bin/sh
# The operator's service check with the real tunnel client for Linux
# (KORVANE_TEST_CLOUDFLARED_LINUX), run in the test bed without Wine, against each mode of the
# edge stand-in: scripts/check-service.sh for a build folder, or a server kit's check-service
# copied alone into an empty folder outside every tree of the project and run there. Each
# hostname's line gives the outcome KorvaneCheck.exe's table reads for that mode, in the
# operator's words and with what the operator looks at (naming the tunnel's UUID where the build
# knows it), never a player's advice; the exit status says whether every
# hostname was reached, the whole run keeps within 30 s, the token shows in no output, on no
# command line and in no file, and no client of the check's is left running.
#   sh service-check-test.sh SOURCE_DIR WORK_DIR EDGE_STANDIN CHECK HOST[,HOST...] \
#      [CHECK HOST[,HOST...]...]
# Each CHECK is a build folder (its release-tool/bin/service_check) or a server kit folder (its
# check-service), whose game has these hostnames, in this order.
set -eu
src="$1" work="$2" edge="$3"
shift 3
. "$src/tests/realclient/client-guard.sh"
korvane_need_linux_client
[ -n "${KORVANE_EDGE_CONTROL:-}" ] || { echo "FAIL: not in the test bed"; exit 1; }
bed_dir="$(pwd)"
rm -rf "$work"
mkdir -p "$work/input"
failures=0
bad() {
    printf "FAIL %s: %s\n" "$case_name" "$*"
    failures=$((failures + 1))
}
ask() {
    "$edge" --ask "$KORVANE_EDGE_CONTROL" "$1"
}
# The token's values are looked for with grep reading them on its standard input, so that they
# stay off every command line, the test's own included.
id="svc-id-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
secret="svc-secret-$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s\n' "$id" "$secret" >"$work/input/tunnel.env"
token() { printf '%s\n%s\n' "$id" "$secret"; }
holds_token() { # holds_token FILE...: whether any FILE holds a value of the token
    token | grep -q -a -F -f - "$@" 2>/dev/null
}
netns="$(readlink /proc/self/ns/net)"
# The check's clients: processes of this network namespace that run the Linux client.
own_clients() {
    for cmdline in /proc/[0-9]*/cmdline; do
        dir="${cmdline%/cmdline}"
        [ "$(readlink "$dir/ns/net" 2>/dev/null)" = "$netns" ] || continue
        printf '%s\n' "$client" | grep -q -a -F -f - "$cmdline" 2>/dev/null && echo "${dir#/proc/}"
    done
    return 0
}

# Every process's command line while a check runs: where any holds the token, and how many
# times the check's own client was seen, for a watch that never saw it proves nothing.
watch_command_lines() {
    : >"$work/token-on-command-line"
    : >"$work/clients-seen"
    echo 0 >"$work/most-clients"
    while [ ! -e "$work/stop-watch" ]; do
        # shellcheck disable=SC2062 # the patterns come on standard input; these are files
        token | grep -l -a -F -f - /proc/[0-9]*/cmdline >>"$work/token-on-command-line" 2>/dev/null || true
        # shellcheck disable=SC2062
        printf 'access\n' | grep -l -a -F -f - /proc/[0-9]*/cmdline 2>/dev/null |
            while read -r file; do
                printf '%s\n' "$client" | grep -q -a -F -f - "$file" 2>/dev/null && echo "$file"
            done >"$work/clients-now" || true
        cat "$work/clients-now" >>"$work/clients-seen"
        # The most clients seen running at once: the hostnames are checked side by side.
        now="$(wc -l <"$work/clients-now")"
        [ "$now" -le "$(cat "$work/most-clients")" ] || echo "$now" >"$work/most-clients"
        sleep 0.05 # often enough to see each client, and no core taken from the check
    done
}

reached_words="reached the game service (the connection was accepted and held for 5 s)"
# run_case NAME MODE RESOLVES VERDICT CHECK_STATUS CLIENT_STATUS: MODE is the edge's mode, or
# its "answer ..." command; VERDICT is what each hostname's line says after "[fail] HOST: " up to
# the client's words or Cloudflare's answer (@HOST@ the hostname), or "reached"; CHECK_STATUS the
# edge's answer to the check's own question for each hostname, CLIENT_STATUS to the check's
# tunnel client, 0 where none was made; TODO, when given, what the operator is told to look at.
# Where the answer decides, the line names its Ray ID.
run_case() {
    case_name="$game/$1" mode="$2" resolves="$3" verdict="$4" check_status="$5" client_status="$6"
    todo_fragment="${7:-}"
    ask clear >/dev/null
    for host in $all_hosts; do ask "resolve $host on" >/dev/null; done
    case "$mode" in
    "answer "*) ask "$mode" >/dev/null ;;
    *) ask "mode $mode" >/dev/null ;;
    esac
    ask "nameserver none" >/dev/null
    if [ "$resolves" != yes ]; then
        for host in $hosts; do ask "resolve $host off" >/dev/null; done
    fi
    # dns-down: the names are asked of a name server that cannot be reached.
    [ "$resolves" != dns-down ] || ask "nameserver unreachable" >/dev/null
    rm -f "$work/stop-watch"
    watch_command_lines &
    watch_pid=$!
    started="$(date +%s%N)"
    status=0
    if [ -n "$kit" ]; then
        (cd "$kit" && KORVANE_CLOUDFLARED="$client" ./check-service "$work/input/tunnel.env") \
            >"$work/out" 2>"$work/err" || status=$?
    else
        KORVANE_CLOUDFLARED="$client" sh "$src/scripts/check-service.sh" --build "$build" \
            "$work/input/tunnel.env" >"$work/out" 2>"$work/err" || status=$?
    fi
    ended="$(date +%s%N)"
    : >"$work/stop-watch"
    wait "$watch_pid"
    ms=$(((ended - started) / 1000000))
    echo "$case_name: exit $status in $ms ms"
    sed 's/^/  /' "$work/out" "$work/err"

    [ "$ms" -le 30000 ] || bad "the check took $ms ms"
    # Side by side, two hostnames with a silent edge take about one's time (5 s for the
    # question to Cloudflare, then 5 s held and 2 s for the client's last word): one after the
    # other would take twice that.
    # shellcheck disable=SC2086 # one word per hostname
    if [ "$mode" = silent ] && [ "$(printf '%s\n' $hosts | wc -l)" -ge 2 ]; then
        [ "$ms" -le 20000 ] || bad "$ms ms for hostnames checked side by side with a silent edge"
    fi
    if [ "$verdict" = reached ]; then
        [ "$status" -eq 0 ] || bad "exit $status, but every hostname was reached"
    else
        [ "$status" -eq 2 ] || bad "exit $status, but no hostname was reached"
    fi
    [ ! -s "$work/err" ] || bad "it wrote to its error output"
    # shellcheck disable=SC2086 # one word per hostname
    [ "$(wc -l <"$work/out")" -eq "$(printf '%s\n' $hosts | wc -l)" ] || bad "not one line per hostname"
    i=0
    for host in $hosts; do
        i=$((i + 1))
        line="$(sed -n "${i}p" "$work/out")"
        if [ "$verdict" = reached ]; then
            [ "$line" = "[ok] $host: $reached_words." ] || bad "line $i: $line"
        else
            expected="[fail] $host: $(printf '%s' "$verdict" | sed "s/@HOST@/$host/g")"
            # The verdict, then the client's words or what to do.
            case "$line" in
            "$expected ("* | "$expected. What to do: "*) ;;
            *) bad "line $i is not \"$expected (...\": $line" ;;
            esac
            # What follows is the operator's to do, not the player's.
            case "$line" in
            *". What to do: "*) ;;
            *) bad "line $i says nothing to do: $line" ;;
            esac
            case "$line" in
            *cloudflared.exe* | *"game's web site"* | *"game folder"* | *"this computer"*) bad "line $i gives a player's advice: $line" ;;
            esac
            case "$line" in
            *". What to do: "*"$todo_fragment"*) ;;
            *) bad "line $i does not say what to do with \"$todo_fragment\": $line" ;;
            esac
            # The tunnel as the operator names it in a command: its UUID once the build has it.
            # The name server, not Cloudflare's port 443, is what to look at.
            if [ "$resolves" = dns-down ]; then
                case "$line" in
                *"What to do: this machine's name server cannot be reached"*"DNS settings"*) ;;
                *) bad "line $i does not point at this machine's name server: $line" ;;
                esac
            fi
            # Who issued the certificate that failed, read without the token.
            if [ "$mode" = untrusted ]; then
                case "$line" in
                *' (the certificate shown was issued by "Korvane untrusted CA")'*) ;;
                *) bad "line $i does not name the certificate's issuer: $line" ;;
                esac
            fi
            if [ "$resolves" = no ]; then
                case "$line" in
                *"(cloudflared tunnel route dns $tunnel $host)"*) ;;
                *) bad "line $i does not give \"cloudflared tunnel route dns $tunnel $host\": $line" ;;
                esac
            fi
        fi
    done

    ask requests | grep '^request ' >"$work/requests" || true
    for who in check client; do
        if [ "$who" = check ]; then
            want="$check_status"
            grep ' agent=korvane-check ' "$work/requests" >"$work/requests-$who" || true
        else
            want="$client_status"
            grep -v ' agent=korvane-check ' "$work/requests" >"$work/requests-$who" || true
        fi
        requests="$(sed 's/ agent=[^ ]* ray=[^ ]*$//' "$work/requests-$who" | sort)"
        if [ "$want" = 0 ]; then
            [ -z "$requests" ] || bad "the edge was asked by the $who: $requests"
        else
            expected_requests="$(for host in $hosts; do
                echo "request host=$host id=$id secret=$secret status=$want"
            done | sort)"
            [ "$requests" = "$expected_requests" ] ||
                bad "the edge saw not one request per hostname with the token from the $who: $requests"
        fi
    done
    # Cloudflare's answer decided: each line names the Ray ID of its hostname's question.
    if [ "$client_status" = 0 ] && [ "$check_status" != 0 ]; then
        i=0
        for host in $hosts; do
            i=$((i + 1))
            ray="$(grep " host=$host " "$work/requests-check" | sed 's/.* ray=//')"
            sed -n "${i}p" "$work/out" | grep -qF "Ray ID $ray)" ||
                bad "line $i does not name the Ray ID $ray: $(sed -n "${i}p" "$work/out")"
        done
    fi
    # The edge's record holds the token: it stays in no file after the case.
    rm -f "$work/requests" "$work/requests-check" "$work/requests-client"

    holds_token "$work/out" "$work/err" && bad "the token shows in the output"
    [ ! -s "$work/token-on-command-line" ] ||
        bad "the token was on the command line of $(sort -u "$work/token-on-command-line" | tr '\n' ' ')"
    # A client that is refused, or whose name does not resolve, lives a fraction of a second,
    # which the watch may miss; one that holds its connection lives seconds, so a run where the
    # watch never saw it proves the watch blind.
    case "$mode/$resolves" in
    accept/yes | silent/yes)
        [ -s "$work/clients-seen" ] || bad "the command-line watch never saw a client of the check's"
        # Each client holds its connection for seconds: one hostname after another would never
        # show them all at once.
        # shellcheck disable=SC2086 # one word per hostname
        count="$(printf '%s\n' $hosts | wc -l)"
        [ "$(cat "$work/most-clients")" -ge "$count" ] ||
            bad "at most $(cat "$work/most-clients") of its $count clients ran at once"
        ;;
    esac
    left="$(own_clients)"
    [ -z "$left" ] || bad "clients left running: $left"
}

marker="$work/started"
: >"$marker"
all_hosts=""
i=0
for arg in "$@"; do
    i=$((i + 1))
    [ $((i % 2)) -ne 0 ] || all_hosts="$all_hosts $(echo "$arg" | tr ',' ' ')"
done
# The kits' copies, each alone in a folder of its own.
kit_copies="$(mktemp -d /tmp/korvane-kit-service-XXXXXX)"
trap 'rm -rf "$kit_copies"' EXIT
while [ $# -ge 2 ]; do
    build="$1"
    hosts="$(echo "$2" | tr ',' ' ')"
    shift 2
    kit=""
    if [ -x "$build/check-service" ]; then
        kit="$kit_copies/$(printf '%s' "$build" | cksum | cut -d' ' -f1)"
        mkdir "$kit"
        cp "$build/check-service" "$kit/"
        settings="$("$kit/check-service" --settings)"
    else
        settings="$("$build/release-tool/bin/service_check" --settings)"
    fi
    game="$(printf '%s\n' "$settings" | sed -n 's/^GAME_MODE=//p')${kit:+ kit}"
    tunnel="$(printf '%s\n' "$settings" | sed -n 's/^KORVANE_TUNNEL_ID=//p')"
    tunnel="${tunnel:-TUNNEL}"
    run_case Reached accept yes reached 101 101
    run_case Refused refuse yes \
        "Cloudflare Access refuses the service token in tunnel.env" 403 0
    run_case NoEdge absent yes "no connection from this machine to Cloudflare" 0 0
    run_case NameDoesNotResolve accept no "the name @HOST@ does not resolve on this machine" 0 0
    run_case NameServerUnreachable accept dns-down \
        "the name @HOST@ could not be looked up: this machine's name server (DNS) cannot be reached" 0 0
    # The certificate fails before the question is sent, so the token never goes out.
    run_case UntrustedCertificate untrusted yes \
        "the secure connection to Cloudflare shows a certificate the tunnel client does not trust" 0 0
    run_case SilentEdge silent yes "no answer through the tunnel within 5 s" 0 0
    # The upgrade taken and the websocket closed at once: nothing read is no answer.
    run_case ClosedAtOnce close yes "Access took the token, but the tunnel closed the connection at once" 101 101
    # What Cloudflare answers instead of the upgrade decides, and no client is started.
    run_case SignInPage "answer 302 Location=https://${hosts%% *}/cdn-cgi/access/login/x?kid=1" yes \
        "Cloudflare Access answers the service token with its sign-in page" 302 0 \
        'policy whose action is "Service Auth" and which includes the token'
    run_case TunnelDown "answer 530 body=error%20code:%201033" yes \
        "the tunnel is down: Cloudflare reaches no running connector for @HOST@" 530 0 \
        "systemctl status cloudflared"
    run_case OriginUnreachable "answer 502" yes \
        "the tunnel's connector runs but cannot reach the game server" 502 0 \
        "check that the game server runs and listens"
    run_case Challenge "answer 403 cf-mitigated=challenge" yes \
        "a Cloudflare security check challenges the tunnel client, which can never pass it" 403 0 \
        "Bot Fight Mode"
done
ask "mode accept" >/dev/null
ask "nameserver none" >/dev/null

# The token in no file: neither in the test's and the bed's folders (but for the tunnel.env
# given) nor in any file written meanwhile in /tmp or the home folder.
case_name="files"
{
    find "$work" "$bed_dir" -type f 2>/dev/null
    find /tmp "${HOME:-/root}" -xdev -type f -newer "$marker" -size -64M 2>/dev/null
} | while IFS= read -r file; do
    [ "$file" = "$work/input/tunnel.env" ] || ! holds_token "$file" || echo "$file"
done >"$work/files-with-token.txt"
[ ! -s "$work/files-with-token.txt" ] ||
    bad "the token is written in: $(tr '\n' ' ' <"$work/files-with-token.txt")"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "every mode gave its verdict in the operator's words, within 30 s, without the token showing or a client left"
