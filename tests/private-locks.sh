#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test with a lock folder of its own: as root, in a private mount namespace with an empty
# RAM file system on /run/lock (where /var/lock points), so neither the program under test nor
# the test can remove or change a lock of the machine's. Without root the test runs as it is.
#   private-locks.sh COMMAND [ARGS...]
if [ "$(id -u)" = 0 ] && [ -z "$LUMIVANE_PRIVATE_LOCKS" ] && [ -d /run/lock ] &&
    unshare -m true 2>/dev/null; then
    export LUMIVANE_PRIVATE_LOCKS=1
    exec unshare -m sh -c 'mount --make-rprivate / &&
        mount -t tmpfs -o mode=1777 lumivane-locks /run/lock && exec "$@"' sh "$@"
fi
exec "$@"
