#!/usr/bin/env bash
# The client's start, memory and idle CPU, against a minimal Qt Widgets program showing one
# window, both under the same virtual X display in the same run.
#
#   bench/mainwin/start_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# A fresh program folder points at the reference catalogue service (demo catalogue). The
# client starts as a returning user (no first-start hot songs, nothing plays); the time runs
# from the process start until both its windows, the main window and the music box, are on
# the display (xwininfo polled every 10 ms), and the same for the minimal program's window.
# Start times are medians of ROUNDS alternating runs. Then resident memory with both windows
# shown, and the CPU time the client uses over 30 s of idling.
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
BUILD=$(cd "$BUILD" && pwd)
ROUNDS=${BENCH_ROUNDS:-5}
IDLE=${BENCH_IDLE_SECONDS:-30}
CATALOGUE="$BUILD/services/quavix-catalogue"
MINIMAL="$BUILD/bench/mainwin/minimal_qt_window"
for f in "$CATALOGUE" "$MINIMAL" "$BUILD/Quavix/Quavix"; do
  [ -x "$f" ] || { echo "no $f; build with -DQUAVIX_BUILD_BENCH=ON first" >&2; exit 1; }
done

if [ -z "${DISPLAY:-}" ] || [ "${BENCH_UNDER_XVFB:-}" != 1 ]; then
  export BENCH_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$BUILD"
fi
unset QT_QPA_PLATFORM

WORK=$(mktemp -d)
SERVICE=
CLIENT=
cleanup() {
  [ -n "$CLIENT" ] && kill "$CLIENT" 2>/dev/null && wait "$CLIENT" 2>/dev/null || true
  [ -n "$SERVICE" ] && kill "$SERVICE" 2>/dev/null && wait "$SERVICE" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The tests' small demo catalogue when the build has one, else a fresh one.
if [ -d "$BUILD/test-data/catalogue-demo" ]; then
  cp -r "$BUILD/test-data/catalogue-demo" "$WORK/catalogue"
else
  "$CATALOGUE" --data "$WORK/catalogue" --generate-only >/dev/null 2>&1
fi
"$CATALOGUE" --port 0 --data "$WORK/catalogue" >"$WORK/port" 2>"$WORK/catalogue.log" &
SERVICE=$!
for _ in $(seq 1 600); do grep -q '^port=' "$WORK/port" 2>/dev/null && break; sleep 0.1; done
PORT=$(grep -m1 '^port=' "$WORK/port" | cut -d= -f2)

cp -r "$BUILD/Quavix" "$WORK/Quavix"
rm -f "$WORK/Quavix/Update"  # the updater is not part of the client's start
mkdir -p "$WORK/Quavix/Data"
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

prepare_client() {
  rm -f "$WORK/Quavix/Data/"*.xml
  cat >"$WORK/Quavix/Data/Config.ini" <<INI
[webServices]
url=http://127.0.0.1:$PORT/LyranoApis/requestLyrano?method=
[BaseSet]
IsFirstRun=0
AutoPlaying=0
AutoLogin=0
INI
}

# Milliseconds from start until every title given is on the display; the process stays up.
now_ms() { date +%s%3N; }
wait_titles() {
  local pid=$1
  shift
  for _ in $(seq 1 3000); do
    local tree
    tree=$(xwininfo -root -tree 2>/dev/null || true)
    local all=1
    for t in "$@"; do grep -qF "\"$t" <<<"$tree" || { all=0; break; }; done
    [ $all = 1 ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

client_times=()
minimal_times=()
for round in $(seq 1 "$ROUNDS"); do
  prepare_client
  t0=$(now_ms)
  "$WORK/Quavix/Quavix" >"$WORK/client.log" 2>&1 &
  CLIENT=$!
  wait_titles "$CLIENT" "Lyrano P2P DownLoad" "LYRANO" || { echo "the client did not show both windows" >&2; cat "$WORK/client.log" >&2; exit 1; }
  client_times+=($(($(now_ms) - t0)))
  if [ "$round" = "$ROUNDS" ]; then
    sleep 3
    client_rss=$(rss_kb "$CLIENT")
    # Idle: both windows shown, nothing playing, nothing downloading.
    ticks=$(getconf CLK_TCK)
    read -r u0 s0 < <(awk '{print $14, $15}' "/proc/$CLIENT/stat")
    sleep "$IDLE"
    read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$CLIENT/stat")
    idle_pct=$(awk -v d=$((u1 + s1 - u0 - s0)) -v t="$ticks" -v s="$IDLE" 'BEGIN {printf "%.2f", 100 * d / t / s}')
  fi
  kill "$CLIENT"; wait "$CLIENT" 2>/dev/null || true; CLIENT=

  t0=$(now_ms)
  "$MINIMAL" >/dev/null 2>&1 &
  CLIENT=$!
  wait_titles "$CLIENT" "minimal Qt window" || { echo "the minimal program did not show its window" >&2; exit 1; }
  minimal_times+=($(($(now_ms) - t0)))
  if [ "$round" = "$ROUNDS" ]; then
    sleep 1
    minimal_rss=$(rss_kb "$CLIENT")
  fi
  kill "$CLIENT"; wait "$CLIENT" 2>/dev/null || true; CLIENT=
done

client_ms=$(printf '%s\n' "${client_times[@]}" | median)
minimal_ms=$(printf '%s\n' "${minimal_times[@]}" | median)
echo "client start until both windows shown: ${client_ms} ms (runs: ${client_times[*]})"
echo "minimal Qt Widgets window shown: ${minimal_ms} ms (runs: ${minimal_times[*]})"
awk -v c="$client_ms" -v m="$minimal_ms" 'BEGIN {printf "cold start ratio to a minimal Qt window: %.2f (goal <= 3)\n", c / m}'
awk -v c="$minimal_rss" 'BEGIN {printf "minimal Qt window resident memory: %.1f MB\n", c / 1024}'
awk -v c="$client_rss" 'BEGIN {printf "client resident memory after start: %.1f MB (goal <= 80 MB)\n", c / 1024}'
echo "client CPU over ${IDLE} s idle: ${idle_pct} % (goal < 1 %)"
