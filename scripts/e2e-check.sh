#!/usr/bin/env bash
# End-to-end check of the installed program: builds with a temporary station folder
# compiled in, installs into a temporary prefix (cmake --install, which also creates the
# station folder), starts the real executable under Xvfb and drives it from outside with
# xdotool, as a person would, then checks what a person could check.
# Usage: scripts/e2e-check.sh [screenshot.png]
set -euo pipefail
cd "$(dirname "$0")/.."
# The station folder is compiled in; scripts/package-check.sh uses the same build and folder.
# It lies where the package's checks can reach it as another user (parents open to all).
home=/var/lib/korvanetest-check
prefix="$PWD/build-check/prefix"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
shot="${1:-build-check/korvanetest-window.png}"
scripts/deps.sh xvfb xdotool x11-utils imagemagick
BUILD_DIR=build-check scripts/package.sh -DKORVANE_HOME="$home" >/dev/null
rm -rf "$prefix"
$SUDO rm -rf "$home"
$SUDO install -d -o "$(id -u)" -g "$(id -g)" "$home"
cmake --install build-check --prefix "$prefix" >/dev/null
for f in bin/korvanetest bin/korvanetest-setup share/applications/korvanetest.desktop \
  share/icons/hicolor/48x48/apps/korvanetest.png share/man/man1/korvanetest.1.gz; do
  [ -f "$prefix/$f" ] || { echo "FAIL: cmake --install did not install $f" >&2; exit 1; }
done
for f in CommandsPos.ini CommandsParams.ini GpibBoards.ini KorvaneHelp.txt Commands.db; do
  [ -f "$home/$f" ] || { echo "FAIL: cmake --install did not create $home/$f" >&2; exit 1; }
done
# A second install keeps a station's files as they are.
printf 'changed\r\n' >"$home/KorvaneHelp.txt"
cmake --install build-check --prefix "$prefix" >/dev/null
[ "$(cat "$home/KorvaneHelp.txt")" = $'changed\r' ] || { echo "FAIL: reinstall replaced KorvaneHelp.txt" >&2; exit 1; }
EXE="$prefix/bin/korvanetest" HOME_DIR="$home" SHOT="$shot" \
  DESKTOP_FILE="$prefix/share/applications/korvanetest.desktop" \
  XVFB_SCREEN=1024x768x24 scripts/xvfb-session.sh scripts/e2e-drive.sh
echo "e2e check passed; screenshot $shot"
