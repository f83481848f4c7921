#!/usr/bin/env bash
# Catalogue service throughput beside nginx serving a static file of the same size.
#
#   bench/catalogue_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# Generates the full demo catalogue into a fresh folder (timed), seeds 1,000 tracks
# that match one keyword, starts quavix-catalogue and Debian's nginx (own configuration
# in a temporary folder, loopback port, in the foreground, stopped at the end) and
# drives both with wrk at 16 kept-alive connections: each method against nginx handing
# out a static file of exactly the size of the method's answer. Then one connection,
# kept alive against a new connection per request. Rates are medians of alternating
# rounds, ratios the medians of each round's ratio. Each figure ends in
# "<name>: <value> (goal <goal>)". Needs wrk and nginx (scripts/setup installs both).
# CATALOGUE_ARGS adds server options, e.g. "--answer-cache-mb 0" to time answers built
# afresh for every request.
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
EXE="$BUILD/services/quavix-catalogue"
DURATION=${BENCH_SECONDS:-4}
# Each pair of rates is taken this many times, alternating, and the medians are shown: on
# a shared machine one run of either side can be slowed by others.
ROUNDS=${BENCH_ROUNDS:-3}
CONNECTIONS=${BENCH_CONNECTIONS:-16}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
[ -x "$EXE" ] || { echo "no $EXE; build the quavix-catalogue target first" >&2; exit 1; }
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

DATA="$WORK/data"
start=$(date +%s.%N)
"$EXE" --data "$DATA" --generate-only 2>"$WORK/generate.log"
end=$(date +%s.%N)
generation=$(echo "$end - $start" | bc)
sed 's/^/# /' "$WORK/generate.log"
printf 'catalogue_demo_generation_seconds: %.1f (goal < 60)\n' "$generation"

# 1,000 tracks named "测速 n".
KEYWORD_ENC="%e6%b5%8b%e9%80%9f"
"$EXE" --data "$DATA" --seed-tracks "1000:测速"

# shellcheck disable=SC2086 # CATALOGUE_ARGS is a list of options
"$EXE" --data "$DATA" --port 0 ${CATALOGUE_ARGS:-} >"$WORK/port" 2>"$WORK/server.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q '^port=' "$WORK/port" 2>/dev/null && break
  sleep 0.1
done
PORT=$(sed -n 's/^port=//p' "$WORK/port")
[ -n "$PORT" ] || { echo "the server printed no port" >&2; cat "$WORK/server.log" >&2; exit 1; }
API="http://127.0.0.1:$PORT/LyranoApis/requestLyrano?method="

# nginx: a free loopback port, everything it writes inside $WORK.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
NGINX_PORT=
for candidate in $(seq $((20000 + RANDOM % 20000)) 1 45000); do
  if port_free "$candidate"; then NGINX_PORT=$candidate; break; fi
done
[ -n "$NGINX_PORT" ] || { echo "no free port for nginx" >&2; exit 1; }
STATIC="$WORK/static"
mkdir -p "$WORK/nginx/tmp" "$STATIC"
# nginx's workers run as an unprivileged user when started by root.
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
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/stderr.log" &
NGINX_PID=$!
echo ok >"$STATIC/ready"
chmod 644 "$STATIC/ready"
for _ in $(seq 1 100); do
  [ "$(curl -s "http://127.0.0.1:$NGINX_PORT/ready")" = ok ] && break
  sleep 0.1
done
[ "$(curl -s "http://127.0.0.1:$NGINX_PORT/ready")" = ok ] ||
  { echo "nginx did not start" >&2; cat "$WORK/nginx/stderr.log" "$WORK/nginx/error.log" >&2; exit 1; }
echo "# $("$NGINX" -v 2>&1) on port $NGINX_PORT"

rate() { # url [wrk options] -> requests per second
  local url=$1
  shift
  wrk "$@" -d"${DURATION}s" "$url" | awk '/^Requests\/sec:/ {print $2}'
}

median() { # numbers -> their median
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# pair FIRST SECOND: runs the two commands (each prints a rate) ROUNDS times, alternating,
# and sets FIRST, SECOND and RATIO (first / second) to the medians over the rounds.
pair() {
  local firsts=() seconds=() ratios=() a b
  for _ in $(seq 1 "$ROUNDS"); do
    a=$("$1")
    b=$("$2")
    firsts+=("$a")
    seconds+=("$b")
    ratios+=("$(echo "scale=4; $a / $b" | bc)")
  done
  FIRST=$(median "${firsts[@]}")
  SECOND=$(median "${seconds[@]}")
  RATIO=$(median "${ratios[@]}")
}

method_rate() { rate "$METHOD_URL" -t2 -c"$CONNECTIONS"; }
nginx_rate() { rate "$STATIC_URL" -t2 -c"$CONNECTIONS"; }

# name, method, goal: the method's rate beside nginx's for a static file of the same size.
compare() {
  local name=$1 url="$API$2" goal=$3
  local size
  size=$(curl -s "$url" | wc -c)
  head -c "$size" /dev/urandom >"$STATIC/$name.bin"
  chmod 644 "$STATIC/$name.bin"
  local static_url="http://127.0.0.1:$NGINX_PORT/$name.bin"
  [ "$(curl -s "$static_url" | wc -c)" = "$size" ] || { echo "static file size differs" >&2; exit 1; }
  METHOD_URL=$url
  STATIC_URL=$static_url
  pair method_rate nginx_rate
  echo "# $name: answer of $size bytes"
  printf 'catalogue_%s_requests_per_second: %.0f (goal reference)\n' "$name" "$FIRST"
  printf 'catalogue_%s_nginx_same_size_requests_per_second: %.0f (goal reference)\n' "$name" "$SECOND"
  printf 'catalogue_%s_vs_nginx: %.2f (goal %s)\n' "$name" "$RATIO" "$goal"
}

total=$(curl -s "${API}Lyrano.Search.SearchTrack&keyword=$KEYWORD_ENC&per_page=1&page=1" |
        sed -n 's/.*total="\([0-9]*\)".*/\1/p')
echo "# search keyword hits: $total"
compare GetByAlbumID "Lyrano.Track.GetByAlbumID&albumID=20001" ">= 0.3"
# The client asks for pages of 51 (50 rows and the paging element).
compare SearchTrack_page "Lyrano.Search.SearchTrack&keyword=$KEYWORD_ENC&per_page=51&page=1" ">= 0.3"
compare SearchTrack_all "Lyrano.Search.SearchTrack&keyword=$KEYWORD_ENC&per_page=1000&page=1" "reference"

# One client, one request at a time: kept alive against a new connection per request.
album="${API}Lyrano.Track.GetByAlbumID&albumID=20001"
# wrk sends "Connection: close" on every request of the second command, so each one
# opens a new connection.
kept_rate() { rate "$album" -t1 -c1; }
close_rate() { rate "$album" -t1 -c1 -H "Connection: close"; }
pair kept_rate close_rate
printf 'catalogue_keepalive_requests_per_second: %.0f (goal reference)\n' "$FIRST"
printf 'catalogue_close_requests_per_second: %.0f (goal reference)\n' "$SECOND"
# The service against itself: a reference only; nginx is the yardstick in
# catalogue_spread_bench.sh.
printf 'catalogue_keepalive_vs_close: %.2f (goal reference)\n' "$RATIO"
