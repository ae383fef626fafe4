#!/bin/bash
# SPDX-License-Identifier: MIT
# A Debian guest for the virtual-machine tests, cached in /var/cache/lumivane-vm
# (LUMIVANE_VM_CACHE) under a key made of the release, the package's dependencies and this
# script, and reused while they match:
#   root/        a minbase tree from the archive with what the package depends on, Xvfb and
#                xdotool, strace, kmod, a `dialout` user; the program itself is not in it (each
#                run installs the commit's .deb on top)
#   vmlinuz      the release's own kernel (its modules are in root/)
#   initrd.gz    busybox and the modules that mount root/ over virtio-9p
#
#   tests/vm/guest_tree.sh RELEASE DEB     builds it unless cached; prints its folder
#
# Run as root (debootstrap, chroot). Everything it runs inside the tree runs in a private mount
# namespace; nothing on this machine is installed or mounted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/steps.sh"
[[ $# -eq 2 ]] || die "usage: $0 RELEASE DEB"
release=$1
deb=$(realpath "$2")
cache=${LUMIVANE_VM_CACHE:-/var/cache/lumivane-vm}
mirror=${LUMIVANE_VM_MIRROR:-http://deb.debian.org/debian}
[[ $(id -u) -eq 0 ]] || die "run this as root: it builds a Debian tree with debootstrap"

# What the test drives the program with, beside what the package itself depends on.
extra=(xvfb xauth xdotool strace kmod dbus-x11 at-spi2-core python3-pyatspi)
depends=$(dpkg-deb -f "$deb" Depends)
key=$( (echo "$release $mirror ${extra[*]}"; echo "$depends"; cat "$0" "$here/initramfs-init") | sha256sum | cut -c1-16)
dir=$cache/$release-$key
mkdir -p "$cache"
# One build of a release's tree at a time; a second run waits for it and uses it.
exec 9>"$cache/$release.lock"
flock 9
if [[ -f $dir/.complete ]]; then
    echo "$dir"
    exit 0
fi
command -v debootstrap >/dev/null || die "no debootstrap (scripts/setup.sh test installs it)"

# Trees this script made for the release under other keys are out of date.
rm -rf "${cache:?}/$release"-*
mkdir -p "$dir"
start=$SECONDS
say "guest $release: debootstrap (a log in $dir)"
quietly "$dir/debootstrap.log" debootstrap --variant=minbase "$release" "$dir/root" "$mirror"

# Inside the tree, with its own /proc and /dev, in a mount namespace of its own.
in_tree() {
    unshare -m -- sh -c 'mount --make-rprivate / && mount -t proc proc "$0/proc" &&
        mount --rbind /dev "$0/dev" && mount -t tmpfs tmp "$0/tmp" &&
        exec chroot "$0" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"' "$dir/root" "$@"
}
cp "$deb" "$dir/root/var/cache/lumivane.deb"
say "guest $release: the package's dependencies, ${extra[*]}"
# apt resolves the package's dependencies as the archive names them on this release (Debian 13
# provides libqt6core6 from libqt6core6t64, say); the package itself comes off again.
quietly "$dir/apt.log" in_tree sh -c "apt-get install -y -q --no-install-recommends \
    /var/cache/lumivane.deb ${extra[*]} && dpkg --purge lumivane && apt-get clean"
rm -f "$dir/root/var/cache/lumivane.deb"
quietly "$dir/user.log" in_tree sh -c 'useradd -m -G dialout -s /bin/sh phoneuser'

# The release's kernel and busybox are unpacked, not installed: no initramfs-tools in the tree.
say "guest $release: kernel"
image=$(in_tree apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
quietly "$dir/kernel.log" in_tree sh -c "mkdir -p /tmp/d && cd /tmp/d && chown _apt . &&
    apt-get download -q $image busybox-static &&
    dpkg-deb --fsys-tarfile $image*.deb | tar -x --keep-directory-symlink -C / &&
    dpkg-deb -x busybox-static*.deb /tmp/bb &&
    cp \$(find /tmp/bb -path "*bin/busybox" -type f | head -n 1) /var/cache/busybox"
mv "$dir/root/var/cache/busybox" "$dir/busybox"
cp "$dir"/root/boot/vmlinuz-* "$dir/vmlinuz"
kver=$(ls "$dir/root/lib/modules")
# Of the modules, only what the guest loads: its 9p root, virtio, the USB host and serial drivers.
(cd "$dir/root/lib/modules/$kver/kernel" && find . -name '*.ko*' |
    grep -vE '^\./(drivers/(virtio|usb|tty|char)|fs/(9p|netfs|fscache)|net/9p|lib)/' | xargs rm -f)
quietly "$dir/depmod.log" in_tree depmod -a "$kver"

# The initramfs: busybox and, in the order modules.dep gives, what mounting the root over 9p
# and the guest's console (virtio) take, uncompressed for busybox's insmod.
say "guest $release: initramfs"
modules=$dir/root/lib/modules/$kver
ird=$dir/initramfs
mkdir -p "$ird/bin" "$ird/lib/modules" "$ird/root" "$ird/proc" "$ird/sys" "$ird/dev"
cp "$dir/busybox" "$ird/bin/busybox"
order() { # a module's dependencies first, then itself; each once
    local m=$1 line dep
    line=$(grep -E "(^|/)$m\.ko(\.[a-z]+)?:" "$modules/modules.dep" || true)
    [[ -n $line ]] || return 0 # built in
    for dep in ${line#*:}; do
        order "$(basename "${dep%%.ko*}")"
    done
    echo "${line%%:*}"
}
for m in virtio_pci 9pnet_virtio 9p virtio_console; do order "$m"; done | awk '!seen[$0]++' |
    while read -r path; do
        name=$(basename "${path%%.ko*}")
        case $path in
            *.ko.xz) xz -dc "$modules/$path" >"$ird/lib/modules/$name.ko" ;;
            *.ko.zst) zstd -qdc "$modules/$path" >"$ird/lib/modules/$name.ko" ;;
            *) cp "$modules/$path" "$ird/lib/modules/$name.ko" ;;
        esac
        echo "$name" >>"$ird/lib/modules/order"
    done
cp "$here/initramfs-init" "$ird/init"
chmod +x "$ird/init"
(cd "$ird" && find . | ../busybox cpio -o -H newc 2>/dev/null | gzip) >"$dir/initrd.gz"
say "guest $release ready in $((SECONDS - start)) s: $(du -sh "$dir/root" | cut -f1) in $dir"
touch "$dir/.complete"
echo "$dir"
