#!/usr/bin/env bash
# data_message_shot.sh <build dir> <out.png>: pictures the message the client shows over its
# main window when data files could not be read (a cut default play list, a named pipe in
# the peer list's place). Runs its own X display (xvfb-run) with openbox.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(realpath -m "$2")
if [ -z "${QUAVIX_SHOT_INNER:-}" ]; then
  QUAVIX_SHOT_INNER=1 exec xvfb-run -a -s "-screen 0 1100x760x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'kill $client $wm 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/Data" "$work/home/config" "$work/home/data" "$work/home/run"
chmod 700 "$work/home/run"
cp "$build/Quavix/Quavix" "$work/"
cp -r "$build/Quavix/images" "$work/" 2>/dev/null || true
printf '[hosts]\ncatalogue=http://127.0.0.1:9\naccount=http://127.0.0.1:9\n' > "$work/Install.ini"
printf '#!/bin/sh\n' > "$work/Update" && chmod +x "$work/Update"
printf '[ActOnLine]\r\nFirstAct=0\r\n' > "$work/Data/Config.ini"
printf '<?xml version="1.0" encoding="utf-8"?>\n<TrackList>\n  <Track TrackID="1" TrackName="夜' > "$work/Data/DefaultPlayList.xml"
mkfifo "$work/Data/PeerList.xml"
openbox >/dev/null 2>&1 &
wm=$!
cd "$work"
XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/run \
  QT_QPA_PLATFORM=xcb ./Quavix > "$work/out.txt" 2>/dev/null &
client=$!
for _ in $(seq 100); do
  grep -q '^message: ' "$work/out.txt" && break
  sleep 0.1
done
grep '^message: ' "$work/out.txt"
# The box is drawn once it is mapped: wait until a window titled as the program exists.
for _ in $(seq 50); do
  xdotool search --name '鸣岚音乐盒' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 1
"$build/tests/e2e/screen_grab" "$out"
