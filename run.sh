#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts a program:
#   ./run.sh            the settings editor, tovconf
#   ./run.sh watcher    the watcher, tovanel
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh

tovanel_install_missing
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(tovanel_jobs)" --target tovanel tovconf tovanel-check

case "${1:-settings}" in
    watcher) program=build/watcher/tovanel ;;
    settings|editor) program=build/settings/tovconf ;;
    *) echo "usage: $0 [watcher]" >&2; exit 2 ;;
esac
if [ "$program" = build/watcher/tovanel ]; then
    echo "Note: the watcher really powers this machine off once its port has been free long enough"
    echo "(build/check/tovanel-check tells what it would do now)."
fi
echo "Starting $program (settings file: ${XDG_CONFIG_HOME:-$HOME/.config}/tovanel/Tovanel.Ini)"
exec "$program"
