#!/usr/bin/env bash
# Builds the Debian package from build/, installs it with apt, and starts the
# installed programs briefly on the offscreen platform:
#   tools/package-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

(cd build && cpack -G DEB >/dev/null)
deb=$(ls -t build/tovanel_*.deb | head -n 1)
echo "-- built $deb"
dpkg-deb --field "$deb" Depends
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "./$deb" >/dev/null
for file in /usr/bin/tovanel /usr/bin/tovconf /usr/bin/tovanel-check \
            /usr/share/applications/tovanel.desktop /usr/share/applications/tovconf.desktop \
            /usr/share/icons/hicolor/32x32/apps/tovanel.png /usr/share/icons/hicolor/scalable/apps/tovanel.svg \
            /usr/share/man/man1/tovanel.1.gz /usr/share/man/man1/tovconf.1.gz /usr/share/man/man1/tovanel-check.1.gz; do
    [ -e "$file" ] || { echo "missing after install: $file"; exit 1; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen
export DBUS_SESSION_BUS_ADDRESS="disabled:" DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/tovanel-package-check"
mkdir -p "$XDG_CONFIG_HOME/tovanel" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A time window that begins six hours from now and lasts one: the watcher
# closes by itself on its second tick, whatever the time of day.
start=$(( ($(date +%-H) + 6) % 24 ))
end=$(( (start + 1) % 24 ))
printf '[Options]\r\nStartHour=%d\r\nEndHour=%d\r\nVisible=0\r\n' "$start" "$end" > "$XDG_CONFIG_HOME/tovanel/Tovanel.Ini"

set +e
/usr/bin/tovanel-check >/dev/null
check_rc=$?
timeout 60 /usr/bin/tovanel
watcher_rc=$?
timeout 5 /usr/bin/tovconf
editor_rc=$?
set -e
echo "-- installed tovanel-check exited $check_rc (1: would close), tovanel $watcher_rc (0: closed itself), tovconf $editor_rc (124: still running after 5 s)"
[ "$check_rc" -eq 1 ] && [ "$watcher_rc" -eq 0 ] && [ "$editor_rc" -eq 124 ]
