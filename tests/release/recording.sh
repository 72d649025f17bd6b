# Sourced by the release's tests: a throw-away signing certificate, and recording stand-ins that
# tell which programs had the signing password in their environment. password_mark, the fixed
# beginning of the test's password (no secret itself), must be set before a recorder is made.

# korvane_signing_cert DIR PASSWORD CN: DIR/key.pem, DIR/cert.pem and DIR/signing.p12, the
# password handed to openssl on its standard input only.
korvane_signing_cert() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$3" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$1/key.pem" -out "$1/cert.pem" 2>/dev/null &&
        printf '%s' "$2" | openssl pkcs12 -export -inkey "$1/key.pem" -in "$1/cert.pem" \
            -out "$1/signing.p12" -passout stdin
}

# korvane_recorder NAME REAL LOG: a stand-in that appends "NAME FIRST_ARGUMENT password|clean"
# to LOG (password when the password, by its fixed beginning under any name, or
# KORVANE_SIGN_PASSWORD is in its environment), then runs REAL.
korvane_recorder() {
    printf '#!/bin/sh\n'
    # shellcheck disable=SC2016
    printf 'case "$(export -p)" in *%s*|*KORVANE_SIGN_PASSWORD=*) seen=password ;; *) seen=clean ;; esac\n' \
        "$password_mark"
    printf "printf '%%s %%s %%s\\\\n' '%s' \"\${1-}\" \"\$seen\" >>'%s'\n" "$1" "$3"
    printf "exec '%s' \"\$@\"\n" "$2"
}

# korvane_record_every_program DIR LOG PASSWORD: a recorder in DIR for every program in
# /usr/bin, for a PATH that starts with DIR; then shows that the recorders tell where the
# password is (its name, or only its value) and where it is not, and empties LOG. Returns 1,
# saying why, when they do not.
korvane_record_every_program() {
    mkdir -p "$1"
    for real in /usr/bin/*; do
        if [ -f "$real" ] && [ -x "$real" ]; then
            korvane_recorder "${real##*/}" "$real" "$2" >"$1/${real##*/}"
        fi
    done
    chmod +x "$1"/*
    : >"$2"
    KORVANE_SIGN_PASSWORD="$3" "$1/true" variable
    OTHER_NAME="$3" "$1/true" value
    "$1/true" none
    if [ "$(tr '\n' ' ' <"$2")" != "true variable password true value password true none clean " ]; then
        echo "FAIL: the recording stand-ins do not tell where the password is: $(cat "$2")"
        return 1
    fi
    : >"$2"
}
