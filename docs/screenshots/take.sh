#!/usr/bin/env bash
# Takes the screenshots of tovconf's windows on a private X server:
#   docs/screenshots/take.sh [path/to/tovconf]
# Needs Xvfb, xdotool, ImageMagick's import and a Japanese font (IPAGothic).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tovconf="$(realpath "${1:-$here/../../build/settings/tovconf}")"
work="$(mktemp -d /tmp/tovconf-shots.XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/config/tovanel" "$work/runtime"
chmod 700 "$work/runtime"
printf '[Options]\r\nFile=/usr/bin/minicom -S /etc/dial.run\r\nStartHour=4\r\nStartMinute=30\r\nEndHour=6\r\nEndMinute=0\r\nIdleMinutes=60\r\nQuitTime=10\r\nComPort=COM2\r\nVisible=1\r\n[Week]\r\nSaturday=0\r\nSunday=0\r\n' \
    >"$work/config/tovanel/Tovanel.Ini"

(cd /usr/bin && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$tovconf") &
app_pid=$!

wait_window() {
    for _ in $(seq 300); do
        id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1)" && [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window $1" >&2
    exit 1
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

dialog="$(wait_window '設定 - Tovanel')"
sleep 0.3
import -window "$dialog" "$here/tovconf-dialog.png"

click "$dialog" 476 60            # 参照
chooser="$(wait_window 'ファイルの選択')"
sleep 0.3
import -window "$chooser" "$here/tovconf-chooser.png"
click "$chooser" 252 316          # Cancel

click "$dialog" 440 408           # About
about="$(wait_window 'バージョン情報')"
sleep 0.3
import -window "$about" "$here/tovconf-about.png"
click "$about" 212 264            # OK

click "$dialog" 312 408           # Cancel: leaves the file alone
wait "$app_pid" || true
app_pid=""
echo "screenshots in $here"
