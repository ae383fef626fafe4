#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes, once, the Debian 13 tree the Windows tests run a current Wine (10) in, and prints its
# path. It is kept in /var/cache/lumivane-wine10 (LUMIVANE_WINE_TREES) under a key made of the
# suite and the packages in it, and reused while they match. Run as root.
#   scripts/wine-tree.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/steps.sh"
trees=${LUMIVANE_WINE_TREES:-/var/cache/lumivane-wine10}
suite=trixie
mirror=http://deb.debian.org/debian
# What the tests use in there: Wine, a desktop to drive, CTest and Python to run them.
packages=(wine wine64 xvfb xauth openbox x11-utils x11-apps xdotool wmctrl xclip python3 procps
          util-linux cmake)

key=$(printf '%s\n' "$suite" "$mirror" "${packages[@]}" | sha256sum | cut -c1-16)
tree=$trees/$suite-$key
if [[ -f $tree/.complete ]]; then
    echo "$tree"
    exit 0
fi
[[ $(id -u) -eq 0 ]] || die "run this as root: it makes a Debian tree with debootstrap"
command -v debootstrap >/dev/null || die "debootstrap is missing (apt-get install debootstrap)"
say "a Debian 13 tree for Wine 10 in $tree"
rm -rf "$tree"
mkdir -p "$trees"
quietly "$trees/debootstrap.log" debootstrap --variant=minbase "$suite" "$tree" "$mirror"
# Package scripts inside want /proc and /dev; they get them in a mount namespace of their own.
quietly "$trees/install.log" unshare --mount sh -c '
    mount --make-rprivate /
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    tree=$1
    shift
    chroot "$tree" apt-get -o DPkg::Lock::Timeout=900 update -qq
    chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 \
        install -y -qq --no-install-recommends "$@"
    chroot "$tree" apt-get clean' sh "$tree" "${packages[@]}"
touch "$tree/.complete"
echo "$tree"
