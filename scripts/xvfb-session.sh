#!/usr/bin/env bash
# Runs a command inside a fresh virtual X display and stops the display afterwards; the
# command's exit status is the script's. Any check that needs a real X server can use it.
# Usage: scripts/xvfb-session.sh command [argument ...]
# XVFB_SCREEN sets the screen (default 1024x768x24).
set -euo pipefail
screen="${XVFB_SCREEN:-1024x768x24}"
work=$(mktemp -d)
xvfb=""
stop() {
  status=$?
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT
# -displayfd makes the server pick a free display number and write it once it listens;
# -noreset keeps it from resetting, and refusing clients meanwhile, when its last client leaves.
Xvfb -displayfd 3 -noreset -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
"$@"
