# Sourced by the watcher's benchmarks (run.sh, process_cost.sh): a work
# folder whose processes end with the script, and the private session the
# watchers run in.
#
#   bench_begin PREFIX      sets work (a new folder) and pids (what ends with the script)
#   wait_for_file PATH SECONDS [TEST]
#   start_private_session   no session bus, a private system bus with a mock
#                           logind, and a private Xvfb as DISPLAY
#   start_held_pty PATH     a pseudo-terminal whose slave's name is linked at PATH
#   cpu_ns PID              the process's CPU time in nanoseconds, all threads

bench_begin() { # prefix
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    pids=()
    trap bench_end EXIT
}

bench_end() {
    local i f
    # Last started, first ended: the windows before the X server.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    # The launched port holders, which a watcher's end leaves running.
    while IFS= read -r f; do
        kill "$(cat "$f")" 2>/dev/null || true
    done < <(find "$work" -name holder.pid 2>/dev/null)
    rm -rf "$work"
}

wait_for_file() { # path, seconds, [test: -s non-empty (default), -e exists]
    local i
    for ((i = 0; i < $2 * 20; i++)); do test "${3:--s}" "$1" && return 0; sleep 0.05; done
    echo "timed out waiting for $1" >&2
    return 1
}

start_private_session() {
    local i
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    dbus-daemon --session --nofork --address="unix:path=$work/system_bus_socket" --print-pid=3 3>"$work/bus.pid" 2>/dev/null &
    pids+=($!)
    wait_for_file "$work/bus.pid" 10
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
    /usr/bin/python3 -m dbusmock --system --template logind >"$work/logind.log" 2>&1 &
    pids+=($!)
    for ((i = 0; i < 200; i++)); do
        dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null | grep -q true && break
        sleep 0.05
    done

    Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp -noreset 4>"$work/display" 2>/dev/null &
    pids+=($!)
    wait_for_file "$work/display" 30
    export DISPLAY=:$(cat "$work/display")
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

start_held_pty() { # path
    # Open on its master side for as long as the benchmark runs.
    /usr/bin/python3 -c '
import os, sys, time
master, slave = os.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
os.close(slave)
time.sleep(100000)' "$1" &
    pids+=($!)
    wait_for_file "$1" 10 -e
}

cpu_ns() { local t s=0 n; for t in /proc/"$1"/task/*/schedstat; do read -r n _ <"$t"; s=$((s + n)); done; echo "$s"; }
