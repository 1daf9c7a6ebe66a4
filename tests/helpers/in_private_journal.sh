#!/bin/sh
# Runs a command in a mount namespace of its own whose /run is the directory
# RUN, so that the journal socket the command finds there is the test's:
#
#   in_private_journal.sh journald RUN -- command [arg...]
#       starts a real systemd-journald first (its socket in RUN/systemd/journal/,
#       its files in RUN/log/journal/) and stops it once the command has ended
#   in_private_journal.sh socket RUN -- command [arg...]
#       the test has bound its own reader at RUN/systemd/journal/socket
#   in_private_journal.sh syslog RUN -- command [arg...]
#       no journal at all; /dev is RUN/dev, with the machine's own null, zero,
#       random, urandom, tty, ptmx, pts and shm, and the test's reader bound
#       at RUN/dev/log, where syslog(3) sends
#
# With --pid-file FILE after RUN, the command's pid goes into FILE, so that
# the test can end a command that does not end by itself.
#
# Needs root (CAP_SYS_ADMIN) for the namespace; nothing outside it changes.
# Exits with the command's exit code, or 125 when the namespace or the
# journal cannot be set up.
set -u

if [ "${1:-}" != --inside ]; then
    exec unshare --mount --propagation private "$0" --inside "$@" || exit 125
fi
shift
mode=$1 run=$2 pidfile=
shift 2
if [ "${1:-}" = --pid-file ]; then
    pidfile=$2
    shift 2
fi
shift # --
mount --bind "$run" /run || exit 125

run_command() {
    "$@" &
    child=$!
    [ -z "$pidfile" ] || echo "$child" > "$pidfile"
    wait "$child"
}

case $mode in
syslog)
    dev="$run/dev"
    for node in null zero full random urandom tty ptmx; do
        [ -e "/dev/$node" ] || continue
        : > "$dev/$node" && mount --bind "/dev/$node" "$dev/$node" || exit 125
    done
    for folder in pts shm; do
        [ -d "/dev/$folder" ] || continue
        mkdir -p "$dev/$folder" && mount --bind "/dev/$folder" "$dev/$folder" || exit 125
    done
    mount --bind "$dev" /dev || exit 125
    run_command "$@"
    ;;
socket)
    run_command "$@"
    ;;
journald)
    journald=
    for candidate in /lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald; do
        [ -x "$candidate" ] && journald=$candidate && break
    done
    [ -n "$journald" ] || { echo "in_private_journal: no systemd-journald" >&2; exit 125; }
    "$journald" &
    pid=$!
    # Its socket appears once it listens; ten seconds at most.
    tries=0
    until [ -S /run/systemd/journal/socket ]; do
        tries=$((tries + 1))
        if [ $tries -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "in_private_journal: systemd-journald did not start" >&2
            kill "$pid" 2>/dev/null
            exit 125
        fi
        sleep 0.05
    done
    run_command "$@"
    rc=$?
    # SIGTERM: journald writes what it holds and ends.
    kill "$pid"
    wait "$pid"
    exit $rc
    ;;
*)
    echo "in_private_journal: unknown mode $mode" >&2
    exit 125
    ;;
esac
