#!/usr/bin/env bash
# Peer directory lookups beside nginx handing out a static file of the same answer.
#
#   bench/p2p/peerdir_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# Registers 2,000 installations of 200 tracks each (every track held by 20 of them), then
# drives "holders" lookups of one track with wrk at 16 kept-alive connections, against
# Debian's nginx (own configuration in a temporary folder, loopback port) serving the
# same answer as a static file. Rates are medians of alternating rounds, the ratio the
# median of each round's ratio. Each figure ends in "<name>: <value> (goal <goal>)".
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
EXE="$BUILD/services/quavix-peerdir"
DURATION=${BENCH_SECONDS:-4}
ROUNDS=${BENCH_ROUNDS:-3}
CONNECTIONS=${BENCH_CONNECTIONS:-16}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
[ -x "$EXE" ] || { echo "no $EXE; build the quavix-peerdir target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
[ -x "$NGINX" ] || { echo "nginx is missing (apt-get install nginx)" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=
NGINX_PID=
stop() { # pid
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$SERVER_PID"
  stop "$NGINX_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT

"$EXE" --db "$WORK/peers.db" --port 0 --max-per-address 100000 >"$WORK/port" 2>"$WORK/server.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q '^port=' "$WORK/port" 2>/dev/null && break
  sleep 0.1
done
PORT=$(sed -n 's/^port=//p' "$WORK/port")
[ -n "$PORT" ] || { echo "the directory printed no port" >&2; cat "$WORK/server.log" >&2; exit 1; }
BASE="http://127.0.0.1:$PORT/P2PWeb/rest/peer"

# Installation i holds the tracks 100000 + (i % 100) * 100 ... + 199 of a rolling window,
# so each track is held by some 20 installations.
for i in $(seq 0 1999); do
  first=$((100000 + (i % 100) * 10))
  seq "$first" $((first + 199)) >"$WORK/tracks"
  curl -s -o /dev/null -X POST -H "X-Peer-Secret: bench-secret-of-installation-$i" \
    --data-binary @"$WORK/tracks" "$BASE/register?id=BENCH-$i&port=$((10000 + i))"
done
TRACK=100500
LOOKUP="$BASE/holders?rid=$TRACK"
holders=$(curl -s "$LOOKUP" | wc -l)
echo "# $holders holders of track $TRACK"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
NGINX_PORT=
for candidate in $(seq $((20000 + RANDOM % 20000)) 1 45000); do
  if port_free "$candidate"; then NGINX_PORT=$candidate; break; fi
done
[ -n "$NGINX_PORT" ] || { echo "no free port for nginx" >&2; exit 1; }
STATIC="$WORK/static"
mkdir -p "$WORK/nginx/tmp" "$STATIC"
chmod 755 "$WORK" "$STATIC"
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  default_type text/plain;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $STATIC;
  }
}
CONF
curl -s "$LOOKUP" >"$STATIC/holders.txt"
chmod 644 "$STATIC/holders.txt"
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/stderr.log" &
NGINX_PID=$!
STATIC_URL="http://127.0.0.1:$NGINX_PORT/holders.txt"
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "$STATIC_URL" && break
  sleep 0.1
done
cmp -s <(curl -s "$STATIC_URL") <(curl -s "$LOOKUP") ||
  { echo "nginx does not serve the same answer" >&2; cat "$WORK/nginx/stderr.log" >&2; exit 1; }
echo "# $("$NGINX" -v 2>&1); answer of $(wc -c <"$STATIC/holders.txt") bytes"

rate() { # url -> requests per second
  wrk -t2 -c"$CONNECTIONS" -d"${DURATION}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
firsts=() seconds=() ratios=()
for _ in $(seq 1 "$ROUNDS"); do
  a=$(rate "$LOOKUP")
  b=$(rate "$STATIC_URL")
  firsts+=("$a")
  seconds+=("$b")
  ratios+=("$(echo "scale=4; $a / $b" | bc)")
done
printf 'peerdir_lookups_per_second: %.0f (goal reference)\n' "$(median "${firsts[@]}")"
printf 'peerdir_nginx_same_answer_requests_per_second: %.0f (goal reference)\n' "$(median "${seconds[@]}")"
printf 'peerdir_lookups_vs_nginx: %.2f (goal >= 0.3)\n' "$(median "${ratios[@]}")"
