# shellcheck shell=sh
# Sourced by the kit tests: every cloudflared command line of a guide asked of the real client.
#
# korvane_guide_commands NAME GUIDE PREFIX ALLOWED: each line of GUIDE that begins with PREFIX
# (two spaces and the client as the guide runs it), its command path one the client has help
# for (the help's NAME line names exactly that path), and each --flag in the help of the command
# it follows; the path must be one of ALLOWED (paths separated by "|"). The caller defines
# guide_client ARG..., which runs the real client, and bad. Lines with CR line ends are read
# without the CR.
korvane_guide_commands() {
    guide_name="$1" guide_file="$2" guide_prefix="$3" guide_allowed="|$4|"
    guide_list="$(mktemp)"
    tr -d '\r' <"$guide_file" | while IFS= read -r guide_line; do
        case "$guide_line" in "$guide_prefix"*) printf '%s\n' "$guide_line" ;; esac
    done | sort -u >"$guide_list"
    [ -s "$guide_list" ] || bad "$guide_name: the guide gives no command of the client"
    # shellcheck disable=SC2086 # the prefix's words, as many as the line's first ones
    prefix_words="$(set -- $guide_prefix && echo $#)"
    while read -r line; do
        # shellcheck disable=SC2086
        set -- $line
        shift "$prefix_words"
        path="" skip=no
        for word in "$@"; do
            if [ "$skip" = yes ]; then
                skip=no
                continue
            fi
            case "$word" in
            --*)
                # The help lists an option with an argument as "--name value", a switch alone.
                # shellcheck disable=SC2086
                help="$(guide_client $path --help 2>&1 | tr -d '\r')"
                if printf '%s\n' "$help" | grep -qE -- "(^|[ ,])$word value"; then
                    skip=yes
                elif ! printf '%s\n' "$help" | grep -qE -- "(^|[ ,])$word( |,|$)"; then
                    bad "$guide_name: \"$line\": cloudflared $path has no option $word"
                fi
                continue
                ;;
            esac
            # shellcheck disable=SC2086
            if guide_client $path "$word" --help 2>&1 | tr -d '\r' |
                grep -qE "^ +cloudflared $path${path:+ }$word - "; then
                path="$path${path:+ }$word"
            else
                break
            fi
        done
        case "$guide_allowed" in
        *"|$path|"*) printf '%s\n' "$guide_name: \"$line\": cloudflared $path" ;;
        *) bad "$guide_name: \"$line\": not a command this guide should give (command path \"$path\")" ;;
        esac
    done <"$guide_list"
    rm -f "$guide_list"
}
