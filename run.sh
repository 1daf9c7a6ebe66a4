#!/usr/bin/env bash
# Installs what is missing, builds every program into build/ and starts one:
#   ./run.sh            the settings editor, tovconf
#   ./run.sh watcher    the watcher, tovanel
# TOVANEL_JOBS sets the number of build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh

usage="usage: $0 [settings|watcher]"
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
case "${1:-settings}" in
    watcher) program=build/watcher/tovanel ;;
    settings|editor) program=build/settings/tovconf ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
jobs=$(tovanel_jobs) || exit 2

tovanel_install_missing
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$jobs" --target tovanel tovconf tovanel-check tovanel-wake

if [ "$program" = build/watcher/tovanel ]; then
    echo "Note: the watcher really powers this machine off once its port has been free long enough"
    echo "(build/check/tovanel-check tells what it would do now)."
fi
echo "Starting $program (settings file: ${XDG_CONFIG_HOME:-$HOME/.config}/tovanel/Tovanel.Ini)"
exec "$program"
