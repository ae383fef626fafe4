#!/bin/bash
# SPDX-License-Identifier: MIT
# A qemu-system-x86_64 whose 16550 sends each byte at the rate the guest programmed, for
# bench/uart_vm.sh: Debian's own QEMU source with bench/qemu-paced-16550.patch, built for x86_64
# system emulation only and kept in /var/cache/lumivane-bench (LUMIVANE_BENCH_CACHE) under a key
# made of the source version, the patch and the build options, reused while they match.
#
#   bench/paced_qemu.sh      builds it unless cached; prints the binary's path, nothing else
#
# Debian's QEMU (7.2 in Debian 12) puts each byte out as soon as it is written and reports its
# transmitter empty at once; a real UART needs 10 or 11 bit times a byte. Run as root: it installs
# the build's packages and Debian's QEMU (whose firmware the built one loads) with apt, and reads
# the source with scripts/debian-source.sh, leaving the machine's apt sources as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
patch=$here/qemu-paced-16550.patch
cache=${LUMIVANE_BENCH_CACHE:-/var/cache/lumivane-bench}
jobs=${LUMIVANE_QEMU_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

source "$here/../scripts/steps.sh"

[[ $(id -u) -eq 0 ]] || die "run this as root: it installs packages and builds in $cache"

packages=(qemu-system-x86 dpkg-dev gcc make ninja-build meson pkgconf python3
          libglib2.0-dev libpixman-1-dev zlib1g-dev libcap-ng-dev libattr1-dev libfdt-dev)
install_missing "${packages[@]}"
# The same source as the QEMU installed here, whose firmware (the source has none) the built one
# is given with -L /usr/share/qemu -L /usr/share/seabios.
version=$(dpkg-query -W -f='${source:Version}' qemu-system-x86)

# Everything not needed to boot a kernel with a serial console and a 9p root is left out.
options=(--target-list=x86_64-softmmu --without-default-features --enable-tcg --enable-kvm
         --enable-virtfs --enable-attr --enable-cap-ng --disable-docs --disable-tools
         --disable-guest-agent --disable-werror)
key=$( (echo "$version" "${options[*]}"; cat "$patch") | sha256sum | cut -c1-16)
dir=$cache/qemu-paced-$key
binary=$dir/build/qemu-system-x86_64
if [[ -f $dir/.complete ]]; then
    echo "$binary"
    exit 0
fi

rm -rf "$dir"
mkdir -p "$dir"
say "QEMU $version: source"
quietly "$dir/source.log" bash "$here/../scripts/debian-source.sh" "$cache/apt" "qemu=$version" \
    "$dir/download"
mv "$dir"/download/qemu-*/ "$dir/src"
rm -rf "$dir/download"
patch -d "$dir/src" -p1 --quiet <"$patch" || die "the patch does not apply to QEMU $version"

say "QEMU $version: configure and build ($jobs jobs; a log in $dir)"
mkdir -p "$dir/build"
start=$SECONDS
(cd "$dir/build" && quietly "$dir/configure.log" ../src/configure "${options[@]}")
quietly "$dir/build.log" ninja -C "$dir/build" -j "$jobs" qemu-system-x86_64
say "built in $((SECONDS - start)) s: $binary"
touch "$dir/.complete"
echo "$binary"
