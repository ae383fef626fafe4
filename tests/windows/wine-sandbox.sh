#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command where Wine cannot reach a serial device or a lock of this machine's: Wine makes
# COM ports of whatever /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* it finds, so the command gets
# private mount and process namespaces with a /dev of its own that has none of them (only what
# Wine and the tests need: null, zero, random, tty, the pseudo-terminals), and an empty /run/lock.
# The Wine prefix ($WINEPREFIX) is made afresh in there.
#   wine-sandbox.sh COMMAND [ARGS...]        as root
set -eu
if [ -z "${LUMIVANE_WINE_SANDBOX:-}" ]; then
    [ "$(id -u)" = 0 ] || { echo "wine-sandbox.sh: needs root for its namespaces" >&2; exit 1; }
    export LUMIVANE_WINE_SANDBOX=1
    exec unshare --mount --pid --fork --mount-proc sh "$0" "$@"
fi

mount --make-rprivate /
dev=$(mktemp -d)
mount -t tmpfs -o mode=755 lumivane-dev "$dev"
for node in null zero full random urandom tty; do
    touch "$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
done
mkdir "$dev/pts" "$dev/shm"
mount --bind /dev/pts "$dev/pts"
mount -t tmpfs -o mode=1777 lumivane-shm "$dev/shm"
ln -s pts/ptmx "$dev/ptmx" # new pseudo-terminals in the devpts mounted here
ln -s /proc/self/fd "$dev/fd"
ln -s /proc/self/fd/0 "$dev/stdin"
ln -s /proc/self/fd/1 "$dev/stdout"
ln -s /proc/self/fd/2 "$dev/stderr"
mount --move "$dev" /dev
rmdir "$dev"
mount -t tmpfs -o mode=1777 lumivane-locks /run/lock

if ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* >/dev/null 2>&1; then
    echo "wine-sandbox.sh: a serial device is still in view; not starting Wine" >&2
    exit 1
fi

: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
echo "== a new Wine prefix in $WINEPREFIX ($(wine --version))"
env -u DISPLAY wineboot --init >/dev/null 2>&1
wineserver -w
# Wine saw no serial device, so no COM port is mapped until a test registers one.
if ls "$WINEPREFIX/dosdevices" | grep -qi '^com'; then
    echo "wine-sandbox.sh: Wine mapped a COM port by itself:" "$WINEPREFIX"/dosdevices/com* >&2
    exit 1
fi
# An X server for the command: Wine's windowed programs need one even where nothing is shown.
# (The end-to-end cases start their own.)
shown=$(mktemp)
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$shown" 2>/dev/null &
xvfb=$!
while [ ! -s "$shown" ]; do
    kill -0 "$xvfb" 2>/dev/null || { echo "wine-sandbox.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(cat "$shown")"
rm -f "$shown"
status=0
"$@" || status=$?
wineserver -k 2>/dev/null || true
# Xvfb removes its socket and lock in /tmp as it ends on a TERM. Waited for: the namespace's
# first process leaving would kill it outright and leave them behind.
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
exit "$status"
