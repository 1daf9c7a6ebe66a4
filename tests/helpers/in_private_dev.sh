#!/bin/sh
# Runs a command in a mount namespace of its own whose /dev is the folder DEV
# and whose /run/lock is the folder LOCK, so that a test can make names of a
# device and lock files under them while the command runs, from outside:
#
#   in_private_dev.sh DEV LOCK -- command [arg...]
#
# DEV gets the machine's own null, zero, full, random, urandom, tty, ptmx and
# log, and its pts and shm folders, bound in; all else in it is the test's.
# The command replaces the script, so its pid is the one the test started.
#
# Needs root (CAP_SYS_ADMIN) for the namespace; nothing outside it changes.
# Exits with 125 when the namespace cannot be set up.
set -u

if [ "${1:-}" != --inside ]; then
    exec unshare --mount --propagation private "$0" --inside "$@" || exit 125
fi
shift
dev=$1 lock=$2
shift 2
shift # --
for node in null zero full random urandom tty ptmx log; do
    [ -e "/dev/$node" ] || continue
    : > "$dev/$node" && mount --bind "/dev/$node" "$dev/$node" || exit 125
done
for folder in pts shm; do
    [ -d "/dev/$folder" ] || continue
    mkdir -p "$dev/$folder" && mount --bind "/dev/$folder" "$dev/$folder" || exit 125
done
# Recursive, so that what was bound into DEV comes along.
mount --rbind "$dev" /dev || exit 125
mount --bind "$lock" /run/lock || exit 125
exec "$@"
