#!/usr/bin/env bash
# The client's start, memory and idle CPU, against a minimal Qt Widgets program showing one
# window and against the Audacious music player (Debian's package), all under the same
# virtual X display in the same run.
#
#   bench/mainwin/start_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# A fresh program folder points at the reference catalogue service (small demo catalogue).
# The client starts as a returning user (no first-start hot songs, nothing plays); the time
# runs from the process start until both its windows, the main window and the music box, are
# on the display (xwininfo polled every 10 ms), and the same for the minimal program's window
# and Audacious's main window (Audacious with a home of its own, started once before the
# rounds so that it, too, starts as a returning user).
# Start times are medians of ROUNDS alternating runs. Then resident memory with both windows
# shown, and the CPU time the client uses over 30 s of idling.
#
# Every wait has a time limit: a program that does not come up or does not end fails the
# benchmark with what it wrote, instead of hanging it.
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
BUILD=$(cd "$BUILD" && pwd)
ROUNDS=${BENCH_ROUNDS:-5}
IDLE=${BENCH_IDLE_SECONDS:-30}
# Seconds a window may take to show, a program to end, the demo catalogue to generate.
SHOW_LIMIT=${BENCH_SHOW_LIMIT:-30}
END_LIMIT=10
GENERATE_LIMIT=600
CATALOGUE="$BUILD/services/quavix-catalogue"
MINIMAL="$BUILD/bench/mainwin/minimal_qt_window"
for f in "$CATALOGUE" "$MINIMAL" "$BUILD/Quavix/Quavix"; do
  [ -x "$f" ] || { echo "no $f; build with -DQUAVIX_BUILD_BENCH=ON first" >&2; exit 1; }
done

# The demo catalogue is made once per build folder (about a minute) and copied for each run.
DEMO_DATA="$BUILD/bench-data/catalogue-demo"
if [ ! -f "$DEMO_DATA/catalogue.db" ]; then
  rm -rf "$DEMO_DATA.new"
  mkdir -p "$(dirname "$DEMO_DATA")"
  echo "generating the small demo catalogue (once per build folder)..."
  timeout "$GENERATE_LIMIT" "$CATALOGUE" --data "$DEMO_DATA.new" --demo-size small --generate-only >/dev/null 2>&1 ||
    { echo "the demo catalogue was not generated within $GENERATE_LIMIT s" >&2; exit 1; }
  rm -rf "$DEMO_DATA"
  mv "$DEMO_DATA.new" "$DEMO_DATA"
fi

if [ -z "${DISPLAY:-}" ] || [ "${BENCH_UNDER_XVFB:-}" != 1 ]; then
  export BENCH_UNDER_XVFB=1
  # The whole run under the display: rounds, the idle time and a margin.
  LIMIT=$((ROUNDS * (2 * SHOW_LIMIT + 2 * END_LIMIT + 5) + IDLE + 60))
  exec timeout -k 10 "$LIMIT" xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$BUILD"
fi
unset QT_QPA_PLATFORM

WORK=$(mktemp -d)
SERVICE=
CLIENT=
# Ends a process: SIGTERM, then SIGKILL when it is still there after END_LIMIT seconds.
stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 $((END_LIMIT * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "process $pid did not end on SIGTERM within $END_LIMIT s" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -z "$CLIENT" ] || stop "$CLIENT"
  [ -z "$SERVICE" ] || stop "$SERVICE"
  rm -rf "$WORK"
}
trap cleanup EXIT

cp -r "$DEMO_DATA" "$WORK/catalogue"
"$CATALOGUE" --port 0 --data "$WORK/catalogue" >"$WORK/port" 2>"$WORK/catalogue.log" &
SERVICE=$!
for _ in $(seq 1 300); do
  grep -q '^port=' "$WORK/port" 2>/dev/null && break
  kill -0 "$SERVICE" 2>/dev/null || break
  sleep 0.1
done
grep -q '^port=' "$WORK/port" || { echo "the catalogue service did not start" >&2; cat "$WORK/catalogue.log" >&2; exit 1; }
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
  local deadline=$(($(now_ms) + SHOW_LIMIT * 1000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    local tree all=1
    tree=$(xwininfo -root -tree 2>/dev/null || true)
    for t in "$@"; do grep -qF "\"$t" <<<"$tree" || { all=0; break; }; done
    [ $all = 1 ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

AUDACIOUS=$(command -v audacious || true)
AUD_HOME=$WORK/audacious-home
start_audacious() {
  mkdir -p "$AUD_HOME"
  HOME=$AUD_HOME XDG_CONFIG_HOME=$AUD_HOME/.config "$AUDACIOUS" >/dev/null 2>&1 &
  CLIENT=$!
}
if [ -n "$AUDACIOUS" ]; then
  start_audacious
  wait_titles "$CLIENT" "Audacious" || { echo "Audacious did not show its window" >&2; exit 1; }
  sleep 1
  stop "$CLIENT"
  CLIENT=
fi

client_times=()
minimal_times=()
audacious_times=()
for round in $(seq 1 "$ROUNDS"); do
  prepare_client
  t0=$(now_ms)
  "$WORK/Quavix/Quavix" >"$WORK/client.log" 2>&1 &
  CLIENT=$!
  if ! wait_titles "$CLIENT" "Lyrano P2P DownLoad" "LYRANO"; then
    echo "the client did not show both windows within $SHOW_LIMIT s" >&2
    xwininfo -root -tree 2>/dev/null | grep -F '"' >&2 || true
    cat "$WORK/client.log" >&2
    exit 1
  fi
  client_times+=($(($(now_ms) - t0)))
  if [ "$round" = "$ROUNDS" ]; then
    sleep 3
    client_rss=$(rss_kb "$CLIENT")
    # Idle: both windows shown, nothing playing, nothing downloading.
    ticks=$(getconf CLK_TCK)
    c0=$(cpu_ticks "$CLIENT")
    sleep "$IDLE"
    c1=$(cpu_ticks "$CLIENT")
    idle_pct=$(awk -v d=$((c1 - c0)) -v t="$ticks" -v s="$IDLE" 'BEGIN {printf "%.2f", 100 * d / t / s}')
  fi
  stop "$CLIENT"
  CLIENT=

  t0=$(now_ms)
  "$MINIMAL" >/dev/null 2>&1 &
  CLIENT=$!
  wait_titles "$CLIENT" "minimal Qt window" || { echo "the minimal program did not show its window" >&2; exit 1; }
  minimal_times+=($(($(now_ms) - t0)))
  if [ "$round" = "$ROUNDS" ]; then
    sleep 1
    minimal_rss=$(rss_kb "$CLIENT")
  fi
  stop "$CLIENT"
  CLIENT=

  if [ -n "$AUDACIOUS" ]; then
    t0=$(now_ms)
    start_audacious
    wait_titles "$CLIENT" "Audacious" || { echo "Audacious did not show its window" >&2; exit 1; }
    audacious_times+=($(($(now_ms) - t0)))
    stop "$CLIENT"
    CLIENT=
  fi
done

client_ms=$(printf '%s\n' "${client_times[@]}" | median)
minimal_ms=$(printf '%s\n' "${minimal_times[@]}" | median)
echo "client start runs (ms): ${client_times[*]}; minimal Qt window runs (ms): ${minimal_times[*]}"
if [ -n "$AUDACIOUS" ]; then
  audacious_ms=$(printf '%s\n' "${audacious_times[@]}" | median)
  echo "Audacious start runs (ms): ${audacious_times[*]}"
  echo "client_start_ms: $client_ms [yardstick audacious $audacious_ms] (goal <= 1)"
else
  echo "client_start_ms: failed (no audacious: apt-get install audacious)"
fi
awk -v c="$client_ms" -v m="$minimal_ms" 'BEGIN {printf "client cold start until both windows shown, ratio to a minimal Qt Widgets window: %.2f (%d ms vs %d ms) (goal <= 3)\n", c / m, c, m}'
awk -v c="$client_rss" -v m="$minimal_rss" 'BEGIN {printf "client resident memory with both windows shown: %.1f MB (minimal Qt window: %.1f MB) (goal <= 80 MB)\n", c / 1024, m / 1024}'
echo "client CPU over ${IDLE} s idle, both windows shown, nothing playing: ${idle_pct} % of one core (goal < 1 %)"
