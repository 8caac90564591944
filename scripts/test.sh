#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# flex and bison build the real linux-gpib library that the driver tests load.
scripts/deps.sh flex bison
# Xvfb, D-Bus, the AT-SPI bus and a window manager run the real program for the tests that
# read it from outside.
scripts/deps.sh xvfb dbus at-spi2-core python3-pyatspi openbox x11-utils
BUILD_DIR=build-tests BUILD_TYPE=Debug scripts/build.sh -DBUILD_TESTING=ON -DKORVANE_BUILD_BENCH=OFF
cd build-tests
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2
cd ..
# The installed program driven under Xvfb, then the Debian package (build, lintian, install).
scripts/e2e-check.sh
scripts/package-check.sh
