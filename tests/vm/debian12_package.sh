#!/bin/bash
# SPDX-License-Identifier: MIT
# The commit's .deb as scripts/package.sh makes it on Debian 12, for the guests of a machine of
# another release: Debian 12's package installs on Debian 13 as it is, while one built against a
# newer release's libraries cannot install on Debian 12. It is built in a minbase Debian 12 tree
# with what packaging takes, cached in /var/cache/lumivane-vm (LUMIVANE_VM_CACHE) under a key
# made of how it is made and the package list. The clone is seen read-only there, in a private
# mount namespace; nothing is mounted on the machine itself.
#
#   tests/vm/debian12_package.sh OUT     builds in OUT; prints the package's path
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/scripts/steps.sh"
[[ $# -eq 1 ]] || die "usage: $0 OUT"
[[ $(id -u) -eq 0 ]] || die "run this as root: it builds a Debian tree with debootstrap"
mkdir -p "$1"
out=$(realpath "$1")
cache=${LUMIVANE_VM_CACHE:-/var/cache/lumivane-vm}
mirror=${LUMIVANE_VM_MIRROR:-http://deb.debian.org/debian}
install_missing debootstrap util-linux >&2
mapfile -t packages < <("$src/scripts/setup.sh" list package)

# Makes the tree in the folder $1: debootstrap's own sources, what packaging takes.
make_build_tree() {
    quietly "$cache/package-debootstrap.log" debootstrap --variant=minbase bookworm "$1" "$mirror"
    quietly "$cache/package-apt.log" in_tree "$1" env DEBIAN_FRONTEND=noninteractive apt-get \
        -o APT::Sandbox::User=root install -y -q --no-install-recommends "${packages[@]}"
    in_tree "$1" apt-get clean
    mkdir -p "$1/src" "$1/out"
}
key=$( (declare -f make_build_tree in_tree; echo "$mirror"; printf '%s\n' "${packages[@]}") |
    sha256sum | cut -c1-16)
cached_tree "$cache" package-bookworm "$key" make_build_tree

# The commit's time stamps, read here: the tree has no git.
epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null ||
        dpkg-parsechangelog -l "$src/data/changelog" -S Timestamp)
say "building the package in the Debian 12 tree $tree"
deb=$(unshare -m --propagation private bash -c 'src=$1 tree=$2 out=$3; shift 3
    mount --bind "$src" "$tree/src" && mount -o remount,bind,ro "$tree/src" &&
    mount --bind "$out" "$tree/out" && source "$src/scripts/steps.sh" && in_tree "$tree" "$@"' \
    sh "$src" "$tree" "$out" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    SOURCE_DATE_EPOCH="$epoch" bash /src/scripts/package.sh /out/build | tail -n 1)
echo "$out/${deb#/out/}"
