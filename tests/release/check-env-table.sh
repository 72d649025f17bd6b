#!/bin/sh
# The release's credentials check against a table of tunnel.env files: each must be accepted or
# refused as the table says, with its reason on the line named, and without a byte of the
# token in what it prints. With a Wine runner and read_env_probe.exe, each verdict must also be
# the launcher's own: readEnv under Wine on the same bytes.
#   sh check-env-table.sh TOOL WORK_DIR [WINE_RUN PROBE_EXE]
set -eu
tool="$1"
work="$2"
wine_run="${3:-}"
probe="${4:-}"
rm -rf "$work"
mkdir -p "$work"
failures=0

bad() {
    printf "FAIL %s: %s\n" "$name" "$*"
    failures=$((failures + 1))
}

long_line() {
    head -c "$1" /dev/zero | tr '\0' "$2"
}

# check NAME VERDICT LINE FRAGMENT: VERDICT is ok, refused (a launcher gets no token) or faulty
# (a launcher reads a token no token of Cloudflare's can be, which the service refuses); LINE
# the line the reason names (0: the file as a whole); when accepted, -, the line of the warning
# FRAGMENT names, or "none" for a token that must give no warning. The file is $work/NAME.env, written just before.
check() {
    name="$1" verdict="$2" line="$3" fragment="$4"
    file="$work/$name.env"
    status=0
    output="$("$tool" check-env "$file")" || status=$?
    case "$verdict" in
    ok) [ "$status" -eq 0 ] || bad "refused, but a launcher reads it: $output" ;;
    refused) [ "$status" -eq 1 ] || bad "exit $status, but a launcher gets no token: $output" ;;
    faulty)
        [ "$status" -eq 1 ] || bad "exit $status, but the service refuses its token: $output"
        printf '%s\n' "$output" | grep -qF "refused: a launcher sends this token, and the service refuses it" ||
            bad "no refusal of the token in: $output"
        ;;
    esac
    case "$verdict:$line" in
    ok:-) ;;
    ok:none) case "$output" in *warning:*) bad "a warning for a token of Cloudflare's form: $output" ;; esac ;;
    ok:*)
        printf '%s\n' "$output" | grep -F "$file:$line: warning: " | grep -qF "$fragment" ||
            bad "no warning \"$file:$line: warning: ...$fragment\" in: $output"
        ;;
    esac
    if [ "$verdict" != ok ]; then
        if [ "$line" = 0 ]; then where="$file: "; else where="$file:$line: "; fi
        printf '%s\n' "$output" | grep -F "$where" | grep -qF "$fragment" ||
            bad "no \"$where...$fragment\" in: $output"
    fi
    # The table's token values all start so; not one may show, nor a comment after one.
    case "$output" in *idv-* | *secv-* | *rotated* | *0123456789abcdef* | *Kq7vXw*) bad "a token value shows: $output" ;; esac

    [ -n "$probe" ] || return 0
    wine_status=0
    launcher="$("$wine_run" "$probe" "Z:$(printf '%s' "$file" | tr / '\\')" | tr -d '\r')" ||
        wine_status=$?
    case "$launcher" in
    token)
        [ "$status" -eq 0 ] || [ "$verdict" = faulty ] ||
            bad "the launcher reads a token, the check refuses"
        ;;
    "unusable token" | "missing token in "*)
        [ "$status" -eq 1 ] || bad "the launcher gets no usable token ($launcher), the check accepts" ;;
    *) bad "the launcher's reading gave exit $wine_status: $launcher" ;;
    esac
    printf "%s: check exit %s; launcher: %s\n" "$name" "$status" "$launcher"
}

printf 'CF_ACCESS_CLIENT_ID=idv-1\nCF_ACCESS_CLIENT_SECRET=secv-1\n' >"$work/good.env"
check good ok - ""
printf 'CF_ACCESS_CLIENT_ID=idv-2\r\nCF_ACCESS_CLIENT_SECRET=secv-2\r\n' >"$work/crlf.env"
check crlf ok - ""
printf '# service token\n  CF_ACCESS_CLIENT_ID = "idv-3"\nCF_ACCESS_CLIENT_SECRET='"'"'secv-3'"'"'' \
    >"$work/quoted-no-final-lf.env"
check quoted-no-final-lf ok - ""
printf '\357\273\277CF_ACCESS_CLIENT_ID=idv-4\nCF_ACCESS_CLIENT_SECRET=secv-4\n' >"$work/bom.env"
check bom refused 1 "byte-order mark"
printf '\357\273\277CF_ACCESS_CLIENT_ID=idv-5\nCF_ACCESS_CLIENT_SECRET=secv-5\nCF_ACCESS_CLIENT_ID=idv-5\n' \
    >"$work/bom-key-again.env"
check bom-key-again ok - ""
printf 'CF_ACCESS_CLIENT_ID=idv-6\rCF_ACCESS_CLIENT_SECRET=secv-6\r' >"$work/cr-only.env"
check cr-only refused 1 "CR alone"
printf 'CF_ACCESS_CLIENT_ID=idv-7\n' >"$work/missing-secret.env"
check missing-secret refused 0 "no line sets CF_ACCESS_CLIENT_SECRET"
printf 'CF_ACCESS_CLIENT_ID=idv-8\nCF_ACCESS_CLIENT_SECRET=  ""  \n' >"$work/empty-secret.env"
check empty-secret refused 2 "CF_ACCESS_CLIENT_SECRET is empty"
{
    printf '#'
    long_line 65535 x
    printf '\nCF_ACCESS_CLIENT_ID=idv-9\nCF_ACCESS_CLIENT_SECRET=secv-9\n'
} >"$work/long-first-line.env"
check long-first-line refused 1 "reads at most 65535 bytes per line"
{
    printf '#'
    long_line 65534 x
    printf '\nCF_ACCESS_CLIENT_ID=idv-10\nCF_ACCESS_CLIENT_SECRET=secv-10\n'
} >"$work/longest-first-line.env"
check longest-first-line ok - ""
{
    printf 'CF_ACCESS_CLIENT_ID=idv-11\nCF_ACCESS_CLIENT_SECRET=secv-11\n#'
    long_line 70000 y
    printf '\n'
} >"$work/long-line-after-keys.env"
check long-line-after-keys ok - ""
printf 'CF_ACCESS_CLIENT_ID=idv-12\nCF_ACCESS_CLIENT_SECRET=secv-a\000secv-b\n' >"$work/nul-in-secret.env"
check nul-in-secret refused 2 "holds a NUL byte"
printf 'CF_ACCESS_CLIENT_ID=idv-13\nCF_ACCESS_CLIENT_SECRET=secv-13\nCF_ACCESS_CLIENT_SECRET=\n' \
    >"$work/later-empty-wins.env"
check later-empty-wins refused 3 "line 2 gives it a value, but the later line wins"
printf 'export CF_ACCESS_CLIENT_ID=idv-14\nCF_ACCESS_CLIENT_SECRET=secv-14\n' >"$work/export.env"
check export refused 1 "not exactly CF_ACCESS_CLIENT_ID"
printf 'CF_ACCESS_CLIENT_ID=idv-15\ncf_access_client_secret=secv-15\n' >"$work/lower-case-key.env"
check lower-case-key refused 2 "not exactly CF_ACCESS_CLIENT_SECRET"
printf '# nothing here yet\n\n' >"$work/comments-only.env"
check comments-only refused 0 "no line sets CF_ACCESS_CLIENT_ID"

# Cloudflare's own form: no warning. Any other: a warning naming the line, and still ok.
cf_id="0123456789abcdef0123456789abcdef.access"
cf_secret="0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s\n' "$cf_id" "$cf_secret" >"$work/cloudflare-form.env"
check cloudflare-form ok none ""
printf '\nCF_ACCESS_CLIENT_ID=idv-16\nCF_ACCESS_CLIENT_SECRET=%s\n' "$cf_secret" >"$work/test-id.env"
check test-id ok 2 "CF_ACCESS_CLIENT_ID is not of the form Cloudflare gives a Client ID"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=secv-17\n' "$cf_id" >"$work/test-secret.env"
check test-secret ok 2 "CF_ACCESS_CLIENT_SECRET is not of the form Cloudflare gives a Client Secret"
# The scannable form of the secrets made since 2026-08-26: "cfast_", 40 letters and digits and an
# 8-character checksum. Near misses keep the warning.
cfast_body="Kq7vXw2LmN9pR4sT6uY8zA1bC3dE5fG7hJ0kM2nP4qS6tV8wX0yZ"
cfast_secret="cfast_$(printf '%s' "$cfast_body" | cut -c1-48)"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s\n' "$cf_id" "$cfast_secret" >"$work/scannable-form.env"
check scannable-form ok none ""
for near in "cfast_$(printf '%s' "$cfast_body" | cut -c1-47)" "cfast_$(printf '%s' "$cfast_body" | cut -c1-49)" \
    "CFAST_$(printf '%s' "$cfast_body" | cut -c1-48)" "cfast_$(printf '%s' "$cfast_body" | cut -c1-47)-" \
    "cfast-$(printf '%s' "$cfast_body" | cut -c1-48)"; do
    printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=%s\n' "$cf_id" "$near" >"$work/scannable-near.env"
    check scannable-near ok 2 "CF_ACCESS_CLIENT_SECRET is not of the form Cloudflare gives a Client Secret (\"cfast_\" and 48 letters and digits, or 64 hex digits)"
done
# What a launcher reads as part of the value, each form of a comment after it among them.
comment="a comment after the value is read as part of it"
for form in 'secv-18  # rotated 2027-01-01' '"secv-19" # rotated' 'secv-20\t#rotated' \
    "'secv-21'#rotated" 'secv-22 #'; do
    printf "CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=$form\n" "$cf_id" >"$work/comment.env"
    check comment faulty 2 "the value of CF_ACCESS_CLIENT_SECRET is no token Cloudflare makes: $comment"
done
printf 'CF_ACCESS_CLIENT_ID=idv-23 # old\nCF_ACCESS_CLIENT_SECRET=%s\n' "$cf_secret" >"$work/id-comment.env"
check id-comment faulty 1 "the value of CF_ACCESS_CLIENT_ID is no token Cloudflare makes: $comment"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=secv 24\n' "$cf_id" >"$work/space.env"
check space faulty 2 "holds white space"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=secv-"25"x\n' "$cf_id" >"$work/quote.env"
check quote faulty 2 "holds a quote"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=secv-\03326\n' "$cf_id" >"$work/control.env"
check control faulty 2 "holds a control character"
printf 'CF_ACCESS_CLIENT_ID=%s\nCF_ACCESS_CLIENT_SECRET=cfast_Kq7vXw\177%s\n' "$cf_id" "$(printf '%s' "$cfast_body" | cut -c7-47)" >"$work/delete.env"
check delete faulty 2 "holds a control character"

name=missing-file
status=0
output="$("$tool" check-env "$work/no-such.env")" || status=$?
[ "$status" -ne 0 ] || bad "a file that is not there passes"
printf '%s\n' "$output" | grep -qF "$work/no-such.env: cannot be read" || bad "$output"

rm -rf "$work"
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all cases as the launcher reads them"
