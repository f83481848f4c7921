#!/usr/bin/env bash
# Installs the build into a scratch root as a system installation would (prefix /usr) and
# checks it as a desktop would see it: the launcher, the desktop entry and the AppStream
# metadata by their validators, the icon sizes, and one start of the installed client under
# a virtual display that keeps its files in the user's XDG folders, not in the program folder.
# Usage: install_check.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr
app=$usr/lib/quavix

[ -L "$usr/bin/quavix" ] || fail "no launcher in bin/"
[ "$(readlink -f "$usr/bin/quavix")" = "$(readlink -f "$app/Quavix")" ] || fail "the launcher does not lead to the client"
for f in Quavix Update Install.ini lib/Download.so images/Player_BG.png; do
  [ -e "$app/$f" ] || fail "$f missing from the program folder"
done
grep -q '^PerUser=1' "$app/Install.ini" || fail "the installed Install.ini does not ask for per-user folders"

desktop=$usr/share/applications/cn.lyrano.Quavix.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/cn.lyrano.Quavix.metainfo.xml" || fail "appstreamcli validate"
for s in 16 22 24 32 48 64 128 256; do
  icon=$usr/share/icons/hicolor/${s}x${s}/apps/cn.lyrano.Quavix.png
  [ -s "$icon" ] || fail "no ${s}x${s} icon"
  # PNG: width and height are the big-endian words at bytes 16 and 20.
  size=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$size" = "${s}x${s}" ] || fail "the ${s}x${s} icon is $size"
done

# One start of the installed client with the program folder read-only.
chmod -R a-w "$app"
bash "$(dirname "$0")/start_once.sh" "$usr/bin/quavix" "$app" || { chmod -R u+w "$app"; exit 1; }
chmod -R u+w "$app"
echo "install check passed"
