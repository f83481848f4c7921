#!/usr/bin/env bash
# The catalogue service beside nginx over a spread of addresses, on SQLite and on
# PostgreSQL, with the answer cache on and off, at 16 and 256 connections; then four
# service instances on PostgreSQL behind nginx as a load balancer against one.
#
#   bench/catalogue_spread_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# The full demo catalogue gets BENCH_ALBUMS (3000) more albums of four tracks, each album
# with a word of its own. The spread is every one of those albums (Lyrano.Album.GetAlbum)
# and a track search for every word (Lyrano.Search.SearchTrack, 20 a page): twice
# BENCH_ALBUMS distinct addresses, which wrk walks through from a random place in each of
# its threads (bench/spread.lua). nginx serves the very same answer bytes: every answer
# is fetched once and written where nginx finds it under a path of the same list. A
# private PostgreSQL server runs for the run (tests/services/with-postgresql.sh).
# Rates and 99th percentiles are medians of BENCH_ROUNDS alternating rounds. Each figure
# ends in "<name>: <value> (goal <goal>)". Needs wrk, nginx, curl, taskset and the
# PostgreSQL server (scripts/setup installs them).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD_DIR:-build}}
BUILD=$(cd "$BUILD" && pwd)
if [ -z "${QUAVIX_TEST_POSTGRESQL:-}" ]; then
  exec bash "$ROOT/tests/services/with-postgresql.sh" bash "$0" "$BUILD"
fi
EXE="$BUILD/services/quavix-catalogue"
DURATION=${BENCH_SECONDS:-4}
ROUNDS=${BENCH_ROUNDS:-3}
ALBUMS=${BENCH_ALBUMS:-3000}
WRK_THREADS=${BENCH_WRK_THREADS:-4}
# "stores" (both stores beside nginx), "balancer" (4 instances against 1) or "all".
PARTS=${BENCH_PARTS:-all}
# The machine may be shared: the service and nginx get the same cores (nginx one worker
# a core), wrk cores of its own, and PostgreSQL's server the cores after those.
SERVER_CORES=${BENCH_SERVER_CORES:-0-3}
WRK_CORES=${BENCH_WRK_CORES:-4-7}
DB_CORES=${BENCH_DB_CORES:-8-11}
count_cores() { # taskset list -> number of cores
  echo "$1" | tr ',' '\n' | awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }'
}
SERVER_CORE_COUNT=$(count_cores "$SERVER_CORES")
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
[ -x "$EXE" ] || { echo "no $EXE; build the quavix-catalogue target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
[ -x "$NGINX" ] || { echo "nginx is missing (apt-get install nginx)" >&2; exit 1; }

WORK=$(mktemp -d)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# Every answer names files at this host, whichever instance or port built it, so the
# bytes are the same everywhere.
PUBLIC=http://127.0.0.1:8080
DATA="$WORK/data"
"$EXE" --data "$DATA" --generate-only 2>"$WORK/generate.log"
"$EXE" --data "$DATA" --seed-albums "$ALBUMS:4"

# The spread: service paths and the nginx paths of the same answers, line by line.
"$EXE" --print-seed-words "$ALBUMS" >"$WORK/words"
awk -v base=90000 '{
  printf "/LyranoApis/requestLyrano?method=Lyrano.Album.GetAlbum&albumID=%d\n", base + NR - 1 > "'"$WORK"'/api.paths"
  printf "/answers/album/%d.xml\n", base + NR - 1 > "'"$WORK"'/static.paths"
  printf "/LyranoApis/requestLyrano?method=Lyrano.Search.SearchTrack&keyword=%s&per_page=20&page=1\n", $1 > "'"$WORK"'/api.paths"
  printf "/answers/search/%s.xml\n", $1 > "'"$WORK"'/static.paths"
}' "$WORK/words"
echo "# spread: $(wc -l <"$WORK/api.paths") distinct addresses ($ALBUMS albums, $ALBUMS search words)"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local candidate
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 30000))
    if port_free "$candidate"; then echo "$candidate"; return; fi
  done
  echo "no free port" >&2
  exit 1
}

# start_service NAME [taskset cores or -] [options] -> sets SERVICE_PORT and SERVICE_PID
start_service() {
  local name=$1 cores=$2
  shift 2
  local run=()
  [ "$cores" = - ] || run=(taskset -c "$cores")
  "${run[@]}" "$EXE" --data "$DATA" --public-url "$PUBLIC" --port 0 "$@" >"$WORK/$name.port" \
    2>"$WORK/$name.log" &
  SERVICE_PID=$!
  PIDS+=("$SERVICE_PID")
  for _ in $(seq 1 300); do
    grep -q '^port=' "$WORK/$name.port" 2>/dev/null && break
    kill -0 "$SERVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  SERVICE_PORT=$(sed -n 's/^port=//p' "$WORK/$name.port")
  [ -n "$SERVICE_PORT" ] || { echo "$name printed no port" >&2; cat "$WORK/$name.log" >&2; exit 1; }
}
stop_service() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# nginx in the foreground with its own configuration: start_nginx NAME SERVER_BLOCK [cores]
# with @PORT@ in SERVER_BLOCK for the listening port -> sets NGINX_PID and NGINX_PORT. A
# port taken meanwhile by someone else gets another try on another port.
start_nginx() {
  local name=$1 server=$2 cores=${3:--} attempt
  local dir="$WORK/nginx-$name"
  local run=()
  [ "$cores" = - ] || run=(taskset -c "$cores")
  mkdir -p "$dir/tmp"
  for attempt in 1 2 3 4 5; do
    NGINX_PORT=$(free_port)
    cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes ${NGINX_WORKERS:-auto};
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  default_type text/xml;
  ${server//@PORT@/$NGINX_PORT}
}
CONF
    : >"$dir/error.log"
    : >"$dir/stderr.log"
    "${run[@]}" "$NGINX" -p "$dir" -c "$dir/nginx.conf" 2>"$dir/stderr.log" &
    NGINX_PID=$!
    PIDS+=("$NGINX_PID")
    # A failed bind is logged at once (nginx then tries again for seconds); only an
    # nginx that bound answers for itself.
    for _ in $(seq 1 20); do
      sleep 0.1
      grep -qs 'bind()' "$dir/error.log" "$dir/stderr.log" && break
      kill -0 "$NGINX_PID" 2>/dev/null || break
      curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && return 0
    done
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    echo "# nginx $name: port $NGINX_PORT not to be had (attempt $attempt)" >&2
  done
  cat "$dir/error.log" >&2
  exit 1
}
wait_http() { # url
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  cat "$WORK"/nginx-*/error.log >&2 2>/dev/null || true
  exit 1
}

# run_wrk HOST_URL PATHS CONNECTIONS [taskset cores] -> sets RPS and P99 (ms)
run_wrk() {
  local url=$1 paths=$2 conns=$3 cores=${4:--} out
  local run=()
  [ "$cores" = - ] || run=(taskset -c "$cores")
  out=$(SPREAD_PATHS=$paths "${run[@]}" wrk -t"$WRK_THREADS" -c"$conns" -d"${DURATION}s" --latency \
    -s "$ROOT/bench/spread.lua" "$url")
  if echo "$out" | grep -q 'Non-2xx'; then
    echo "$out" >&2
    echo "answers other than 200 from $url" >&2
    exit 1
  fi
  RPS=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  P99=$(echo "$out" | awk '$1 == "99%" {
    v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000
    print v }')
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare_rounds SERVICE_URL NGINX_URL CONNECTIONS: medians of alternating rounds in
# S_RPS N_RPS RATIO S_P99 N_P99 P99_RATIO
compare_rounds() {
  local s_rps=() n_rps=() ratios=() s_p99=() n_p99=() p99_ratios=()
  for _ in $(seq 1 "$ROUNDS"); do
    run_wrk "$1" "$WORK/api.paths" "$3" "$WRK_CORES"
    s_rps+=("$RPS") s_p99+=("$P99")
    local a=$RPS b=$P99
    run_wrk "$2" "$WORK/static.paths" "$3" "$WRK_CORES"
    n_rps+=("$RPS") n_p99+=("$P99")
    ratios+=("$(echo "scale=4; $a / $RPS" | bc)")
    p99_ratios+=("$(echo "scale=4; $b / $P99" | bc)")
  done
  S_RPS=$(median "${s_rps[@]}") N_RPS=$(median "${n_rps[@]}") RATIO=$(median "${ratios[@]}")
  S_P99=$(median "${s_p99[@]}") N_P99=$(median "${n_p99[@]}") P99_RATIO=$(median "${p99_ratios[@]}")
}

# --- the answers nginx serves: fetched once from a service on the SQLite file
start_service dump - --answer-cache-mb 0
DUMP_PID=$SERVICE_PID
paste -d' ' "$WORK/api.paths" "$WORK/static.paths" |
  awk -v host="http://127.0.0.1:$SERVICE_PORT" -v root="$WORK/static" \
    '{ printf "url = \"%s%s\"\noutput = \"%s%s\"\n", host, $1, root, $2 }' >"$WORK/dump.curl"
curl -s --fail --create-dirs -K "$WORK/dump.curl"
stop_service "$DUMP_PID"
chmod -R a+rX "$WORK/static"
echo "# answers: $(du -sh "$WORK/static" | cut -f1) in $(find "$WORK/static" -type f | wc -l) files"
# The search answers must really differ (a hit list each), not be one empty answer.
[ "$(grep -l 'total="4"' "$WORK/static/answers/search/"*.xml | wc -l)" = "$ALBUMS" ] ||
  { echo "the seeded searches do not each find their four tracks" >&2; exit 1; }

NGINX_WORKERS=$SERVER_CORE_COUNT start_nginx static \
  "server { listen 127.0.0.1:@PORT@; root $WORK/static; keepalive_timeout 75s; }" "$SERVER_CORES"
STATIC_NGINX_PID=$NGINX_PID
STATIC_PORT=$NGINX_PORT
wait_http "http://127.0.0.1:$STATIC_PORT$(head -1 "$WORK/static.paths")"
echo "# $("$NGINX" -v 2>&1) on port $STATIC_PORT, $SERVER_CORE_COUNT workers; $(nproc) cores"
echo "# cores: nginx and the service $SERVER_CORES; wrk ($WRK_THREADS threads) $WRK_CORES;" \
  "PostgreSQL's server $DB_CORES"
PG_PID=$(head -1 "$QUAVIX_TEST_POSTGRESQL_DATA/postmaster.pid" 2>/dev/null || true)
# New server processes inherit the postmaster's cores.
[ -z "$PG_PID" ] || taskset -a -c -p "$DB_CORES" "$PG_PID" >/dev/null

STORES=${BENCH_STORES:-sqlite postgresql}
[ "$PARTS" != balancer ] || STORES=
for store in $STORES; do
  db_args=()
  [ "$store" = sqlite ] || db_args=(--database "$QUAVIX_TEST_POSTGRESQL/quavix_bench")
  for cache in on off; do
    if [ "$cache" = on ]; then cache_args=(--answer-cache-mb 64); kind=cached; goal=">= 0.8"
    else cache_args=(--answer-cache-mb 0); kind=uncached; goal=">= 0.3"; fi
    start_service "$store-$cache" "$SERVER_CORES" "${db_args[@]}" "${cache_args[@]}"
    url="http://127.0.0.1:$SERVICE_PORT"
    # Same bytes as nginx's copy: a sample across the spread, albums and searches both.
    for n in $(seq 1 97 "$(wc -l <"$WORK/api.paths")") "$(wc -l <"$WORK/api.paths")"; do
      cmp -s <(curl -s "$url$(sed -n "${n}p" "$WORK/api.paths")") \
        "$WORK/static$(sed -n "${n}p" "$WORK/static.paths")" ||
        { echo "$store answers differ from the copy nginx serves" >&2; exit 1; }
    done
    # Cache on: the whole spread once, so the rounds measure kept answers.
    [ "$cache" = off ] || run_wrk "$url" "$WORK/api.paths" 16 "$WRK_CORES"
    for conns in 16 256; do
      compare_rounds "$url" "http://127.0.0.1:$STATIC_PORT" "$conns"
      name="catalogue_${store}_${kind}_c${conns}"
      printf '%s_requests_per_second: %.0f (goal reference)\n' "$name" "$S_RPS"
      printf '%s_nginx_requests_per_second: %.0f (goal reference)\n' "$name" "$N_RPS"
      printf '%s_vs_nginx: %.2f (goal %s)\n' "$name" "$RATIO" "$goal"
      if [ "$conns" = 256 ]; then
        printf '%s_p99_ms: %.2f (goal reference; nginx %.2f)\n' "$name" "$S_P99" "$N_P99"
        printf '%s_p99_vs_nginx: %.2f (goal <= 3)\n' "$name" "$P99_RATIO"
      fi
    done
    stop_service "$SERVICE_PID"
  done
done
stop_service "$STATIC_NGINX_PID"

# --- growing past one machine: 4 instances on PostgreSQL behind nginx against 1. Each
# instance is held to its own cores, so the figure says what more instances add when
# each has a machine's share; PostgreSQL, nginx and wrk run on the cores left.
[ "$PARTS" != stores ] || exit 0
CORES=$(nproc)
if [ "$CORES" -lt 4 ]; then
  echo "# only $CORES cores: the four-instance figure needs at least 4"
  exit 0
fi
# One core per instance leaves the most for PostgreSQL, nginx and wrk, which otherwise
# become the limit before the instances do.
PER=${BENCH_CORES_PER_INSTANCE:-1}
cores_of() { echo "$(($1 * PER))-$(($1 * PER + PER - 1))"; }
REST="$((4 * PER))-$((CORES - 1))"
[ $((4 * PER)) -lt "$CORES" ] || REST="0-$((CORES - 1))"
lb_rate() { # instances -> RPS of the spread through the balancer, cache off
  local n=$1 upstream="" pids=() i
  for i in $(seq 0 $((n - 1))); do
    start_service "lb$n-$i" "$(cores_of "$i")" --database "$QUAVIX_TEST_POSTGRESQL/quavix_bench" \
      --answer-cache-mb 0
    upstream+="server 127.0.0.1:$SERVICE_PORT; "
    pids+=("$SERVICE_PID")
  done
  NGINX_WORKERS=4 start_nginx "lb$n" "upstream quavix { $upstream keepalive 256; }
  server { listen 127.0.0.1:@PORT@;
    location / { proxy_pass http://quavix; proxy_http_version 1.1; proxy_set_header Connection \"\";
                 proxy_set_header Host \$host; } }" "$REST"
  local lb=$NGINX_PID port=$NGINX_PORT
  wait_http "http://127.0.0.1:$port$(head -1 "$WORK/api.paths")"
  local rates=()
  for _ in $(seq 1 "$ROUNDS"); do
    run_wrk "http://127.0.0.1:$port" "$WORK/api.paths" 256 "$REST"
    rates+=("$RPS")
  done
  LB_RPS=$(median "${rates[@]}")
  stop_service "$lb"
  for i in "${pids[@]}"; do stop_service "$i"; done
}
echo "# balancer: each instance on $PER core(s) (instance 0: $(cores_of 0), 3: $(cores_of 3));" \
  "nginx, PostgreSQL's server and wrk on cores $REST of $CORES; cache off, 256 connections"
[ -z "$PG_PID" ] || taskset -a -c -p "$REST" "$PG_PID" >/dev/null
lb_rate 1
one=$LB_RPS
lb_rate 4
four=$LB_RPS
printf 'catalogue_postgresql_1_instance_requests_per_second: %.0f (goal reference)\n' "$one"
printf 'catalogue_postgresql_4_instances_requests_per_second: %.0f (goal reference)\n' "$four"
printf 'catalogue_postgresql_4_vs_1_instances: %.2f (goal >= 2.5)\n' "$(echo "scale=4; $four / $one" | bc)"
