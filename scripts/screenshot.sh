#!/usr/bin/env bash
# Starts the real program under Xvfb and saves a picture of the screen.
# Usage: scripts/screenshot.sh [output.png] [seconds to wait]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-screenshot.png}"
wait="${2:-3}"
scripts/deps.sh xvfb xauth imagemagick
[ -x build/src/app/korvanetest ] || scripts/build.sh
home=$(sed -n 's/^KORVANE_HOME:PATH=//p' build/CMakeCache.txt)
build/src/tools/korvanetest-setup "$home" >/dev/null
xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
  build/src/app/korvanetest & pid=\$!
  sleep $wait
  import -window root '$out'
  kill \$pid"
echo "saved $out"
