#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole suite, the store tests also on a
# throwaway PostgreSQL server that lives only as long as this script; then the suite again
# under the sanitizers, the fuzz targets, and the install checks.
set -euo pipefail
cd "$(dirname "$0")/.."
# flex and bison build the real linux-gpib library that the driver tests load; postgresql
# runs the throwaway server of the store tests; sqlite3 changes a library as another process;
# rpcgen (rpcsvc-proto), libtirpc-dev and pkg-config build the VXI-11 test gateway.
scripts/deps.sh flex bison postgresql sqlite3 rpcsvc-proto libtirpc-dev pkg-config
# Xvfb, D-Bus, the AT-SPI bus and a window manager run the real program for the tests that
# read it from outside; xdotool sends them keys as a keyboard would.
scripts/deps.sh xvfb dbus at-spi2-core python3-pyatspi openbox x11-utils xdotool
BUILD_DIR=build-tests BUILD_TYPE=Debug scripts/build.sh -DBUILD_TESTING=ON -DKORVANE_BUILD_BENCH=OFF

pgdir="$(mktemp -d /tmp/korvane-pg.XXXXXX)"
cluster="$PWD/scripts/pg-cluster.sh" # the suite runs in another folder
trap '"$cluster" stop "$pgdir"' EXIT
KORVANE_TEST_PG_URI="$("$cluster" start "$pgdir")"
export KORVANE_TEST_PG_URI

cd build-tests
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2
cd ..
# The same suite built with the address, undefined-behaviour and leak sanitizers (the server
# above still up for it), then every reader of outside input under libFuzzer for a bounded time.
scripts/sanitize.sh
scripts/fuzz.sh
# The installed program driven under Xvfb, then the Debian package (build, lintian, install).
scripts/e2e-check.sh
scripts/package-check.sh
