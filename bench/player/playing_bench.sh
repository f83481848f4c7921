#!/usr/bin/env bash
# The client while it plays, beside the `mpv` program and Audacious playing the same demo
# tracks into the same sound server, all in one run.
#
#   bench/player/playing_bench.sh [BUILD_DIR]      (default: $BUILD_DIR, else build)
#
# A private PulseAudio server with a null sink stands in for the desktop's. The client
# starts as a new user against the reference catalogue service (small demo catalogue), so it
# fills its default list with the new hot tracks and plays them; once its stream is on the
# server, the yardsticks start on the same tracks over the same HTTP service: `mpv
# --no-video` and `audacious --headless`. After PLAY seconds (60 unless told) of playing:
# the resident memory of the client against mpv's, and the CPU time each of the client and
# Audacious used over that time. BENCH_SMAPS_DIR=folder keeps the client's and mpv's
# mappings and thread names there (and each of the client's threads' CPU ticks before and
# after); BENCH_PERF_DATA=file records a perf profile of the client while it plays.
#
# Every wait has a time limit, and whatever the script starts ends with it.
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
BUILD=$(cd "$BUILD" && pwd)
PLAY=${BENCH_PLAY_SECONDS:-60}
CATALOGUE="$BUILD/services/quavix-catalogue"
for f in "$CATALOGUE" "$BUILD/Quavix/Quavix"; do
  [ -x "$f" ] || { echo "no $f; build first" >&2; exit 1; }
done
for tool in pulseaudio pactl mpv audacious xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "no $tool; run scripts/setup" >&2; exit 1; }
done

DEMO_DATA="$BUILD/bench-data/catalogue-demo"
if [ ! -f "$DEMO_DATA/catalogue.db" ]; then
  rm -rf "$DEMO_DATA.new"
  mkdir -p "$(dirname "$DEMO_DATA")"
  echo "generating the small demo catalogue (once per build folder)..."
  timeout 600 "$CATALOGUE" --data "$DEMO_DATA.new" --demo-size small --generate-only >/dev/null 2>&1 ||
    { echo "the demo catalogue was not generated" >&2; exit 1; }
  rm -rf "$DEMO_DATA"
  mv "$DEMO_DATA.new" "$DEMO_DATA"
fi

if [ -z "${DISPLAY:-}" ] || [ "${BENCH_UNDER_XVFB:-}" != 1 ]; then
  export BENCH_UNDER_XVFB=1
  exec timeout -k 10 $((PLAY + 180)) xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$BUILD"
fi
unset QT_QPA_PLATFORM

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
# Polls a command (up to $1 seconds) until it succeeds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The sound server.
mkdir -p "$WORK/pulse/run" "$WORK/pulse/home" && chmod 700 "$WORK/pulse/run"
cat >"$WORK/pulse/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse/run/native
load-module module-null-sink sink_name=bench rate=44100 channels=2
set-default-sink bench
PA
HOME=$WORK/pulse/home XDG_RUNTIME_DIR=$WORK/pulse/run PULSE_RUNTIME_PATH=$WORK/pulse/run \
  pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit \
  --disallow-module-loading=no --use-pid-file=no -F "$WORK/pulse/server.pa" >"$WORK/pulse.log" 2>&1 &
PIDS+=($!)
export PULSE_SERVER=unix:$WORK/pulse/run/native
wait_for 15 pactl info >/dev/null 2>&1 || { echo "pulseaudio did not start" >&2; cat "$WORK/pulse.log" >&2; exit 1; }

# The catalogue service.
cp -r "$DEMO_DATA" "$WORK/catalogue"
"$CATALOGUE" --port 0 --data "$WORK/catalogue" >"$WORK/port" 2>"$WORK/catalogue.log" &
PIDS+=($!)
wait_for 30 grep -q '^port=' "$WORK/port" || { echo "the catalogue service did not start" >&2; exit 1; }
PORT=$(grep -m1 '^port=' "$WORK/port" | cut -d= -f2)

# The client, as a new user: it plays the new hot tracks by itself.
cp -r "$BUILD/Quavix" "$WORK/Quavix"
rm -f "$WORK/Quavix/Update"
mkdir -p "$WORK/Quavix/Data" "$WORK/home" "$WORK/run" && chmod 700 "$WORK/run"
cat >"$WORK/Quavix/Data/Config.ini" <<INI
[webServices]
url=http://127.0.0.1:$PORT/LyranoApis/requestLyrano?method=
INI
HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run "$WORK/Quavix/Quavix" >"$WORK/client.log" 2>&1 &
CLIENT=$!
PIDS+=($CLIENT)
client_stream() { pactl list sink-inputs 2>/dev/null | grep -q "application.process.id = \"$CLIENT\""; }
wait_for 60 client_stream || { echo "the client opened no stream on the sound server" >&2; cat "$WORK/client.log" >&2; exit 1; }

# The same tracks for the yardsticks: the new hot tracks the client plays, by their files.
curl -sf "http://127.0.0.1:$PORT/LyranoApis/requestLyrano?method=Lyrano.Track.GetNewHotTrack" >"$WORK/hot.xml" || true
grep -o '[0-9]\{6\}' "$WORK/hot.xml" | awk '!seen[$0]++' | while read -r id; do
  [ -f "$WORK/catalogue/files/audio/$id.mp3" ] && echo "http://127.0.0.1:$PORT/files/audio/$id.mp3"
done >"$WORK/tracks.m3u"
[ -s "$WORK/tracks.m3u" ] || ls "$WORK/catalogue/files/audio/"*.mp3 | head -10 |
  sed "s|.*/|http://127.0.0.1:$PORT/files/audio/|" >"$WORK/tracks.m3u"
mpv --no-config --no-video --really-quiet --loop-playlist=inf --playlist="$WORK/tracks.m3u" >/dev/null 2>&1 &
MPV=$!
PIDS+=($MPV)
mkdir -p "$WORK/audacious-home"
HOME=$WORK/audacious-home XDG_CONFIG_HOME=$WORK/audacious-home/.config \
  audacious --headless $(cat "$WORK/tracks.m3u") >"$WORK/audacious.log" 2>&1 &
AUDACIOUS=$!
PIDS+=($AUDACIOUS)
wait_for 30 bash -c "pactl list sink-inputs | grep -q 'application.process.id = \"$MPV\"'" ||
  { echo "mpv opened no stream" >&2; exit 1; }
wait_for 30 bash -c "pactl list sink-inputs | grep -q 'application.process.id = \"$AUDACIOUS\"'" ||
  { echo "Audacious opened no stream" >&2; cat "$WORK/audacious.log" >&2; exit 1; }

# Each thread's CPU ticks: thread id, ticks, name.
thread_ticks() { for t in /proc/$1/task/*; do echo "${t##*/} $(awk '{print $14 + $15}' "$t/stat" 2>/dev/null) $(cat "$t/comm" 2>/dev/null)"; done; }
client0=$(cpu_ticks "$CLIENT")
audacious0=$(cpu_ticks "$AUDACIOUS")
mpv0=$(cpu_ticks "$MPV")
[ -z "${BENCH_SMAPS_DIR:-}" ] || { mkdir -p "$BENCH_SMAPS_DIR"; thread_ticks "$CLIENT" >"$BENCH_SMAPS_DIR/client.ticks0"; }
if [ -n "${BENCH_PERF_DATA:-}" ]; then
  # A profile of the client over the same time (it costs CPU itself: not for the figures).
  perf record ${BENCH_PERF_OPTIONS:--g} -o "$BENCH_PERF_DATA" -p "$CLIENT" -- sleep "$PLAY" >/dev/null 2>&1 || true
else
  sleep "$PLAY"
fi
client1=$(cpu_ticks "$CLIENT")
audacious1=$(cpu_ticks "$AUDACIOUS")
mpv1=$(cpu_ticks "$MPV")
[ -z "${BENCH_SMAPS_DIR:-}" ] || thread_ticks "$CLIENT" >"$BENCH_SMAPS_DIR/client.ticks1"
for p in "$CLIENT" "$MPV" "$AUDACIOUS"; do
  kill -0 "$p" 2>/dev/null || { echo "process $p ended while playing" >&2; cat "$WORK/client.log" >&2; exit 1; }
done
client_stream || { echo "the client stopped playing" >&2; exit 1; }
client_rss=$(rss_kb "$CLIENT")
mpv_rss=$(rss_kb "$MPV")
audacious_rss=$(rss_kb "$AUDACIOUS")
ticks=$(getconf CLK_TCK)
# For finding where memory goes: each program's mappings, and the client's threads.
if [ -n "${BENCH_SMAPS_DIR:-}" ]; then
  mkdir -p "$BENCH_SMAPS_DIR"
  cat "/proc/$CLIENT/smaps" >"$BENCH_SMAPS_DIR/client.smaps"
  cat "/proc/$MPV/smaps" >"$BENCH_SMAPS_DIR/mpv.smaps"
  for t in /proc/$MPV/task/*; do cat "$t/comm"; done | sort | uniq -c >"$BENCH_SMAPS_DIR/mpv.threads"
fi

awk -v c="$client_rss" -v m="$mpv_rss" -v s="$PLAY" 'BEGIN {
  printf "playing_rss_mb: %.2f (%.1f MB after %d s of playing, the mpv program %.1f MB) (goal <= 1.3)\n", c / m, c / 1024, s, m / 1024 }'
awk -v c=$((client1 - client0)) -v a=$((audacious1 - audacious0)) -v m=$((mpv1 - mpv0)) -v t="$ticks" -v s="$PLAY" -v ar="$audacious_rss" 'BEGIN {
  cp = 100 * c / t / s; ap = 100 * a / t / s; mp = 100 * m / t / s
  printf "playing_cpu_percent: %.2f (client %.2f %% of one core over %d s, Audacious %.2f %% and %.1f MB, the mpv program %.2f %%) (goal <= 1.5)\n", (ap > 0 ? cp / ap : 0), cp, s, ap, ar / 1024, mp }'
