#!/usr/bin/env bash
# The watcher's CPU on a machine that makes processes, side by side with a
# bare Qt Widgets window with as many controls:
#
#   bench/watcher/process_cost.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build, 60, 3)
#
# Each round runs, at the same time and under the same load, the bare window,
# the watcher watching its port alone (no [Watch] section), and the watcher
# with every check on ([Watch]: Port=1, Program=1, Process=rsync,borg,
# Network=lo), while bench_process_churn starts and ends CHURN_MIN to
# CHURN_MAX processes a second (50 and 100 unless set), each living up to
# CHURN_LONGEST_MS (500). With BEFORE=/path/to/an/older/tovanel, that binary
# runs both ways beside them in the same round. With COPIES=N (1 unless set)
# each of them runs N times at once, and its figure is the sum: two processes
# of the same binary differ by up to a tenth from round to round. Reported:
# each one's CPU time over SECONDS of monitoring, and each watcher's against
# the bare window's of the same round.
#
# Everything runs on a private Xvfb with no window manager, with a private
# system bus that holds a mock logind, and a private XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR for each watcher. Each watcher monitors a pseudo-terminal of
# its own that its launched program (port_holder) holds for the whole
# measurement, so the line stays "connected" and nothing is ever asked of
# logind. Needs the targets tovanel, port_holder, bench_watcher_window and
# bench_process_churn built in BUILD_DIR.
set -euo pipefail

build=$(realpath "${1:-build}")
seconds=${2:-60}
rounds=${3:-3}
watcher=$build/watcher/tovanel
holder=$build/tests/helpers/port_holder
window=$build/bench/watcher/bench_watcher_window
churn=$build/bench/watcher/bench_process_churn
before=${BEFORE:-}
for program in "$watcher" "$holder" "$window" "$churn" ${before:+"$before"}; do
    [ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
done

. "$(dirname "$0")/session.sh"
bench_begin tovanel-process-cost

start_private_session

# start_watcher NAME BINARY WATCH: a watcher with a home, a port and a holder
# of its own; WATCH is its [Watch] section's keys, one a line, or empty for
# none. Sets started_pid.
start_watcher() {
    local home=$work/$1
    mkdir -p "$home/config/tovanel"
    mkdir -m 700 "$home/runtime"
    start_held_pty "$home/port"
    printf '[Options]\r\nFile=%s --flock --pid-file %s %s\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\nIdleMinutes=6\r\nQuitTime=5\r\nComPort=%s\r\nVisible=0\r\n' \
        "$holder" "$home/holder.pid" "$home/port" "$home/port" >"$home/config/tovanel/Tovanel.Ini"
    if [ -n "$3" ]; then
        printf '[Watch]\r\n' >>"$home/config/tovanel/Tovanel.Ini"
        printf '%s\n' "$3" | sed 's/$/\r/' >>"$home/config/tovanel/Tovanel.Ini"
    fi
    (cd "$home" && XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime exec "$2") &
    started_pid=$!
    pids+=($started_pid)
}

every='Port=1
Program=1
Process=rsync,borg
Network=lo'

"$churn" "${CHURN_MIN:-50}" "${CHURN_MAX:-100}" "${CHURN_LONGEST_MS:-500}" >"$work/churn.out" &
pids+=($!)
wait_for_file "$work/churn.out" 10

names=("bare window, same controls" "tovanel, port alone" "tovanel, every check")
binaries=(- "$watcher" "$watcher")
watches=("" "" "$every")
if [ -n "$before" ]; then
    names+=("tovanel before, port alone" "tovanel before, every check")
    binaries+=("$before" "$before")
    watches+=("" "$every")
fi

copies=${COPIES:-1}
declare -A ratios
for ((round = 1; round <= rounds; round++)); do
    running=()   # every process of the round
    of=()        # the pids of each of the names, space-separated
    for ((k = 0; k < ${#names[@]}; k++)); do
        of[k]=
        for ((c = 1; c <= copies; c++)); do
            if [ "${binaries[k]}" = - ]; then
                XDG_CONFIG_HOME=$work/bare XDG_RUNTIME_DIR=$work/bare "$window" bare >/dev/null &
                started_pid=$!
                pids+=($started_pid)
            else
                start_watcher "r$round-w$k-c$c" "${binaries[k]}" "${watches[k]}"
            fi
            running+=($started_pid)
            of[k]+=" $started_pid"
        done
    done
    # Each holder takes its port on tick 4; monitoring begins on tick 6.
    for ((k = 0; k < ${#names[@]}; k++)); do
        [ "${binaries[k]}" = - ] && continue
        for ((c = 1; c <= copies; c++)); do wait_for_file "$work/r$round-w$k-c$c/holder.pid" 30; done
    done
    sleep 3
    declare -A cpu0
    for pid in "${running[@]}"; do cpu0[$pid]=$(cpu_ns "$pid"); done
    sleep "$seconds"
    declare -A spent
    for ((k = 0; k < ${#names[@]}; k++)); do
        spent[$k]=0
        for pid in ${of[k]}; do spent[$k]=$(( ${spent[$k]} + $(cpu_ns "$pid") - ${cpu0[$pid]} )); done
    done
    bare=${spent[0]}
    echo
    echo "Round $round of $rounds, $seconds s of monitoring, $copies of each, load average $(cut -d' ' -f1 /proc/loadavg):"
    echo
    echo "| process | CPU time | against the bare window |"
    echo "|---|---|---|"
    for ((k = 0; k < ${#names[@]}; k++)); do
        ratio=$(awk -v a="${spent[$k]}" -v b="$bare" 'BEGIN { printf "%.2f", a / b }')
        ratios[$k]="${ratios[$k]:-} $ratio"
        awk -v n="${names[k]}" -v cpu="${spent[$k]}" -v r="$ratio" \
            'BEGIN { printf "| %s | %.1f ms | %s× |\n", n, cpu / 1e6, r }'
    done
    # This round's processes go before the next one starts.
    for pid in "${running[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    for f in "$work"/r$round-*/holder.pid; do
        [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    done
done

echo
echo "Against the bare window, every round, and the median:"
echo
echo "| process | rounds | median |"
echo "|---|---|---|"
for ((k = 1; k < ${#names[@]}; k++)); do
    median=$(printf '%s\n' ${ratios[$k]} | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    echo "| ${names[k]} | ${ratios[$k]# } | ${median}× |"
done
