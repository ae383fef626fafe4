#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program and runs the unit tests and the end-to-end cases on openbox and sway in a
# Debian 13 ("trixie") tree, as an ordinary user there: the release after the one the rest of
# the suite runs on, with its own Qt, compiler and desktops. The tree is made with debootstrap
# and kept in /var/cache/lumivane-trixie (LUMIVANE_TRIXIE_CACHE) under a key made of how it is
# made and the package list, reused while both stay the same; a tree of an older key is removed. The
# build and everything the tests write live in memory and are gone after the run.
#   sudo bash scripts/test-debian13.sh [COMMAND...]
# With a command, runs that as the user in the tree instead (the clone is at /src), for example
#   sudo bash scripts/test-debian13.sh bash -c 'cmake -S /src -B ~/b && cmake --build ~/b -j4 &&
#       ctest --test-dir ~/b -R e2e.desktop.sway -V'
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
src=$PWD
[[ $(id -u) -eq 0 ]] || exec sudo bash "$src/scripts/test-debian13.sh" "$@"
mirror=${LUMIVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${LUMIVANE_TRIXIE_CACHE:-/var/cache/lumivane-trixie}
install_missing debootstrap util-linux

mapfile -t packages < <(scripts/setup.sh list core)
user=tester

# Makes the tree in the folder $1: what goes into it, and with the package list its key.
make_tree() {
    quietly "$cache/debootstrap.log" debootstrap --variant=minbase trixie "$1" "$mirror"
    cat >"$1/etc/apt/sources.list" <<LIST
deb $mirror trixie main
deb $mirror trixie-updates main
deb http://deb.debian.org/debian-security trixie-security main
LIST
    local apt=(apt-get -o APT::Sandbox::User=root -o DPkg::Lock::Timeout=900)
    quietly "$cache/apt.log" in_tree "$1" "${apt[@]}" update -qq
    quietly "$cache/apt.log" in_tree "$1" env DEBIAN_FRONTEND=noninteractive \
        "${apt[@]}" install -y -qq --no-install-recommends "${packages[@]}"
    in_tree "$1" "${apt[@]}" clean
    in_tree "$1" useradd -m -s /bin/bash "$user"
    mkdir -p "$1/.host" "$1/src"
}

key=$( (declare -f make_tree in_tree; echo "$mirror $user"; printf '%s\n' "${packages[@]}") |
    sha256sum | cut -c1-16)
cached_tree "$cache" trixie "$key" make_tree

# The tree becomes the root of a mount namespace of its own (pivot_root, not chroot: the tests
# make user namespaces, which the kernel refuses inside a chroot). The clone is seen read-only at
# /src; /tmp, /run and the user's home are new RAM file systems.
say "building and testing in the Debian 13 tree as the ordinary user $user"
owner=$(stat -c %u:%g "$tree/home/$user")
# Tests known to fail here until a fix lands (a regex), and e2e cases (a list): left out, and
# said so.
pending_tests=""
pending_cases=""
# What runs there unless a command is given: the build, the unit tests, the end-to-end cases on
# openbox and sway.
default=(bash -c 'set -e
    cmake -S /src -B ~/build -DBUILD_TESTING=ON >/dev/null
    cmake --build ~/build --parallel "$1" >~/build.log 2>&1 || { tail -n 40 ~/build.log; exit 1; }
    [ -z "$2" ] || echo "Not run here until a fix lands: $2; the cases $LUMIVANE_PENDING_CASES"
    ctest --test-dir ~/build --output-on-failure --parallel "$1" \
        -R "^(tst_|commandline\.|e2e\.[a-z0-9_]+$|e2e\.desktop\.(openbox|sway)$)" \
        -E "^(e2e\.(accessibility|contrast|speech[a-z0-9_.]*)${2:+|$2})$"' sh "$(nproc)" "$pending_tests")
[[ $# -gt 0 ]] || set -- "${default[@]}"
unshare -m --propagation private sh -c 'root=$1 src=$2 owner=$3; shift 3
    mount --bind "$root" "$root" && mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" && mount --rbind /dev "$root/dev" &&
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" &&
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" &&
    mount -t tmpfs -o mode=755 tmpfs "$root/run" && mkdir -m 1777 "$root/run/lock" &&
    mount -t tmpfs -o "mode=700,uid=${owner%:*},gid=${owner#*:}" tmpfs "$root/home/'"$user"'" &&
    mount --bind "$src" "$root/src" && mount -o remount,bind,ro "$root/src" &&
    cd "$root" && pivot_root . .host && umount -l /.host && cd / && exec "$@"' \
    sh "$tree" "$src" "$owner" \
    setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH=/usr/bin:/bin HOME=/home/$user USER=$user LANG=C.UTF-8 CI="${CI:-}" \
    LUMIVANE_PENDING_CASES="$pending_cases" \
    "$@"
