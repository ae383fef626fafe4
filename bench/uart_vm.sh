#!/bin/bash
# SPDX-License-Identifier: MIT
# Measures the program's drain on a real UART: a virtual machine with emulated 16550s.
#
#   bench/uart_vm.sh [BUILD_DIR] [RUNS]      (defaults: build, 30)
#
# Boots Debian's kernel in QEMU (an emulated CPU; see UART_VM_ACCEL) with a small initramfs; the guest
# sees this machine's root file system READ-ONLY over virtio-9p and runs BUILD_DIR's own
# bench_uart with this machine's Qt libraries, inside the guest, on the guest's own serial ports:
#   ttyS0  the guest's console (the figures come back on it)
#   ttyS1  the measured line; its far end is a file in BUILD_DIR/uart_vm
#   ttyS2  a line whose far end (a named pipe nobody reads) stops taking bytes: the deadline
#   ttyUSB0  QEMU's FTDI adapter (on an OHCI controller), its far end a file in BUILD_DIR/uart_vm:
#          the kernel's ftdi_sio driver, each frame's write to close against its wire time.
#          QEMU's adapter does not pace its output (a transfer's bytes go out as it arrives, at
#          no baud rate; the paced QEMU paces only the 16550), so what shows is the work around
#          the drain, never a close before the last stop bit of a real adapter
# Those ports are devices of the virtual machine, not this machine's: nothing here opens this
# machine's /dev/ttyS* or its lock folders (the guest has its own /tmp, /run, /var and /dev; the
# program keeps its locks in the guest's /tmp). Needs root for apt; installs qemu-system-x86
# and downloads (without installing) Debian's kernel and busybox-static into BUILD_DIR/uart_vm.
#
# Which QEMU (UART_VM_QEMU):
#   paced (the default)  bench/paced_qemu.sh's build (cached in /var/cache/lumivane-bench): its
#                        16550 shifts each byte out at the programmed rate and reports its
#                        transmitter empty only after the last stop bit, as a real UART does;
#   stock                Debian's qemu-system-x86_64, whose 16550 puts each byte out at once and
#                        is empty before the write returns: only the work around the drain shows.
# How the guest's CPU and clock run (UART_VM_ACCEL):
#   icount (the default)  emulated, one instruction taking one nanosecond of the guest's time
#                         (and the UART's): a CPU slower than any real one, whose time follows
#                         the work done, not the cost of emulating it or this machine's load;
#   tcg                   emulated, the guest's clock following this machine's: every
#                         instruction costs what emulating it costs, 20 to 40 times a real
#                         CPU's for Qt's code (its vector string routines most of all);
#   kvm                   hardware virtualization, where the machine offers a KVM that boots
#                         Debian's kernel.
# A benchmark: it prints figures and passes or fails on none of them. Not run by CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
runs=${2:-30}
work=$build/uart_vm
bench=$build/bench/bench_uart
[[ -x $bench ]] || {
    echo "no $bench: build the project first (cmake --build $build)" >&2
    exit 1
}
mkdir -p "$work"
cd "$work"

if ! command -v qemu-system-x86_64 >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends qemu-system-x86
fi
case ${UART_VM_QEMU:-paced} in
    paced) qemu=$(bash "$here/paced_qemu.sh") ;;
    stock) qemu="qemu-system-x86_64" ;;
    *) echo "UART_VM_QEMU is paced or stock" >&2 && exit 2 ;;
esac
# The guest's kernel and shell, unpacked here only: nothing is installed on this machine.
if ! ls kernel/boot/vmlinuz-* >/dev/null 2>&1; then
    image=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
    apt-get download "$image" busybox-static
    rm -rf kernel busybox
    dpkg-deb -x linux-image-*.deb kernel
    dpkg-deb -x busybox-static_*.deb busybox
    rm -f ./*.deb
fi
vmlinuz=$(echo kernel/boot/vmlinuz-*)
modules=$(ls -d kernel/lib/modules/*)/kernel

# The initramfs: busybox, the modules 9p over virtio needs, and an init that mounts this
# machine's root read-only, gives it the guest's own /proc, /sys, /dev, /tmp and /run, and runs
# the guest script in it. The root is cached in the guest (cache=loose): without it each look-up
# of a path (the lock folders, say) is a round trip to this machine, milliseconds under TCG, where
# a real machine's disk answers from its cache.
rm -rf initramfs
mkdir -p initramfs/bin initramfs/lib/modules initramfs/host initramfs/proc initramfs/sys initramfs/dev
cp busybox/bin/busybox initramfs/bin/
for m in drivers/virtio/virtio_ring drivers/virtio/virtio drivers/virtio/virtio_pci_modern_dev \
    drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci fs/netfs/netfs \
    fs/fscache/fscache net/9p/9pnet net/9p/9pnet_virtio fs/9p/9p drivers/usb/common/usb-common \
    drivers/usb/core/usbcore drivers/usb/host/ohci-hcd drivers/usb/host/ohci-pci \
    drivers/usb/serial/usbserial drivers/usb/serial/ftdi_sio; do
    cp "$modules/$m.ko" initramfs/lib/modules/
    echo "${m##*/}" >>initramfs/lib/modules/order
done
cat >initramfs/init <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /lib/modules/order); do insmod /lib/modules/$m.ko; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose host /host
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t tmpfs tmp /host/tmp
mount -t tmpfs run /host/run
# As a booted system has it: /var/lock leads to a lock folder on a RAM file system, so Qt's lock
# file costs what it costs there (without it Qt looks through four folders of the shared root,
# each look-up a round trip to this machine, before settling on /tmp).
mkdir -m 1777 /host/run/lock
# /var too is the guest's own, holding what the program reads there for each frame (the lock
# folder, the machine's id for Qt's lock files), where a real machine's disk cache answers:
# over 9p every path through /var, and the link /var/lock, is a request to this machine.
mkdir -p /var-ids
cp /host/var/lib/dbus/machine-id /var-ids/ 2>/dev/null || true
mount -t tmpfs var /host/var
mkdir -p /host/var/lib/dbus /host/var/tmp
chmod 1777 /host/var/tmp
ln -s ../run/lock /host/var/lock
cp /var-ids/* /host/var/lib/dbus/ 2>/dev/null || true
run=$(sed -n 's/.*uartvm.run=\([^ ]*\).*/\1/p' /proc/cmdline)
chroot /host /bin/sh "$run" >/dev/ttyS0 2>&1
poweroff -f
EOF
chmod +x initramfs/init
(cd initramfs && find . | ../busybox/bin/busybox cpio -o -H newc 2>/dev/null | gzip) >initramfs.gz

cat >guest.sh <<EOF
echo "guest: \$(uname -r), \$(nproc) CPUs, clock \$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource); ttyS1: \$(cat /sys/class/tty/ttyS1/type 2>/dev/null) (4 = 16550A)"
mkdir -p /tmp/locks
echo "=== figures"
$bench /dev/ttyS1 /tmp/locks $runs
$bench --stalled /dev/ttyS2 /tmp/locks
for i in \$(seq 300); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done
echo "ttyUSB0: \$(readlink /sys/class/tty/ttyUSB0/device/driver | sed 's,.*/,,') on QEMU's FTDI adapter"
$bench --usb /dev/ttyUSB0 /tmp/locks $runs
echo "=== end"
EOF

rm -f line.out usb.out stall.in stall.out console.log
mkfifo stall.in stall.out
# On the machine this was written on the KVM is itself nested (kvm-pvm, which runs only kernels
# built for it): Debian's kernel hung right after it was unpacked. Counted instructions need a
# single emulated CPU.
case ${UART_VM_ACCEL:-icount} in
    kvm) accel=(-enable-kvm -cpu host -smp 2) ;;
    tcg) accel=(-accel "tcg,thread=multi" -cpu max -smp 2) ;;
    icount) accel=(-accel "tcg,thread=single" -icount "shift=0,sleep=on" -cpu max -smp 1) ;;
    *) echo "UART_VM_ACCEL is icount, tcg or kvm" >&2 && exit 2 ;;
esac
# The firmware is Debian's (paced_qemu.sh's build has none of its own).
timeout 900 "$qemu" "${accel[@]}" -L /usr/share/qemu -L /usr/share/seabios -m 1024 -display none -no-reboot \
    -kernel "$vmlinuz" -initrd initramfs.gz \
    -append "console=ttyS0,115200 clocksource=tsc tsc=reliable quiet loglevel=1 panic=-1 uartvm.run=$work/guest.sh" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -serial file:console.log -serial file:line.out -chardev pipe,id=stall,path=stall \
    -serial chardev:stall -nic none -device pci-ohci,id=ohci -chardev file,id=usb,path=usb.out \
    -device usb-serial,bus=ohci.0,chardev=usb
echo "qemu: ${UART_VM_QEMU:-paced}, CPU ${UART_VM_ACCEL:-icount}, $("$qemu" --version | head -n 1)"
sed -n '/^guest:/p; /^=== figures/,/^=== end/p' console.log | grep -v '^=== end'
echo "bytes that reached the far end of ttyS1: $(stat -c %s line.out), of ttyUSB0: $(stat -c %s usb.out)"
