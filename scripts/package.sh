#!/usr/bin/env bash
# Builds the Debian package with Debian's build flags into build-package/ (or $BUILD_DIR)
# and prints the path of the .deb. Extra arguments go to cmake, e.g. -DKORVANE_HOME=/srv/station.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev file >&2
build="${BUILD_DIR:-build-package}"
# Debian's default hardening plus immediate binding (relocations read-only from the start).
export DEB_BUILD_MAINT_OPTIONS="hardening=+bindnow"
BUILD_DIR="$build" BUILD_TYPE=None scripts/build.sh -DBUILD_TESTING=OFF -DKORVANE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >&2
rm -f "$build"/korvanetest_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/korvanetest_*.deb
