#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test with a lock folder of its own: in a private mount namespace with an empty RAM file
# system on /run/lock (where /var/lock points), so neither the program under test nor the test
# can remove or change a lock of the machine's. Root gets the mount namespace as it is. An
# ordinary user gets it inside a user namespace of its own, where it is root only for the
# mount: the test itself then runs in a nested namespace as that same user again, with no
# capabilities, so permission checks treat it as the ordinary user it is. Where no such
# namespace can be made, the test is skipped with exit status 77 and the reason: it never runs
# against the machine's own lock folder.
#   private-locks.sh COMMAND [ARGS...]
if [ -n "$LUMIVANE_PRIVATE_LOCKS" ]; then
    exec "$@" # already inside one
fi
skip() {
    echo "SKIP: $1; the test would use the machine's own lock folder" >&2
    exit 77
}
command -v unshare >/dev/null 2>&1 || skip "no unshare (util-linux) to make a private lock folder"
[ -d /run/lock ] || skip "no /run/lock to put a private lock folder on"
mounts='mount --make-rprivate / && mount -t tmpfs -o mode=1777 lumivane-locks /run/lock'
export LUMIVANE_PRIVATE_LOCKS=1
if [ "$(id -u)" = 0 ]; then
    unshare -m true 2>/dev/null || skip "unshare cannot make a mount namespace here"
    exec unshare -m sh -c "$mounts"' && exec "$@"' sh "$@"
fi
uid=$(id -u)
gid=$(id -g)
# There root's folders look like nobody's, and XWayland refuses an X socket folder that is neither
# root's nor the user's: the test gets one of its own (its X servers run inside the namespace).
[ -d /tmp/.X11-unix ] && mounts="$mounts && mount -t tmpfs -o mode=1777 lumivane-x11 /tmp/.X11-unix"
unshare --user --map-root-user --mount true 2>/dev/null ||
    skip "this system lets no ordinary user make a user namespace (unshare --user)"
exec unshare --user --map-root-user --mount sh -c "$mounts"' && gid=$1 && shift &&
    exec unshare --user --map-user="$0" --map-group="$gid" "$@"' "$uid" "$gid" "$@"
