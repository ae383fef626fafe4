#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test with a lock folder of its own: in a private mount namespace with an empty RAM file
# system on /run/lock (where /var/lock points), so neither the program under test nor the test
# can remove or change a lock of the machine's. Where no such namespace can be made (not root,
# no unshare), the test is skipped with exit status 77 and the reason: it never runs against the
# machine's own lock folder.
#   private-locks.sh COMMAND [ARGS...]
if [ -n "$LUMIVANE_PRIVATE_LOCKS" ]; then
    exec "$@" # already inside one
fi
skip() {
    echo "SKIP: $1; the test would use the machine's own lock folder" >&2
    exit 77
}
[ "$(id -u)" = 0 ] || skip "a private lock folder needs root (a mount namespace)"
command -v unshare >/dev/null 2>&1 || skip "no unshare (util-linux) to make a private lock folder"
[ -d /run/lock ] || skip "no /run/lock to put a private lock folder on"
unshare -m true 2>/dev/null || skip "unshare cannot make a mount namespace here"
export LUMIVANE_PRIVATE_LOCKS=1
exec unshare -m sh -c 'mount --make-rprivate / &&
    mount -t tmpfs -o mode=1777 lumivane-locks /run/lock && exec "$@"' sh "$@"
