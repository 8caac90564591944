#!/usr/bin/env bash
# Drives the real KorvaneTest window on $DISPLAY from outside with xdotool: clicks at the
# controls' places (their layout in twips, 15 to a pixel) and typed keys; checks the window,
# the settings file and the simulated board's bus traffic; saves a screenshot.
# Run by scripts/e2e-check.sh inside scripts/xvfb-session.sh with EXE (the installed
# program), HOME_DIR (its station folder), SHOT (the picture) and DESKTOP_FILE set.
set -euo pipefail
fail() {
  echo "FAIL: $*" >&2
  [ -s "$out" ] && { echo "program output:" >&2; cat "$out" >&2; }
  exit 1
}
out=$(mktemp)
"$EXE" >"$out" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true; rm -f "$out"' EXIT

# Waits until a condition holds, up to ten seconds; the events sent by xdotool are handled
# by the program in their order, but their effects arrive when it gets to them.
await() {
  for _ in $(seq 200); do
    "$@" && return 0
    kill -0 "$app" 2>/dev/null || fail "the program ended (status $(wait "$app"; echo $?))"
    sleep 0.05
  done
  return 1
}
window_shown() { wid=$(xdotool search --onlyvisible --name '^Korvane Test$' 2>/dev/null | head -n1) && [ -n "$wid" ]; }
await window_shown || fail "no window titled \"Korvane Test\" appeared"
# Xvfb has no window manager to give the new window the focus, so this does, as one would;
# the first activation (settings loaded, Operator mode) runs then, before the events below.
timeout 10 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"

px() { echo $((($1 + 7) / 15)); }
# click LEFT TOP WIDTH HEIGHT: the middle of a control placed at those twips.
click() {
  xdotool mousemove --window "$wid" $(($(px "$1") + $(px "$3") / 2)) $(($(px "$2") + $(px "$4") / 2)) click 1
}

# The window: caption, client size 9225 x 4950 twips, fixed, centred on the 1024 x 768 screen.
[ "$(xdotool getwindowname "$wid")" = "Korvane Test" ] || fail "title is $(xdotool getwindowname "$wid")"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH"x"$HEIGHT" = 615x330 ] || fail "window is ${WIDTH}x$HEIGHT, not 615x330"
[ $((2 * X + WIDTH - 1024)) -le 1 ] && [ $((2 * X + WIDTH - 1024)) -ge -1 ] || fail "window not centred: x $X"
[ $((2 * Y + HEIGHT - 768)) -le 1 ] && [ $((2 * Y + HEIGHT - 768)) -ge -1 ] || fail "window not centred: y $Y"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q "minimum size: 615 by 330" <<<"$hints" && grep -q "maximum size: 615 by 330" <<<"$hints" ||
  fail "the window can be resized: $hints"
wm_class=$(xprop -id "$wid" WM_CLASS | sed 's/.*, "\(.*\)"$/\1/')
grep -qx "StartupWMClass=$wm_class" "$DESKTOP_FILE" || fail "desktop entry does not name the window class $wm_class"

# Operator mode at start (stored password is not 863): the mode button opens the password box.
params="$HOME_DIR/CommandsParams.ini"
click 240 1560 1215 375 # cmdOperatorProgrammer
xdotool type --delay 20 velmitra
xdotool key Return

# Board index of interface 1: a digit typed, then Tab; the settings file is saved on leaving.
click 1920 2160 255 285 # txtBI1
xdotool key ctrl+a
xdotool type 9
xdotool key Tab
expected=$(printf '9\r\n0\r\n0\r\n1\r\n2\r\n3\r\nvelmitra\r\n 0 \r\n' | od -An -c)
params_are() { [ "$(od -An -c "$params")" = "$expected" ]; }
await params_are || fail "CommandsParams.ini after typing 9 and Tab: $(od -An -c "$params")"

# Card installed, then Load Test on interface 1 = board 9, the simulated board of a new station,
# primary address 1; the first test, IDN1, is on show.
click 240 0 1695 255    # chkCardInstalled
click 4800 1560 1215 375 # cmdLoadTest
expected=$(printf '9\r\n0\r\n0\r\n1\r\n2\r\n3\r\nvelmitra\r\n 1 \r\n' | od -An -c)
await params_are || fail "CommandsParams.ini after the card flag: $(od -An -c "$params")"
traffic="$HOME_DIR/GpibTraffic.log"
three_calls() { [ -f "$traffic" ] && [ "$(wc -l <"$traffic")" -ge 3 ]; }
await three_calls || fail "the simulated board recorded no load: $(cat "$traffic" 2>/dev/null)"
# Each line: the time, the call, its status and count, then how long it took (which varies).
recorded=$(sed -e 's/^[^ ]* //' -e 's/ ([0-9.]* ms)$//' "$traffic")
# Send is given the command line and NLend (1): the driver adds the linefeed with EOI.
# Status after each call: CMPL (&H100) and CIC (&H20), the board being controller in charge.
wanted='board 9 SendIFC -> ibsta &H120 iberr 0 ibcnt 0
board 9 Send address 1 count 5 eot 1 data "*IDN?" -> ibsta &H120 iberr 0 ibcnt 5
board 9 Send address 1 count 5 eot 1 data "*OPC?" -> ibsta &H120 iberr 0 ibcnt 5'
[ "$recorded" = "$wanted" ] || fail "bus traffic differs:
$recorded
expected:
$wanted"

mkdir -p "$(dirname "$SHOT")"
import -window "$wid" -strip "png:$SHOT"
echo "window ${WIDTH}x$HEIGHT \"Korvane Test\", settings saved, 3 bus calls on board 9"
