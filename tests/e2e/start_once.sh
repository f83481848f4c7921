#!/usr/bin/env bash
# Starts an installed client once, as a user with a home of their own, and ends it with
# SIGTERM once it has written its settings and shown its window. The settings must be in
# the user's XDG folders, and nothing may have changed in the program folder. Run it under a display and a session bus
# (xvfb-run -a dbus-run-session -- ...).
# Usage: start_once.sh <launcher> <program folder>
set -euo pipefail
launcher=$1
app=$2
work=$(mktemp -d)
client=
cleanup() {
  if [ -n "$client" ]; then kill "$client" 2>/dev/null || true; wait "$client" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/client.log" ] && cat "$work/client.log" >&2; exit 1; }

touch "$work/started"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The client picks the display's own platform plugin, as on a desktop.
unset QT_QPA_PLATFORM
"$launcher" >"$work/client.log" 2>&1 &
client=$!
config=$XDG_CONFIG_HOME/Quavix/Config.ini
for _ in $(seq 1 300); do
  [ -s "$config" ] && grep -q '^localPeerId=' "$config" && break
  kill -0 "$client" 2>/dev/null || fail "the installed client ended on start"
  sleep 0.1
done
grep -q '^localPeerId=' "$config" 2>/dev/null || fail "no settings in $config"
# Its window on the display (the title a second start looks for).
if [ -n "${DISPLAY:-}" ] && command -v xwininfo >/dev/null; then
  for _ in $(seq 1 300); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Lyrano P2P DownLoad"' && break
    kill -0 "$client" 2>/dev/null || fail "the installed client ended on start"
    sleep 0.1
  done
  xwininfo -root -tree | grep -q '"Lyrano P2P DownLoad"' || fail "no client window on the display"
fi
kill -0 "$client" 2>/dev/null || fail "the installed client ended on start"
kill -TERM "$client"
status=0
wait "$client" || status=$?
client=
[ "$status" -eq 0 ] || fail "the client ended with status $status on SIGTERM"
changed=$(find "$app" -newer "$work/started")
[ -z "$changed" ] || fail "the client wrote into the program folder: $changed"
echo "the installed client started, kept its settings in $config and ended cleanly"
