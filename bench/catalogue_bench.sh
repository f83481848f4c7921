#!/usr/bin/env bash
# Catalogue service throughput beside the same server's static file rate.
#
#   bench/catalogue_bench.sh [BUILD_DIR]      (default: build)
#
# Generates the full demo catalogue into a fresh folder (timed), seeds 1,000 tracks
# that match one keyword, starts quavix-catalogue and drives it with wrk: each method
# against a static file of exactly the size of its answer, served by the same server.
# Each figure ends in "<name>: <value> (goal <goal>)". Needs wrk (apt-get install wrk).
# CATALOGUE_ARGS adds server options, e.g. "--answer-cache-mb 0" to time answers built
# afresh for every request.
set -euo pipefail

BUILD=${1:-build}
EXE="$BUILD/services/quavix-catalogue"
DURATION=${BENCH_SECONDS:-5}
CONNECTIONS=${BENCH_CONNECTIONS:-16}
[ -x "$EXE" ] || { echo "no $EXE; build the quavix-catalogue target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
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
HOST="http://127.0.0.1:$PORT"
API="$HOST/LyranoApis/requestLyrano?method="

rate() { # url -> requests per second
  wrk -t2 -c"$CONNECTIONS" -d"${DURATION}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}

# name, method: the method's rate beside a static file of the same size.
compare() {
  local name=$1 url="$API$2"
  local size
  size=$(curl -s "$url" | wc -c)
  mkdir -p "$DATA/files/bench"
  head -c "$size" /dev/urandom >"$DATA/files/bench/$name.bin"
  local static_url="$HOST/files/bench/$name.bin"
  [ "$(curl -s "$static_url" | wc -c)" = "$size" ] || { echo "static file size differs" >&2; exit 1; }
  local api_rate static_rate ratio
  api_rate=$(rate "$url")
  static_rate=$(rate "$static_url")
  ratio=$(echo "scale=2; $api_rate / $static_rate" | bc)
  echo "# $name: answer of $size bytes"
  printf 'catalogue_%s_requests_per_second: %.0f (goal >= half the static rate)\n' "$name" "$api_rate"
  printf 'catalogue_%s_static_same_size_requests_per_second: %.0f (goal reference)\n' "$name" "$static_rate"
  printf 'catalogue_%s_vs_static: %s (goal >= 0.5)\n' "$name" "$ratio"
}

total=$(curl -s "${API}Lyrano.Search.SearchTrack&keyword=$KEYWORD_ENC&per_page=1&page=1" |
        sed -n 's/.*total="\([0-9]*\)".*/\1/p')
echo "# search keyword hits: $total"
compare GetByAlbumID "Lyrano.Track.GetByAlbumID&albumID=20001"
# The client asks for pages of 51 (50 rows and the paging element).
compare SearchTrack_1000_hits_page "Lyrano.Search.SearchTrack&keyword=$KEYWORD_ENC&per_page=51&page=1"
compare SearchTrack_1000_hits_all "Lyrano.Search.SearchTrack&keyword=$KEYWORD_ENC&per_page=1000&page=1"
