#!/usr/bin/env bash
# Builds the Debian package from build/, checks it with lintian (no errors),
# its desktop entries with desktop-file-validate and its software-centre
# entries with appstreamcli (offline), and starts its programs briefly on the
# offscreen platform:
#   tools/package-check.sh
# In CI (CI set) as root the package is installed with apt and the installed
# programs are started. Anywhere else the machine is left as it was: the
# package is unpacked into a temporary folder and its programs run from there
# (they find Qt and the fonts on the system, as the installed ones do), and apt
# only simulates the install to show that its dependencies resolve.
set -euo pipefail
cd "$(dirname "$0")/.."

rm -f build/tovanel_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls -t build/tovanel_*.deb | head -n 1)
echo "-- built $deb"
dpkg-deb --field "$deb" Depends

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- lintian"
set +e
lintian --fail-on error "$deb" >"$work/lintian" 2>&1
lintian_rc=$?
set -e
grep -v '^running with root privileges' "$work/lintian" || true
[ "$lintian_rc" -eq 0 ] || { echo "lintian found errors in $deb (exit $lintian_rc)"; exit 1; }

# The package's own files, whatever is or is not installed on this machine.
unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
echo "-- desktop-file-validate"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
echo "-- appstreamcli validate --no-net"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml

# The changelog's newest entry names the package's version.
version=$(dpkg-deb --field "$deb" Version)
logged=$(zcat "$unpacked/usr/share/doc/tovanel/changelog.Debian.gz" | sed -n '1s/^tovanel (\([^)]*\)).*/\1/p')
[ "$logged" = "$version" ] || {
    echo "data/debian/changelog begins with version '$logged', the package is $version"
    exit 1
}

if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ]; then
    echo "-- installing $deb (CI, as root)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb" >/dev/null
    root=""
    where=installed
else
    echo "-- unpacked into a temporary folder (not installed); dependencies, as apt would resolve them:"
    # No "Inst" line when this very version is installed already: apt has
    # nothing to do, which is no fault.
    apt-get install -s --no-install-recommends "./$deb" | { grep '^Inst ' || echo "(nothing to install)"; }
    root="$unpacked"
    where=unpacked
    export PATH="$root/usr/bin:$PATH"
    export XDG_DATA_DIRS="$root/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
fi

for file in /usr/bin/tovanel /usr/bin/tovconf /usr/bin/tovanel-check /usr/bin/tovanel-wake \
            /usr/lib/systemd/system/tovanel-wake@.service /usr/share/man/man1/tovanel-wake.1.gz \
            /usr/share/doc/tovanel/examples/50-tovanel-poweroff.rules \
            /usr/share/applications/tovanel.desktop /usr/share/applications/tovconf.desktop \
            /usr/share/metainfo/org.tovanel.tovanel.metainfo.xml /usr/share/metainfo/org.tovanel.tovconf.metainfo.xml \
            /usr/share/icons/hicolor/32x32/apps/tovanel.png /usr/share/icons/hicolor/scalable/apps/tovanel.svg \
            /usr/share/man/man1/tovanel.1.gz /usr/share/man/man1/tovconf.1.gz /usr/share/man/man1/tovanel-check.1.gz \
            /usr/share/doc/tovanel/copyright; do
    [ -e "$root$file" ] || { echo "missing when $where: $file"; exit 1; }
done

# The files that name installed paths name the package's.
grep -qx 'ExecStop=/usr/bin/tovanel-wake --user %i arm' "$unpacked/usr/lib/systemd/system/tovanel-wake@.service" \
    || { echo "the packaged unit does not run /usr/bin/tovanel-wake"; exit 1; }
for entry in tovanel tovconf; do
    grep -qx "Exec=/usr/bin/$entry" "$unpacked/usr/share/applications/$entry.desktop" \
        || { echo "the packaged $entry.desktop does not start /usr/bin/$entry"; exit 1; }
done
wake_page=$(zcat "$unpacked/usr/share/man/man1/tovanel-wake.1.gz")
grep -q '^\.I \\%/usr/lib/systemd/system/tovanel\\-wake@\.service$' <<<"$wake_page" \
    || { echo "tovanel-wake(1) in the package does not name /usr/lib/systemd/system/tovanel-wake@.service"; exit 1; }

home="$work/home"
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
"$root/usr/bin/tovanel-check" >/dev/null
check_rc=$?
timeout 60 "$root/usr/bin/tovanel"
watcher_rc=$?
timeout 5 "$root/usr/bin/tovconf"
editor_rc=$?
# The wake-up, on a stand-in for the clock's alarm file.
echo 1700000000 > "$work/wakealarm"
"$root/usr/bin/tovanel-wake" --rtc "$work/wakealarm" arm
wake_rc=$?
set -e
[ "$wake_rc" -eq 0 ] || { echo "$where tovanel-wake arm exited $wake_rc"; exit 1; }
echo "-- $where tovanel-check exited $check_rc (1: would close), tovanel $watcher_rc (0: closed itself), tovconf $editor_rc (124: still running after 5 s)"
[ "$check_rc" -eq 1 ] && [ "$watcher_rc" -eq 0 ] && [ "$editor_rc" -eq 124 ]
