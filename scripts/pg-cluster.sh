#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and benchmarks, owned by an unprivileged user.
# Usage: scripts/pg-cluster.sh start DIR [PORT]   prints the URI of its maintenance database
#        scripts/pg-cluster.sh stop DIR
# With a PORT the server also listens on 127.0.0.1; without one it has only its Unix socket
# in DIR/socket. It trusts every local connection, so it must only ever hold test data.
set -euo pipefail

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -x "$bin/initdb" ] || { echo "PostgreSQL server programs not found; install postgresql" >&2; exit 1; }

as_owner() {
  # initdb and the server refuse to run as root.
  if [ "$(id -u)" -eq 0 ]; then
    local owner=postgres
    id -u "$owner" >/dev/null 2>&1 || owner=nobody
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

start() {
  local dir="$1" port="${2:-}"
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    local owner=postgres
    id -u "$owner" >/dev/null 2>&1 || owner=nobody
    chown "$owner" "$dir"
  fi
  as_owner "$bin/initdb" -D "$dir/data" -U korvane -A trust -E UTF8 --no-locale >"$dir/initdb.log"
  as_owner mkdir -p "$dir/socket"
  local listen="" p="${port:-5432}"
  [ -n "$port" ] && listen="127.0.0.1"
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir/socket -p $p -c listen_addresses='$listen' -c fsync=off -c full_page_writes=off" \
    start >/dev/null
  echo "postgresql:///postgres?host=$dir/socket&port=$p&user=korvane"
}

stop() {
  local dir="$1"
  [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  rm -rf "$dir"
}

case "${1:-}" in
  start) start "$2" "${3:-}" ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 start DIR [PORT] | stop DIR" >&2; exit 2 ;;
esac
