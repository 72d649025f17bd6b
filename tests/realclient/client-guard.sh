# Sourced: keeps the real tunnel client (KORVANE_TEST_CLOUDFLARED) safe from the tests. Tests
# link it into their game folders, and Wine follows such a link when it writes.
#
# korvane_protect_real_client: in this mount namespace, makes the client's folder read-only,
# even for root, and the Linux client's (KORVANE_TEST_CLOUDFLARED_LINUX) when it lies
# elsewhere. Nothing to do (and success) when no client is set.
korvane_protect_real_client() {
    linux_client="${KORVANE_TEST_CLOUDFLARED_LINUX:-}"
    if [ -n "$linux_client" ] && [ -f "$linux_client" ]; then
        linux_client_dir="$(dirname "$linux_client")"
        mount --bind "$linux_client_dir" "$linux_client_dir" &&
            mount -o remount,bind,ro "$linux_client_dir" || return 1
    fi
    real_client="${KORVANE_TEST_CLOUDFLARED:-}"
    [ -n "$real_client" ] && [ -f "$real_client" ] || { real_client=""; return 0; }
    real_client_dir="$(dirname "$real_client")"
    [ "$real_client_dir" != "${linux_client_dir:-}" ] || return 0
    mount --bind "$real_client_dir" "$real_client_dir" &&
        mount -o remount,bind,ro "$real_client_dir"
}

# korvane_unlink_real_client PREFIX: removes the links to the client a test left in PREFIX (it
# was stopped midway), which would lead a later copy into the client.
korvane_unlink_real_client() {
    [ -n "${real_client:-}" ] || return 0
    find "$1/drive_c" -type l -lname "$real_client" -delete 2>/dev/null || true
}

# korvane_need_linux_client: sets client to KORVANE_TEST_CLOUDFLARED_LINUX. Without it the test
# reports itself skipped (the words its ctest entry looks for) and ends; a value that names no
# program fails it.
korvane_need_linux_client() {
    client="${KORVANE_TEST_CLOUDFLARED_LINUX:-}"
    if [ -z "$client" ]; then
        echo "KORVANE_TEST_CLOUDFLARED_LINUX is not set; skipped"
        exit 0
    fi
    [ -x "$client" ] || {
        echo "FAIL: KORVANE_TEST_CLOUDFLARED_LINUX names no program: $client"
        exit 1
    }
}
