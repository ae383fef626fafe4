#!/bin/bash
# SPDX-License-Identifier: MIT
# The program from the commit's .deb on the kernel's own serial drivers: Debian 12 (kernel 6.1,
# Qt 6.4) and Debian 13 (kernel 6.12, Qt 6.8) guests under QEMU, each with QEMU's 16550 and
# FTDI adapter wired to the phone simulator (see vm_test.py for what is checked).
#
#   tests/vm/run.sh BUILD_DIR [RELEASE...]     (default: bookworm trixie)
#
# The guests' trees are cached in /var/cache/lumivane-vm (guest_tree.sh), and so is, on a machine
# that is not Debian 12, the tree the package is built in (debian12_package.sh). Needs root (the
# trees, the overlay in a private mount namespace) and QEMU; where QEMU cannot run, it is skipped
# with the reason (status 77), and with CI=true that is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
shift
releases=("${@:-bookworm}")
[[ $# -gt 0 ]] || releases=(bookworm trixie)
work=$build/vm

skip() {
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: $1 (CI has to run this test)"
        exit 1
    fi
    echo "SKIP: $1"
    exit 77
}
[[ $(id -u) -eq 0 ]] || skip "the guests need root (debootstrap, a private mount namespace)"
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (scripts/setup.sh test)"
unshare -m true 2>/dev/null || skip "unshare cannot make a mount namespace here"
echo '{"execute": "qmp_capabilities"} {"execute": "quit"}' |
    timeout 60 qemu-system-x86_64 -accel tcg -machine none -nodefaults -display none -S \
        -qmp stdio >/dev/null 2>&1 || skip "QEMU cannot run here"

rm -rf "$work"
mkdir -p "$work"
# The package exactly as scripts/package.sh makes it for the commit, on Debian 12: on a machine
# of another release, in a Debian 12 tree (one built against newer libraries cannot install on
# the Debian 12 guest).
codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null | head -n 1 || true)
if [[ $codename == bookworm ]]; then
    deb=$(bash "$here/../../scripts/package.sh" "$work/deb" | tail -n 1)
else
    deb=$(bash "$here/debian12_package.sh" "$work/deb")
fi
status=0
for release in "${releases[@]}"; do
    tree=$(bash "$here/guest_tree.sh" "$release" "$deb")
    # Booted twice: with a 16550 on ttyS0 beside the adapter, then the adapter alone beside
    # the phantom ttyS0-ttyS3 the 8250 driver makes.
    for devices in uart adapter; do
        name="$release ($(source "$tree/root/etc/os-release" && echo "$PRETTY_NAME"), $devices)"
        flags=()
        [[ $devices == adapter ]] || flags=(--uart)
        echo "=== $name"
        unshare -m --propagation private -- python3 "$here/vm_test.py" --tree "$tree" \
            --deb "$deb" --phone "$build/tools/lumivane-phonesim" --name "$name" \
            --work "$work/$release-$devices" "${flags[@]}" || status=1
    done
done
exit $status
