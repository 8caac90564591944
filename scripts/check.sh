#!/usr/bin/env bash
# The developers' daily check, about a minute on a built tree: an incremental build of
# build-tests/ and the tests labelled "quick" (seconds each; no database server, no virtual
# screen, no soak), on SQLite only. It installs nothing and needs no root: the first time, or
# after a package was added, run scripts/test.sh, the full check that CI runs.
# Usage: scripts/check.sh [more ctest arguments, e.g. -R test_help]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tests
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Configured as scripts/test.sh does; a tree configured otherwise keeps its own options.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DKORVANE_BUILD_BENCH=OFF >/dev/null
fi
log="$build/check-build.log"
if ! cmake --build "$build" -j"$(nproc)" >"$log" 2>&1; then
  cat "$log"
  echo "check: the build failed (its output is in $log)" >&2
  exit 1
fi
grep -A4 'warning:' "$log" || true
# The store tests run their server rows only when this names a server.
unset KORVANE_TEST_PG_URI
cd "$build"
QT_QPA_PLATFORM=offscreen ctest -L quick --output-on-failure --timeout 300 -j"$(nproc)" "$@"
