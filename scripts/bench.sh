#!/usr/bin/env bash
# Builds with optimisation and runs every benchmark, printing times and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=build-bench BUILD_TYPE=Release scripts/build.sh -DBUILD_TESTING=OFF -DKORVANE_BUILD_BENCH=ON
for b in build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  QT_QPA_PLATFORM=offscreen "$b"
done
