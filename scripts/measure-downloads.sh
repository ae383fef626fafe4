#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures what scripts/setup.sh downloads on a fresh minimal Debian (12, bookworm, unless another
# release is named): makes one with
# debootstrap (variant minbase) in a temporary folder, asks apt there which .deb files it would
# fetch for each package list (apt-get --print-uris, nothing installed) and sums their sizes.
# The sums include the security updates of base packages that the lists pull in.
# Needs root, debootstrap and the network; touches nothing outside its temporary folder.
#   sudo bash scripts/measure-downloads.sh [release [mirror]]
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:-bookworm}
mirror=${2:-http://deb.debian.org/debian}
[[ $(id -u) -eq 0 ]] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap: apt install debootstrap" >&2; exit 1; }

root=$(mktemp -d /var/tmp/lumivane-fresh.XXXXXX)
trap 'rm -rf --one-file-system "$root"' EXIT
debootstrap --variant=minbase "$release" "$root" "$mirror" >/dev/null
cat >"$root/etc/apt/sources.list" <<LIST
deb $mirror $release main
deb $mirror $release-updates main
deb http://deb.debian.org/debian-security $release-security main
LIST
chroot "$root" apt-get -o APT::Sandbox::User=root update -qq

# Sum of the sizes of the .deb files apt would download for these packages.
mib() {
    chroot "$root" apt-get install --print-uris -qq --no-install-recommends "$@" |
        awk 'index($0, "\047") == 1 { sum += $3 } END { printf "%.1f", sum / 1048576 }'
}
mapfile -t build < <(scripts/setup.sh list build)
mapfile -t test < <(scripts/setup.sh list test)
first=$(mib "${build[@]}")
both=$(mib "${test[@]}")
echo "scripts/run.sh on a fresh machine:     $first MiB"
echo "scripts/test.sh after it:              $(awk "BEGIN { printf \"%.1f\", $both - $first }") MiB"
echo "scripts/test.sh on a fresh machine:    $both MiB"
