#!/usr/bin/env bash
# Builds with optimisation and runs every benchmark, printing times and ratios. The server
# benchmark gets a throwaway PostgreSQL cluster listening on a loopback port.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh postgresql libpq-dev libsqlite3-dev rpcsvc-proto libtirpc-dev pkg-config
BUILD_DIR=build-bench BUILD_TYPE=Release scripts/build.sh -DBUILD_TESTING=OFF -DKORVANE_BUILD_BENCH=ON

pgdir="$(mktemp -d /tmp/korvane-pg.XXXXXX)"
cluster="$PWD/scripts/pg-cluster.sh" # the suite runs in another folder
trap '"$cluster" stop "$pgdir"' EXIT
port=$((20000 + $$ % 20000))
"$cluster" start "$pgdir" "$port" >/dev/null
export KORVANE_BENCH_PG_URI="postgresql://korvane@127.0.0.1:$port/postgres"

for b in build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  args=()
  # The import benchmark's CSV: 200 MB unless KORVANE_BENCH_IMPORT_MB asks for a quick run.
  [ "$(basename "$b")" = bench_import ] && args=("${KORVANE_BENCH_IMPORT_MB:-200}")
  QT_QPA_PLATFORM=offscreen "$b" "${args[@]}"
done
