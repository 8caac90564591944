#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer into build-asan/ and runs all of it; any sanitizer report fails the run.
# Run it where scripts/test.sh runs the suite (it needs the same packages, and
# KORVANE_TEST_PG_URI for the store tests on the server). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/sanitizer-env.sh
install_sanitizer_deps
start=$SECONDS
build_asan
echo "Sanitizer build: $((SECONDS - start)) s"

# Reports go to files, so that one from a child process whose output a test keeps to
# itself is seen as well.
reports="$PWD/$SANITIZER_BUILD_DIR/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan"
export UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/ubsan"
start=$SECONDS
status=0
(cd "$SANITIZER_BUILD_DIR" &&
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 -j2 "$@") || status=$?
echo "Sanitizer suite: $((SECONDS - start)) s"
if [ -n "$(ls -A "$reports")" ]; then
    echo "Sanitizer reports ($reports):" >&2
    cat "$reports"/* >&2
    exit 1
fi
exit "$status"
