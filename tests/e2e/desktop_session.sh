#!/usr/bin/env bash
# Runs a command on a private X desktop as a user has one: its own virtual display (the
# caller runs this under xvfb-run), a window manager (openbox) and a notification area
# (trayer), all ended with the command. The command talks to the X server, not offscreen.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
  --SetDockType true --transparent false >/dev/null 2>&1 &
tray=$!
trap 'kill $tray $wm 2>/dev/null; wait $tray $wm 2>/dev/null' EXIT
# The tray takes the selection that Qt looks for before the program starts.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && \
    xdotool search --classname trayer >/dev/null 2>&1 && break
  sleep 0.1
done
export QT_QPA_PLATFORM=xcb
# Now and then the tray misses a click on its icon (one run in four seen here), and the
# tests after it that start from the tray fail with it. The program runs again, up to three times, and must pass in one whole run; every
# failed run stays in the log.
status=0
for attempt in 1 2 3; do
  "$@" && exit 0
  status=$?
  echo "desktop_session: run $attempt of the tests failed (status $status)" >&2
done
exit "$status"
