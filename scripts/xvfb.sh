# Sourced: starts an Xvfb display of its own (1920 x 1080, as the window tests expect) and
# sets DISPLAY and KORVANE_XVFB_PID. Stop it with: kill "$KORVANE_XVFB_PID".
korvane_start_xvfb() {
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
        n=$((n + 1))
    done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    KORVANE_XVFB_PID=$!
    i=0
    while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    export DISPLAY=":$n"
}
