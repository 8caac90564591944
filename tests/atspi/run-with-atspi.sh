#!/usr/bin/env bash
# Runs a command on a virtual screen with the accessibility bus up, as a desktop session
# has them: Xvfb, a private D-Bus session, the AT-SPI bus and its registry. Programs started
# by the command can be read and driven from outside over AT-SPI.
# Usage: tests/atspi/run-with-atspi.sh command [argument ...]
# Exits with 77 (a skipped test for CTest) when a needed tool is not installed; the test
# command (scripts/test.sh) installs them.
set -euo pipefail

if [ "${1:-}" != "--in-session" ]; then
    for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
        if ! command -v "$tool" >/dev/null; then
            echo "missing $tool: install xvfb, dbus, at-spi2-core and python3-pyatspi" >&2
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

# Xvfb picks a free display number itself and writes it to the given descriptor.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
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

# Qt exposes its windows on the bus only when asked to or when a reader says it listens.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
export QT_QPA_PLATFORM=xcb
export NO_AT_BRIDGE=0
"$@"
