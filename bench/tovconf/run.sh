#!/usr/bin/env bash
# Runs bench_tovconf on a private X server:
#   bench/tovconf/run.sh [build-dir] [runs]
set -euo pipefail
build="$(realpath "${1:-$(dirname "$0")/../../build}")"
runs="${2:-30}"
work="$(mktemp -d /tmp/tovconf-bench.XXXXXX)"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
mkdir -m 700 "$work/runtime"
DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: \
    QT_QPA_PLATFORM=xcb "$build/bench/tovconf/bench_tovconf" "$runs"
