#!/usr/bin/env bash
# Runs a command on a private X desktop as a user has one: its own virtual display (the
# caller runs this under xvfb-run), a window manager (openbox) and a notification area
# (trayer), all ended with the command. The command talks to the X server, not offscreen.
set -u
log=$(mktemp -d)
openbox --sm-disable >"$log/openbox.log" 2>&1 &
wm=$!
tray=
start_tray() {
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
    --SetDockType true --transparent false >>"$log/trayer.log" 2>&1 &
  tray=$!
}
start_tray
trap 'kill $tray $wm 2>/dev/null; wait $tray $wm 2>/dev/null; rm -rf "$log"' EXIT
# The window manager and the tray are up before the program starts (the tray takes the
# selection that Qt looks for). On a loaded machine that can take a while.
desktop_up() {
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window &&
      xdotool search --classname trayer >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "desktop_session: the window manager or the tray is not up after 30 s" >&2
  return 1
}
desktop_up
export QT_QPA_PLATFORM=xcb
# Now and then the tray misses a click on its icon (one run in four seen here), and the
# tests after it that start from the tray fail with it. The program runs again, up to three times, and must pass in one whole run; every
# failed run stays in the log.
status=0
for attempt in 1 2 3; do
  "$@" && exit 0
  status=$?
  echo "desktop_session: run $attempt of the tests failed (status $status)" >&2
  # What the desktop looked like, for the log: is the tray still there?
  kill -0 "$wm" 2>/dev/null || { echo "desktop_session: openbox has ended:" >&2; cat "$log/openbox.log" >&2; }
  if ! kill -0 "$tray" 2>/dev/null || ! xdotool search --classname trayer >/dev/null 2>&1; then
    echo "desktop_session: the tray is gone; starting it again. It said:" >&2
    cat "$log/trayer.log" >&2
    kill "$tray" 2>/dev/null
    start_tray
    desktop_up
  fi
done
exit "$status"
