#!/usr/bin/env bash
# Runs a command on a virtual screen with the accessibility bus up, as a desktop session
# has them: Xvfb, a private D-Bus session, the AT-SPI bus and its registry. Programs started
# by the command can be read and driven from outside over AT-SPI.
# Usage: tests/atspi/run-with-atspi.sh [--window-manager] command [argument ...]
# With --window-manager, openbox frames the windows as a desktop would.
# Exits with 77 (a skipped test for CTest) when a needed tool is not installed; the test
# command (scripts/test.sh) installs them.
set -euo pipefail

if [ "${1:-}" != "--in-session" ]; then
    tools=(Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher)
    [ "${1:-}" = "--window-manager" ] && tools+=(openbox xwininfo xprop)
    for tool in "${tools[@]}"; do
        if ! command -v "$tool" >/dev/null; then
            echo "missing $tool: install xvfb, dbus, at-spi2-core, python3-pyatspi" \
                "(and openbox, x11-utils for --window-manager)" >&2
            exit 77
        fi
    done
    # A session bus of our own, ended with the command, so nothing leaks between runs.
    exec dbus-run-session -- "$0" --in-session "$@"
fi
shift

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor. Without
# -noreset the server resets whenever its last client leaves (the bus launcher's brief visit
# does), and a client connecting during that reset is refused.
Xvfb -displayfd 5 -noreset -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

/usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$work/atspi.log" &
pids+=($!)
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
done

if [ "${1:-}" = "--window-manager" ]; then
    shift
    # The manager is up once it has claimed the screen's selection; on a loaded machine (the
    # sanitizer build runs beside other work) that can take several seconds. One that gave up
    # at start is started again.
    wm=""
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        if [ -z "$wm" ] || ! kill -0 "$wm" 2>/dev/null; then
            openbox --sm-disable >>"$work/openbox.log" 2>&1 &
            wm=$!
            pids+=("$wm")
        fi
        sleep 0.1
    done
    if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        echo "openbox did not take the screen within 30 s:" >&2
        cat "$work/openbox.log" "$work/xvfb.log" >&2
        exit 1
    fi
fi

# Qt exposes its windows on the bus only when asked to or when a reader says it listens.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
export QT_QPA_PLATFORM=xcb
export NO_AT_BRIDGE=0
"$@"
