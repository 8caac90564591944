#!/usr/bin/env bash
# Sets everything up and starts KorvaneTest: packages, build, the station folder.
set -euo pipefail
cd "$(dirname "$0")/.."
# Said before the packages and the build, which take minutes.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "KorvaneTest needs a graphical display and none is set (DISPLAY is empty)." >&2
  echo "Run this on the desktop, or under a virtual one: xvfb-run -a scripts/run.sh" >&2
  exit 2
fi
scripts/deps.sh
scripts/build.sh -DBUILD_TESTING=OFF -DKORVANE_BUILD_BENCH=OFF

home=$(sed -n 's/^KORVANE_HOME:PATH=//p' build/CMakeCache.txt)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ! -d "$home" ]; then
  # The fixed folder usually needs root to create; it then belongs to the user who runs this.
  $SUDO mkdir -p "$home"
  $SUDO chown "$(id -u):$(id -g)" "$home"
fi
# Adds whatever default file is missing; existing files are never replaced.
build/src/tools/korvanetest-setup "$home"

exec build/src/app/korvanetest
