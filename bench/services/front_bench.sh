#!/usr/bin/env bash
# The services' connection front under load, beside nginx serving the same bytes.
#
#   bench/services/front_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# Starts quavix-catalogue on a small demo catalogue and Debian's nginx (own
# configuration in a temporary folder, loopback port, stopped at the end), then:
# - wrk at 256 kept-alive connections against a catalogue method and against nginx
#   handing out a static file of the answer's size: the 99th percentile of both;
# - a good client (curl, one request at a time) while 64 connections request a 32 MiB
#   file and never read it, and while wrk floods the sign-in with 32 connections: the
#   good client's worst and 99th percentile latency.
# Each figure ends in "<name>: <value> (goal <goal>)". Needs wrk, nginx, curl, python3.
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
EXE="$BUILD/services/quavix-catalogue"
DURATION=${BENCH_SECONDS:-5}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
[ -x "$EXE" ] || { echo "no $EXE; build the quavix-catalogue target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
[ -x "$NGINX" ] || { echo "nginx is missing (apt-get install nginx)" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=
NGINX_PID=
HOLD_PID=
FLOOD_PID=
stop() { # pid
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$FLOOD_PID"
  stop "$HOLD_PID"
  stop "$SERVER_PID"
  stop "$NGINX_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT

DATA="$WORK/data"
"$EXE" --data "$DATA" --demo-size small --generate-only 2>"$WORK/generate.log"
mkdir -p "$DATA/files/audio"
head -c $((32 << 20)) /dev/zero >"$DATA/files/audio/big.mp3"
"$EXE" --data "$DATA" --port 0 >"$WORK/port" 2>"$WORK/server.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q '^port=' "$WORK/port" 2>/dev/null && break
  sleep 0.1
done
PORT=$(sed -n 's/^port=//p' "$WORK/port")
[ -n "$PORT" ] || { echo "the server printed no port" >&2; cat "$WORK/server.log" >&2; exit 1; }
METHOD_URL="http://127.0.0.1:$PORT/LyranoApis/requestLyrano?method=Lyrano.Album.GetHotAlbum"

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
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $STATIC;
  }
}
CONF
curl -s "$METHOD_URL" >"$STATIC/answer.xml"
chmod 644 "$STATIC/answer.xml"
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/stderr.log" &
NGINX_PID=$!
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/answer.xml" && break
  sleep 0.1
done
echo "# $("$NGINX" -v 2>&1) on port $NGINX_PORT, answer $(stat -c %s "$STATIC/answer.xml") bytes"

p99() { # url -> 99th percentile in ms at 256 connections
  wrk -t4 -c256 -d"${DURATION}s" --latency "$1" |
    awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 }
                       else if (v ~ /ms$/) sub(/ms$/, "", v);
                       else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }
                       print v }'
}
service_p99=$(p99 "$METHOD_URL")
nginx_p99=$(p99 "http://127.0.0.1:$NGINX_PORT/answer.xml")
echo "nginx_p99_ms_256_connections: $nginx_p99 (goal none: yardstick)"
goal=$(echo "$nginx_p99 * 3 + 5" | bc -l)
printf 'catalogue_p99_ms_256_connections: %s (goal < %.1f, three times nginx and 5 ms)\n' "$service_p99" "$goal"

good_client() { # -> "worst p99" in ms of 200 sequential requests
  for _ in $(seq 1 200); do
    curl -s -o /dev/null -w '%{time_total}\n' "$METHOD_URL"
  done | sort -n | awk '{ v[NR] = $1 * 1000 } END { printf "%.1f %.1f\n", v[NR], v[int(NR * 0.99)] }'
}

# 64 connections that ask for the large file and never read.
python3 - "$PORT" >"$WORK/hold.log" 2>&1 <<'PY' &
import socket, sys, time
held = []
for _ in range(64):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", int(sys.argv[1])))
    s.sendall(b"GET /files/audio/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n")
    held.append(s)
print("holding", flush=True)
time.sleep(600)
PY
HOLD_PID=$!
for _ in $(seq 1 100); do
  grep -q holding "$WORK/hold.log" && break
  sleep 0.1
done
sleep 0.5
read -r worst p <<<"$(good_client)"
stop "$HOLD_PID"
HOLD_PID=
echo "good_client_worst_ms_beside_64_non_readers: $worst (goal < 100)"

wrk -t2 -c32 -d60s "http://127.0.0.1:$PORT/LyranoApis/requestLyrano?method=Lyrano.User.Login&u_pwd=demo123&u_name=demo" \
  >/dev/null 2>&1 &
FLOOD_PID=$!
sleep 1
read -r worst p <<<"$(good_client)"
stop "$FLOOD_PID"
FLOOD_PID=
echo "good_client_p99_ms_beside_sign_in_flood: $p (goal < 50)"
