#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL server: a new cluster in a temporary
# folder (initdb), started with pg_ctl on a free loopback port, stopped and removed when
# the command ends. The command finds the server in QUAVIX_TEST_POSTGRESQL
# ("postgresql://quavix@127.0.0.1:PORT"). A server that cannot start fails the run with
# its log: nothing is skipped.
#
#   tests/services/with-postgresql.sh COMMAND [ARGS...]
set -euo pipefail

fail() {
  echo "with-postgresql: $*" >&2
  exit 1
}

BIN=
for candidate in $(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V -r); do
  if [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then BIN=$candidate; break; fi
done
[ -n "$BIN" ] || fail "no PostgreSQL server (initdb, pg_ctl) under /usr/lib/postgresql; scripts/setup installs it"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quavix-pg.XXXXXX")
chmod 755 "$WORK"
# PostgreSQL refuses to run as root: the cluster belongs to an unprivileged user then.
RUN=()
if [ "$(id -u)" = 0 ]; then
  PGUSER_OS=quavix-pg
  id "$PGUSER_OS" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$PGUSER_OS" ||
    id "$PGUSER_OS" >/dev/null 2>&1 || fail "cannot create the user $PGUSER_OS"
  chown "$PGUSER_OS" "$WORK"
  RUN=(runuser -u "$PGUSER_OS" --)
fi

stop_server() {
  if [ -f "$WORK/data/postmaster.pid" ]; then
    "${RUN[@]}" "$BIN/pg_ctl" -D "$WORK/data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap stop_server EXIT

"${RUN[@]}" "$BIN/initdb" -D "$WORK/data" -U quavix -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
  >"$WORK/initdb.log" 2>&1 || { cat "$WORK/initdb.log" >&2; fail "initdb failed"; }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 30000))
  port_free "$candidate" || continue
  # The durability settings are off: a test cluster never outlives its run.
  if "${RUN[@]}" "$BIN/pg_ctl" -D "$WORK/data" -l "$WORK/server.log" -w -t 30 \
    -o "-p $candidate -k $WORK -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=400" \
    start >/dev/null 2>&1; then
    PORT=$candidate
    break
  fi
done
[ -n "$PORT" ] || { cat "$WORK/server.log" >&2 2>/dev/null || true; fail "the PostgreSQL server did not start"; }

export QUAVIX_TEST_POSTGRESQL="postgresql://quavix@127.0.0.1:$PORT"
# For benchmarks that pin the server to some cores (postmaster.pid names it).
export QUAVIX_TEST_POSTGRESQL_DATA="$WORK/data"
echo "# PostgreSQL $("$BIN/postgres" --version | awk '{print $3}') on 127.0.0.1:$PORT"
# A run stopped from outside (ctest's time limit) still stops the server on its way out.
child=
trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; exit 143' TERM INT HUP
set +e
"$@" &
child=$!
wait "$child"
rc=$?
set -e
exit "$rc"
