#!/usr/bin/env bash
# The watcher's cost while it monitors, side by side with a bare Qt Widgets
# window with as many controls, and the start-up time of both windows.
#
#   bench/watcher/run.sh [BUILD_DIR] [SECONDS] [--job]     (defaults: build, 30)
#
# --job: 300 more processes run for both windows, and the watcher's settings
# turn on every check of the job beside the port ([Watch]: Program=1, two
# process names, Network=lo), so that one tick probes them all.
#
# Everything runs on a private Xvfb with no window manager, with a private
# system bus that holds a mock logind, and with a private XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR. The watcher monitors a pseudo-terminal that port_holder
# holds for the whole measurement, so the line stays "connected" and nothing
# is ever asked of logind. Needs the targets tovanel, port_holder and
# bench_watcher_window built in BUILD_DIR.
set -euo pipefail

build=$(realpath "${1:-build}")
seconds=${2:-30}
job=${3:-}
watcher=$build/watcher/tovanel
holder=$build/tests/helpers/port_holder
window=$build/bench/watcher/bench_watcher_window
for program in "$watcher" "$holder" "$window"; do
    [ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
done

. "$(dirname "$0")/session.sh"
bench_begin tovanel-bench
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/tovanel"
start_private_session
start_held_pty "$work/port"

printf '[Options]\r\nFile=%s --flock --pid-file %s %s\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\nIdleMinutes=6\r\nQuitTime=5\r\nComPort=%s\r\nVisible=0\r\n' \
    "$holder" "$work/holder.pid" "$work/port" "$work/port" >"$XDG_CONFIG_HOME/tovanel/Tovanel.Ini"
if [ "$job" = --job ]; then
    # TOVANEL_BENCH_WATCH, when set, is the section's keys instead, one a line.
    printf '[Watch]\r\n%s\r\n' "${TOVANEL_BENCH_WATCH:-Port=1
Program=1
Process=rsync,borg
Network=lo}" | sed 's/$/\r/; s/\r\r$/\r/' >>"$XDG_CONFIG_HOME/tovanel/Tovanel.Ini"
    for ((i = 0; i < 300; i++)); do
        sleep 100000 &
        pids+=($!)
    done
fi

# The process's voluntary and involuntary context switches, summed over its
# threads; the main thread's own wake-ups.
switches() { local t s=0; for t in /proc/"$1"/task/*/status; do s=$((s + $(awk '/ctxt_switches/ {n += $2} END {print n}' "$t"))); done; echo "$s"; }
main_switches() { awk '/ctxt_switches/ {n += $2} END {print n}' /proc/"$1"/task/"$1"/status; }
rss_kb() { awk '/VmRSS/ {print $2}' /proc/"$1"/status; }
threads() { ls /proc/"$1"/task | wc -l; }

(cd "$work" && exec "$watcher") &
watcher_pid=$!
pids+=($watcher_pid)
"$window" bare >/dev/null &
bare_pid=$!
pids+=($bare_pid)

# The holder takes the port on tick 4; monitoring begins on tick 6.
wait_for_file "$work/holder.pid" 30
sleep 3

declare -A cpu0 sw0 msw0
for pid in $watcher_pid $bare_pid; do
    cpu0[$pid]=$(cpu_ns $pid) sw0[$pid]=$(switches $pid) msw0[$pid]=$(main_switches $pid)
done
sleep "$seconds"
report() { # name pid
    local pid=$2 cpu sw msw
    cpu=$(( $(cpu_ns $pid) - ${cpu0[$pid]} ))
    sw=$(( $(switches $pid) - ${sw0[$pid]} ))
    msw=$(( $(main_switches $pid) - ${msw0[$pid]} ))
    awk -v n="$1" -v rss="$(rss_kb $pid)" -v cpu="$cpu" -v s="$seconds" -v sw="$sw" -v msw="$msw" -v th="$(threads $pid)" \
        'BEGIN { printf "| %s | %.1f MiB | %.1f ms (%.4f%% of a core) | %.2f | %.2f | %d |\n", n, rss / 1024, cpu / 1e6, cpu / 1e7 / s, msw / s, sw / s, th }'
}
echo
echo "Over $seconds s of monitoring (the watcher probes its port once a second):"
echo
echo "| process | resident memory | CPU time | context switches/s, main thread | context switches/s, all threads | threads |"
echo "|---|---|---|---|---|---|"
report "tovanel, monitoring" $watcher_pid
report "bare window, same controls" $bare_pid

# Wake-ups: each poll of the main thread's event loop that may sleep ends in
# one (polls for writing to the X server return at once and are not counted).
# strace slows a process down, so this comes after the CPU figures.
if command -v strace >/dev/null; then
    wake_seconds=20
    for pid in $watcher_pid $bare_pid; do
        timeout $wake_seconds strace -p $pid -e trace=poll,ppoll -o "$work/strace.$pid" 2>/dev/null &
    done
        sleep $((wake_seconds + 1))
    wakeups() { grep -v POLLOUT "$work/strace.$1" | grep -Ec ', (-1|[1-9][0-9]*)\) += ' || true; }
    echo
    echo "Main-thread wake-ups over $wake_seconds s (polls that could sleep): tovanel $(awk -v n="$(wakeups $watcher_pid)" -v s=$wake_seconds 'BEGIN {printf "%.2f/s", n / s}'), bare window $(awk -v n="$(wakeups $bare_pid)" -v s=$wake_seconds 'BEGIN {printf "%.2f/s", n / s}')"
fi

# Start-up to the first painted frame, median of several starts each. There
# is no window manager, so a window is painted as soon as it is mapped, even
# the watcher's minimised one; under a desktop that comes with tick 0.
startup_ms() { # mode
    local runs=() i t0 t1
    for ((i = 0; i < 9; i++)); do
        t0=$(date +%s%N)
        t1=$(cd "$work" && "$window" "$1" --exit-after-paint)
        runs+=($(( (t1 - t0) / 1000000 )))
    done
    printf '%s\n' "${runs[@]}" | sort -n | sed -n 5p
}
# Nothing to launch, no port to probe before the first frame.
printf '[Options]\r\nFile=\r\nIdleMinutes=30\r\nComPort=/nonexistent\r\nVisible=0\r\n' >"$XDG_CONFIG_HOME/tovanel/Tovanel.Ini"
echo
echo "| window | start-up to first painted frame (median of 9) |"
echo "|---|---|"
echo "| status window as the watcher starts it (minimised: with no window manager it is still painted at once) | $(startup_ms watcher) ms |"
echo "| status window shown at once | $(startup_ms watcher-now) ms |"
echo "| bare window, same controls | $(startup_ms bare) ms |"
