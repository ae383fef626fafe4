#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program from its .deb on the kernel's own serial drivers, in a Debian guest under QEMU.

    vm_test.py --tree DIR --deb DEB --phone PHONESIM --work DIR [--uart] CASE...

The guest (tests/vm/guest_tree.sh) sees its tree over virtio-9p: the cached tree, read-only,
under an overlay on a RAM file system of this run, into which the commit's .deb is installed.
Its devices under test are QEMU's 16550 (ttyS0, with --uart) and QEMU's FTDI adapter on an OHCI
controller (ttyUSB0), each wired to a pseudo-terminal here where the phone simulator answers.
The program runs as a `dialout` user under Xvfb, driven with xdotool over the guest's virtio
control port. Run in a private mount namespace (run.sh does that): it mounts the overlay.

What it checks, per case: the bytes at this end of each device, exactly; the line settings and
the modem lines at every byte the guest put on the wire, from QEMU's own trace events (a write
to the 16550's registers, a USB transfer to the adapter); the failures the program shows and
what they say, and another reader named in the window, as a screen reader reads them (AT-SPI);
every progress step as it reached the screen (Xvfb's screen file, read at each close).
QEMU's FTDI adapter does not pace its output (bytes go out as the transfer arrives, at no baud
rate), so on it the test shows bytes, settings and failures, not timing; nor does QEMU's stock
16550.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Failure, check, wait_until  # noqa: E402
REST_CLIENT, RUN_CLIENT = 95, 113  # the main window's client height at rest and during a run
# Where PROCESS and the "Disable" check box are, in pixels of the client area below the menu bar.
CONTROLS = {"Check2": (8 + 10, 24 + 8), "Option1": (224 + 18, 24), "Option2": (224 + 18, 40),
            "Command1": (112 + 36, 56 + 8)}
USER = "phoneuser"


# The frames as the phone's bus defines them, built here on their own (not from the program).
def command_frame(payload, sequence):
    b = [0x1F, 0x00, 0x10, 0x40, 0x00, 0x04, *payload, sequence]
    x = 0
    for v in b:
        x ^= v
    return bytes(b + [x])


def ack_frame(sequence):
    b = [0x1F, 0x00, 0x10, 0x7F, sequence]
    x = 0
    for v in b:
        x ^= v
    return bytes(b + [x])


OPENING = command_frame([0x00, 0x01, 0x64, 0x01], 0x01)
ON = command_frame([0x00, 0x01, 0x7E, 0xF3], 0x02)
OFF = command_frame([0x00, 0x01, 0x7E, 0xF1], 0x02)
ENABLE = [OPENING, OPENING, ON, ON]
DISABLE = [OPENING, OPENING, ack_frame(0x04), OFF, OFF, ack_frame(0x05)]


class Trace:
    """QEMU's trace log, read as it grows: per device, every byte the guest put on the wire
    with the line settings and modem lines in force when it did, and the modem-line writes."""

    def __init__(self, path):
        self.path = path
        self.at = 0
        self.partial = ""
        self.lines = {"uart": [], "ftdi": []}  # (settings, dtr, rts) per byte: see feed
        self.bytes = {"uart": bytearray(), "ftdi": bytearray()}
        self.mctrl = {"uart": [], "ftdi": []}  # (dtr, rts) at each write of the modem lines
        self.uart = dict(lcr=0, mcr=0, settings="?")
        self.ftdi = dict(baud="?", data="?", dtr=None, rts=None, token=None)

    def read(self):
        with open(self.path, errors="replace") as f:
            f.seek(self.at)
            chunk = f.read()
            self.at = f.tell()
        text = self.partial + chunk
        *whole, self.partial = text.split("\n")
        for line in whole:
            self.feed(line)

    def feed(self, line):
        m = re.match(r"(?:\d+@[\d.]+:)?(\w+) (.*)", line)
        if not m:
            return
        event, rest = m.groups()
        u, f = self.uart, self.ftdi
        if event == "serial_update_parameters":
            p = re.search(r"baudrate=(\d+) parity='(.)' data=(\d) stop=(\d)", rest)
            u["settings"] = "%s %s%s%s" % (p[1], p[3], p[2], p[4])
        elif event == "serial_write":
            addr, val = (int(v, 16) for v in re.search(r"addr 0x(\w+) val 0x(\w+)", rest).groups())
            if addr == 3:
                u["lcr"] = val
            elif addr == 4:
                u["mcr"] = val
                self.mctrl["uart"].append((bool(val & 1), bool(val & 2)))
            elif addr == 0 and not u["lcr"] & 0x80:
                self.bytes["uart"].append(val)
                self.lines["uart"].append((u["settings"], bool(u["mcr"] & 1), bool(u["mcr"] & 2)))
        elif event == "usb_serial_reset":
            f.update(baud="9600", data="8N1", dtr=None, rts=None)
        elif event == "usb_serial_set_baud":
            f["baud"] = re.search(r"baud rate (\d+)", rest)[1]
        elif event == "usb_serial_set_data":
            p = re.search(r"parity (.), data bits (\d), stop bits (\d)", rest)
            f["data"] = "%s%s%s" % (p[2], p[1], p[3])
        elif event == "usb_serial_handle_control":
            request, value = (int(v, 16) for v in re.search(r"control 0x(\w+), value 0x(\w+)",
                                                            rest).groups())
            if request == 0x4001:  # the FTDI's modem control: a mask in the high byte
                if value & 0x100:
                    f["dtr"] = bool(value & 1)
                if value & 0x200:
                    f["rts"] = bool(value & 2)
                self.mctrl["ftdi"].append((f["dtr"], f["rts"]))
        elif event == "usb_ohci_td_pkt_hdr":
            f["token"] = re.search(r"bytes (\w+)", rest)[1]
        elif event == "usb_ohci_td_pkt_full" and rest.startswith("OUT") and f["token"] == "out":
            data = bytes.fromhex(rest.split(":", 1)[1])
            self.bytes["ftdi"] += data
            line = ("%s %s" % (f["baud"], f["data"]), f["dtr"], f["rts"])
            self.lines["ftdi"] += [line] * len(data)

    def ready(self, device, since):
        """Whether the port has been opened and set up (DTR down, RTS up, as the program sets
        them last) since the `since`th modem-line write."""
        self.read()
        writes = self.mctrl[device][since:]
        return any(w == (True, True) for w in writes) and writes[-1] == (False, True)


class Phone:
    """The phone simulator on a pseudo-terminal here, for the whole boot: a run at a time."""

    def __init__(self, path, log):
        self.path = log
        # Read through a file of its own: a seek on the simulator's own would move where it
        # writes next, over what it wrote before.
        self.log = open(log, "w")
        # The program empties its input after it opens the port, a moment after the modem
        # lines the test sees in QEMU's trace: the phone says hello again until it is answered.
        self.proc = subprocess.Popen([path, "--runs", "1000", "--go-on", "--idle", "15000",
                                      "--hello-every", "1000"],
                                     stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.STDOUT, text=True)
        self.device = re.search(r"phone on (\S+)",
                                wait_until(lambda: "phone on" in self.text() and self.text(), 10,
                                           "the phone simulator")).group(1)
        self.runs_seen = 0

    def text(self):
        with open(self.path, errors="replace") as f:
            return f.read()

    def power_on(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()

    def verdicts(self):
        return re.findall(r"^run \d+: (.*)$", self.text(), re.M)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


class Guest:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.merged = os.path.join(self.work, "root")
        self.control = None
        self.qemu = None
        self.qmp = None
        self.programs = []  # every program started

    def prepare(self):
        """The guest's tree for this run: the cached one under a RAM overlay, with the .deb."""
        rw = os.path.join(self.work, "rw")
        for d in (rw, self.merged):
            os.makedirs(d, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "vm-rw", rw], check=True)
        os.makedirs(rw + "/upper")
        os.makedirs(rw + "/work")
        subprocess.run(["mount", "-t", "overlay", "vm-root", "-o", "lowerdir=%s,upperdir=%s,"
                        "workdir=%s" % (os.path.join(self.args.tree, "root"), rw + "/upper",
                                        rw + "/work"), self.merged], check=True)
        shutil.copy(self.args.deb, self.merged + "/tmp/lumivane.deb")
        subprocess.run(["unshare", "-m", "sh", "-c",
                        'mount --make-rprivate / && mount -t proc proc "$0/proc" && '
                        'chroot "$0" dpkg -i /tmp/lumivane.deb', self.merged], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(self.merged + "/tmp/lumivane.deb")
        for tool in ("vm-init", "program-state", "progress-watch", "window-texts"):
            shutil.copy(os.path.join(HERE, tool), self.merged + "/usr/local/sbin/" + tool)

    def boot(self, uart_pty, ftdi_pty):
        w = self.work
        self.trace_log = os.path.join(w, "trace.log")
        events = os.path.join(w, "events")
        with open(events, "w") as f:
            f.write("serial_write\nserial_update_parameters\nusb_serial_*\n"
                    "usb_ohci_td_pkt_hdr\nusb_ohci_td_pkt_full\n")
        devices = []
        if uart_pty:
            devices += ["-chardev", "serial,id=uart,path=" + uart_pty,
                        "-device", "isa-serial,chardev=uart"]
        devices += ["-chardev", "serial,id=ftdi,path=" + ftdi_pty,
                    "-device", "pci-ohci,id=ohci", "-device", self.adapter()]
        command = ["qemu-system-x86_64", "-accel", "tcg,thread=multi", "-cpu", "max",
                   "-smp", "2", "-m", "1024", "-nodefaults", "-display", "none", "-no-reboot",
                   "-kernel", os.path.join(self.args.tree, "vmlinuz"),
                   "-initrd", os.path.join(self.args.tree, "initrd.gz"),
                   "-append", "console=hvc0 quiet loglevel=1 panic=-1",
                   "-virtfs", "local,path=%s,mount_tag=root,security_model=passthrough,"
                   "multidevs=remap" % self.merged,
                   "-device", "virtio-serial-pci",
                   "-chardev", "file,id=console,path=" + os.path.join(w, "console.log"),
                   "-device", "virtconsole,chardev=console",
                   "-chardev", "socket,id=control,path=%s/control.sock,server=on,wait=off" % w,
                   "-device", "virtserialport,chardev=control,name=control",
                   "-qmp", "unix:%s/qmp.sock,server=on,wait=off" % w,
                   "-trace", "events=" + events, "-D", self.trace_log, *devices]
        self.qemu = subprocess.Popen(command, stdout=open(os.path.join(w, "qemu.log"), "w"),
                                     stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.exists(w + "/qmp.sock") or self.qemu.poll() is not None, 30,
                   "QEMU")
        if self.qemu.poll() is not None:
            raise Failure("QEMU did not start: " + open(os.path.join(w, "qemu.log")).read())
        self.qmp = socket.socket(socket.AF_UNIX)
        self.qmp.connect(w + "/qmp.sock")
        self.qmp_file = self.qmp.makefile("rw")
        self.qmp_file.readline()
        self.qmp_command("qmp_capabilities")
        self.control = socket.socket(socket.AF_UNIX)
        self.control.connect(w + "/control.sock")
        self.control_file = self.control.makefile("rb")
        wait_until(lambda: "guest: ready" in self.console(), 600, "the guest to boot")

    def adapter(self):
        return "usb-serial,id=adapter,bus=ohci.0,chardev=ftdi"

    def console(self):
        try:
            with open(os.path.join(self.work, "console.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def qmp_command(self, name, **arguments):
        self.qmp_file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.qmp_file.flush()
        while True:
            answer = json.loads(self.qmp_file.readline())
            if "return" in answer or "error" in answer:
                if "error" in answer:
                    raise Failure("QMP %s: %s" % (name, answer["error"]))
                return answer["return"]

    def run(self, command, timeout=120):
        """A shell command in the guest, as root; its exit status and output."""
        self.control.sendall(command.encode() + b"\n")
        self.control.settimeout(timeout)
        out = b""
        while True:
            line = self.control_file.readline()
            if not line:
                raise Failure("the guest's control port closed")
            if b"\x1e" in line:  # after the output, which need not end its last line
                text, status = line.split(b"\x1e")
                return int(status), (out + text).decode(errors="replace")
            out += line

    def ok(self, command, timeout=120):
        status, out = self.run(command, timeout)
        if status != 0:
            raise Failure("in the guest: %s: status %d: %s" % (command, status, out))
        return out

    def stop(self):
        if self.qemu and self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()


# As the user, with the user's session bus (started once a boot, before any program), on which
# the accessibility bus is found: without one, D-Bus would start a bus of its own over X11.
AS_USER = ("setpriv --reuid=%s --regid=%s --init-groups env HOME=/home/%s DISPLAY=:1 "
           "QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=/tmp/runtime-%s "
           "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/runtime-%s/bus " % ((USER,) * 5))


class Program:
    """The installed program, as the `dialout` user on the guest's Xvfb."""

    def __init__(self, guest, name, tracing=None, accessible=False):
        """Traced with strace: its opens (for the phantoms) unless `tracing` says otherwise.
        `accessible`: with its accessibility bridge on, for texts()."""
        self.g = guest
        self.name = name
        self.out = "/tmp/%s.out" % name
        guest.programs.append(self)
        trace = "-e trace=openat -o /tmp/%s.strace" % name if tracing is None else (
            tracing + " -o /tmp/%s.injected" % name)
        bridge = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 " if accessible else ""
        self.pid = int(guest.ok("%s%s strace -f -qq %s /usr/bin/lumivane >%s 2>&1 & echo $!" %
                                (AS_USER, bridge, trace, self.out)))
        tracer = self.pid  # strace's; the program is its child
        # strace starts short-lived probe children of its own: the program is the child that
        # runs the program's file.
        self.pid = int(wait_until(
            lambda: guest.ok("for c in $(cat /proc/%d/task/%d/children); do "
                             "[ \"$(readlink /proc/$c/exe)\" = /usr/bin/lumivane ] && echo $c; "
                             "done; true" % (tracer, tracer)).split(), 60,
            "the traced program")[0])
        # Slow on an emulated CPU: once, on 2 busy cores, there was no window after 120 s.
        try:
            self.window = wait_until(lambda: self.windows(alive=True)[:1], 300,
                                     "the main window")[0]
        except Failure as e:
            raise Failure("%s\n%s" % (e, self.state()))
        self.menu_height = self.geometry()[3] - REST_CLIENT

    def state(self):
        """What the guest shows of the program and its X server, for a failure's report."""
        return self.g.run("program-state %d %s" % (self.pid, self.name), 120)[1]

    def texts(self):
        """The program's windows as a screen reader reads them: (role, name, label texts)."""
        out = self.g.ok("%swindow-texts %d" % (AS_USER, self.pid))
        return [(w["role"], w["name"], w["labels"]) for w in json.loads(out)]

    def box_text(self):
        """The text of the message box the program shows, once a screen reader can read it."""
        def text():
            return next(("\n".join(labels) for role, _, labels in self.texts()
                         if role == "alert" and labels), None)
        return wait_until(text, 120, "the message box's text")

    def windows(self, alive=False):
        """The program's visible windows; with `alive`, a failure once the program is gone."""
        status, out = self.g.run("kill -0 %d || exit 99; DISPLAY=:1 xdotool search --all "
                                 "--onlyvisible --pid %d --name Vodrell" % (self.pid, self.pid))
        if status == 99 and alive:
            raise Failure("the program ended before its window showed")
        return out.split() if status == 0 else []

    def geometry(self, window=None):
        out = self.g.ok("DISPLAY=:1 xdotool getwindowgeometry --shell %s" % (window or self.window))
        v = dict(l.split("=") for l in out.split())
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def client_height(self):
        return self.geometry()[3] - self.menu_height

    def click(self, control):
        x, y, *_ = self.geometry()
        cx, cy = CONTROLS[control]
        self.g.ok("DISPLAY=:1 xdotool mousemove %d %d click 1" %
                  (x + cx, y + self.menu_height + cy))

    def message_box(self):
        boxes = [w for w in self.windows() if w != self.window]
        return boxes[0] if boxes else None

    def dismiss(self, box):
        self.g.ok("DISPLAY=:1 xdotool windowfocus --sync %s key Return" % box)
        wait_until(lambda: box not in self.windows(), 30, "the message box to close")

    def kill(self):
        if hasattr(self, "pid"):
            self.g.run("kill -9 %d" % self.pid)

    def quit(self):
        """Exit, from the menu; the window goes and strace's trace is whole."""
        x, y, *_ = self.geometry()
        self.g.ok("DISPLAY=:1 xdotool mousemove %d %d click 1" %
                  (x + 62, y + self.menu_height // 2))
        wait_until(lambda: self.g.run("kill -0 %d" % self.pid)[0] != 0, 60, "the program to end")


class Context:
    def __init__(self, guest, trace, phones):
        self.g, self.trace, self.phones = guest, trace, phones

    def pressed(self, app, device):
        """Presses PROCESS and waits for the port to be open and set up."""
        t = self.trace
        t.read()
        since = len(t.mctrl[device])
        app.click("Command1")
        wait_until(lambda: t.ready(device, since), 120, "the program to open " + device)

    def failure(self, app, what, says=None):
        """Whether the program shows a failure box after `what`, and one that says one of the
        texts `says` exactly if given; dismissed."""
        box = wait_until(app.message_box, 120, "a failure box " + what)
        if says:
            text = app.box_text()
            check(text in says, "the box says one of %r (%r)" % (says, text))
        app.dismiss(box)
        return True

    def script_run(self, app, device, frames, settings, during_wait=lambda: None,
                   powered=lambda: None):
        """Presses PROCESS, powers the phone on once the port is set up (and `during_wait` has
        returned; then `powered` runs), and checks what the wire and the phone got: `frames`
        whole, every byte at `settings` with DTR low and RTS high, and no failure shown."""
        phone, t = self.phones[device], self.trace
        t.read()
        at = len(t.bytes[device])
        verdicts = len(phone.verdicts())
        self.pressed(app, device)
        during_wait()
        phone.power_on()
        powered()
        expected = b"".join(frames)

        def ended():
            t.read()
            return (len(phone.verdicts()) > verdicts or app.message_box() or
                    (len(t.bytes[device]) - at >= len(expected) and app.client_height() ==
                     REST_CLIENT))
        wait_until(ended, 300, "the run to end")
        failed = app.message_box() and self.failure(app, "")
        wait_until(lambda: len(phone.verdicts()) > verdicts, 60, "the phone's verdict")
        # QEMU writes its trace in blocks: the last frame may reach it after the phone.
        try:
            wait_until(lambda: t.read() or len(t.bytes[device]) - at >= len(expected), 20,
                       "the trace to show every byte the phone got")
        except Failure:
            pass  # the check below says what is missing
        got = bytes(t.bytes[device][at:])
        lines = t.lines[device][at:]
        print("  %s: %d bytes on the wire: %s" % (device, len(got), got.hex(" ").upper()))
        print("  the phone: %s" % phone.verdicts()[-1])
        check(got == expected, "the wire got exactly the %d frames (%d of %d bytes)" %
              (len(frames), len(got), len(expected)))
        check(not failed, "no failure shown")
        wrong = sorted({l[0] for l in lines if l[0] != settings})
        check(not wrong, "every byte went out at %s (others: %s)" % (settings, wrong or "none"))
        check(all(l[1:] == (False, True) for l in lines), "DTR low and RTS high at every byte")
        check(phone.verdicts()[-1].startswith("NetMonitor switched"),
              "the phone got the whole script (%s)" % phone.verdicts()[-1])
        wait_until(lambda: app.client_height() == REST_CLIENT, 60, "the window at rest")

    def pull(self):
        self.g.qmp_command("device_del", id="adapter")
        wait_until(lambda: self.g.run("[ ! -e /dev/ttyUSB0 ]")[0] == 0, 60, "ttyUSB0 to go")

    def plugged_back(self, app, device):
        """The adapter plugged back after a failure: the same program runs the script."""
        self.plug()
        wait_until(lambda: app.client_height() == REST_CLIENT, 60, "the window at rest")
        self.script_run(app, device, ENABLE, "9600 8O1")
        check(True, "plugged back, the same program runs the script")

    def plug(self):
        self.g.qmp_command("device_add", driver="usb-serial", id="adapter", bus="ohci.0",
                           chardev="ftdi")
        self.g.ok("for i in $(seq 600); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done; "
                  "chgrp dialout /dev/ttyUSB0 && chmod 660 /dev/ttyUSB0")


class Screen:
    """The guest's screen as Xvfb keeps it in a file of the guest (-fbdir), in the X window
    dump format: read with no request to the X server, so the program's paints are seen as
    they reached the screen."""

    PATH = "/tmp/Xvfb_screen0"

    def __init__(self, guest):
        self.g = guest
        (size, _, _, _, _, _, _, _, _, _, _, bpp, self.line, *_, ncolours) = struct.unpack(
            ">20I", self.read(0, 80))
        check(bpp == 32, "the screen has 32 bits a pixel (%d)" % bpp)
        self.pixels = size + 12 * ncolours  # after the header and the colour map

    def read(self, at, count):
        out = self.g.ok("dd if=%s iflag=skip_bytes,count_bytes skip=%d count=%d 2>/dev/null | "
                        "od -An -v -tx1" % (self.PATH, at, count))
        return bytes.fromhex(out)


# The progress bar in the client area, in pixels: x, y, width, height.
BAR = (0, 96, 305, 17)


class ProgressWatch:
    """The progress bar as the screen shows it at each close of the port (progress-watch in
    the guest reads it there while strace holds the program stopped). Nothing runs the
    program's event loop between a step and the next close, so a step that is not painted at
    once is never seen."""

    def __init__(self, ctx, app, log):
        self.g, self.rows = ctx.g, "/tmp/%s.bar" % app.name
        screen = Screen(ctx.g)
        x, y, *_ = app.geometry()
        at = screen.pixels + (y + app.menu_height + BAR[1] + BAR[3] // 2) * screen.line
        # Appended to: check() empties the file while the watch goes on writing.
        self.g.ok("progress-watch %d %s %d %d >>%s 2>/tmp/%s.watch &" %
                  (app.pid, log, at + 4 * (x + BAR[0]), 4 * BAR[2], self.rows, app.name))

    @staticmethod
    def tracing(device):
        return "-P %s -e trace=close,write -e inject=close:signal=SIGSTOP" % device

    def check(self, steps):
        seen = []  # the bar's fill in per cent at each stop where it was shown
        for line in self.g.ok("cat %s && : >%s" % (self.rows, self.rows)).split():
            data = bytes.fromhex(line)
            row = [data[i:i + 4] for i in range(0, len(data), 4)]
            # Past its frame (x = 0) and the empty groove (1, 2) the bar has its chunks (3
            # on), of another colour than the groove. Hidden, it has the prompt beneath (the
            # window's background); at rest the window ends above it.
            fill, groove = row[6], row[1]
            if fill != groove:
                last = max(i for i, pixel in enumerate(row) if pixel == fill)
                seen.append(round(100 * (last - 2) / (BAR[2] - 5)))
        # The bar fills in chunks: a step is seen within a chunk's width of its value.
        missed = [p for p in steps if not any(abs(v - p) <= 5 for v in seen)]
        check(not missed, "every progress step painted: %s (the bar at each close: %s)" %
              ("/".join(map(str, steps)), seen))


# What the failure box says when the adapter is pulled: one or the other, as the program finds
# the device node already gone or not yet (the kernel removes it a moment after the hang-up).
PULLED = ["The line to /dev/ttyUSB0 was hung up%s (cable unplugged?).\n\nDevice: /dev/ttyUSB0"
          % gone for gone in (" and the device is gone", "")]


# The cases. `com` is the choice ("Option1", "Option2") that names the device.
def case_enable_then_disable(ctx, device, com):
    app = Program(ctx.g, "enable-" + device)
    app.click(com)
    ctx.script_run(app, device, ENABLE, "9600 8O1")
    app.click("Check2")
    ctx.script_run(app, device, DISABLE, "9600 8O1")  # the settings carry over
    return app


def case_disable_first(ctx, device, com):
    app = Program(ctx.g, "disable-" + device)
    app.click(com)
    app.click("Check2")
    ctx.script_run(app, device, DISABLE, "9600 8N1")
    return app


def case_pulled_during_wait(ctx, device, com):
    app = Program(ctx.g, "pull-wait", accessible=True)
    app.click(com)
    ctx.pressed(app, device)
    ctx.pull()
    check(ctx.failure(app, "after the pull", PULLED),
          "the adapter pulled during the wait: a failure is shown")
    ctx.plugged_back(app, device)
    return app


def case_pulled_between_frames(ctx, device, com):
    # The program's first write to the adapter returns 10 s late (strace injects the delay):
    # the first frame is on the wire and the next not yet when the adapter goes.
    app = Program(ctx.g, "pull-frames", "-P /dev/ttyUSB0 -e trace=write "
                  "-e inject=write:delay_exit=10000000:when=1", accessible=True)
    app.click(com)
    phone = ctx.phones[device]
    verdicts = len(phone.verdicts())
    frames = len(re.findall(r"ms\s+OpeningFrame", phone.text()))
    ctx.pressed(app, device)
    phone.power_on()
    wait_until(lambda: len(re.findall(r"ms\s+OpeningFrame", phone.text())) > frames, 120,
               "the first frame at the phone")
    ctx.pull()
    check(ctx.failure(app, "after the pull", PULLED),
          "the adapter pulled between frames: a failure is shown")
    wait_until(lambda: len(phone.verdicts()) > verdicts, 60, "the phone's verdict")
    check(phone.verdicts()[-1] == "incomplete: OpeningFrame",
          "the phone got the first frame alone (%s)" % phone.verdicts()[-1])
    ctx.plugged_back(app, device)
    return app


def case_progress_painted(ctx, device, com):
    path = "/dev/" + {"uart": "ttyS0", "ftdi": "ttyUSB0"}[device]
    app = Program(ctx.g, "progress-" + device, ProgressWatch.tracing(path))
    watch = ProgressWatch(ctx, app, "/tmp/progress-%s.injected" % device)
    app.click(com)
    ctx.script_run(app, device, ENABLE, "9600 8O1")
    watch.check([20, 40, 70, 100])
    app.click("Check2")
    ctx.script_run(app, device, DISABLE, "9600 8O1")
    watch.check([20, 40, 60, 80, 100])
    return app


def wait_for_window_text(ctx, app, text, other, what):
    """Waits for `text` in the main window's labels (over AT-SPI), while the process `other`,
    which the text is about, runs; a wait that ends without it tells what the window and that
    process show."""
    def window_text():
        return next((" ".join(labels) for role, _, labels in app.texts() if role == "frame"), "")
    try:
        wait_until(lambda: text in window_text(), 120, what)
    except Failure as e:
        raise Failure("%s: %r (the window says: %r; the reader: %s)" % (
            e, text, window_text(),
            ctx.g.run("ls -l /proc/%d/fd; cat /tmp/prober.out" % other)[1]))


def case_other_reader(ctx, device, com):
    # As a modem manager probing a new adapter: another program reads the port with no lock.
    # It opens it before the program does (once the program has it, only root could: Qt opens
    # a port for itself alone, TIOCEXCL). The program names it in the window during the wait;
    # once it is gone the phone is switched on and the run goes through.
    path = "/dev/" + {"uart": "ttyS0", "ftdi": "ttyUSB0"}[device]
    app = Program(ctx.g, "reader-" + device, accessible=True)
    app.click(com)
    ctx.g.ok("cp /bin/sleep /tmp/prober")
    reader = int(ctx.g.ok("%s sh -c 'exec /tmp/prober 600 <%s' >/tmp/prober.out 2>&1 & "
                          "echo $!" % (AS_USER, path)))
    named = "prober (process %d) has the port open too and may take the phone's answer" % reader

    def named_then_gone():
        try:
            wait_for_window_text(ctx, app, named, reader, "the window to name the other reader")
        finally:
            ctx.g.run("kill %d" % reader)
        check(True, "another reader during the wait is named: " + named)
    try:
        ctx.script_run(app, device, ENABLE, "9600 8O1", named_then_gone)
    finally:
        ctx.g.run("kill %d" % reader)
    return app


def case_unseen_reader(ctx, device, com):
    # As ModemManager probes a new adapter: as root, whom Qt's TIOCEXCL does not keep out and
    # whose descriptors the program's user cannot see in /proc, it opens the port during the
    # wait, and takes the phone's hello (Python under that name: the line is raw, VMIN 0, so it
    # polls). The program cannot name it; it sees the open (inotify), says so in the window and
    # names the process called ModemManager. The program is stopped while the phone says hello
    # the first time, so that the prober surely takes it, and goes on once it has: the wait goes
    # on, the phone's next hello ends it and the run goes through. (The prober has to be gone
    # before the program closes the port: Qt puts back ECHO at the close, and the phone would
    # hear its own hello from the prober's open line.)
    path = "/dev/" + {"uart": "ttyS0", "ftdi": "ttyUSB0"}[device]
    app = Program(ctx.g, "unseen-" + device, accessible=True)
    app.click(com)
    ctx.g.ok("cp /usr/bin/python3 /tmp/ModemManager && rm -f /tmp/prober.got")
    probers = []
    told = ("Another program %s the port during the wait and may have taken the phone's answer; "
            "this account cannot see which. It is likely ModemManager (process %d), which is "
            "running: sudo systemctl stop ModemManager")

    def probe():
        # Its first byte, and what follows it until the line is quiet for 300 ms.
        prober = int(ctx.g.ok(
            "/tmp/ModemManager -c 'import os, select, sys; "
            "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY); p = select.poll(); "
            "p.register(fd, select.POLLIN); p.poll(); got = os.read(fd, 4096); "
            "got += b\"\".join(iter(lambda: os.read(fd, 4096) if p.poll(300) else b\"\", b\"\")); "
            "open(\"/tmp/prober.got\", \"wb\").write(got)' %s >/dev/null 2>/tmp/prober.out & "
            "echo $!" % path))
        probers.append(prober)
        said = told % ("opened", prober)
        wait_for_window_text(ctx, app, said, prober, "the window to tell of the unseen reader")
        check(True, "root's reader during the wait is told: " + said)
        ctx.g.ok("kill -STOP %d" % app.pid)

    def hello_taken():
        try:
            wait_until(lambda: ctx.g.run("kill -0 %d" % probers[0])[0] != 0, 60,
                       "the prober to take the phone's hello")
        finally:
            ctx.g.ok("kill -CONT %d" % app.pid)
        got = ctx.g.run("wc -c </tmp/prober.got")[1].strip()
        check(got not in ("", "0"), "the prober took the phone's hello first (%s bytes)" % got)
    try:
        ctx.script_run(app, device, ENABLE, "9600 8O1", probe, hello_taken)
    finally:
        for prober in probers:
            ctx.g.run("kill %d" % prober)
    return app


def case_stale_lock(ctx, device, com):
    name = {"uart": "ttyS0", "ftdi": "ttyUSB0"}[device]
    # As a program that ended without removing it leaves it: a process that is gone.
    ctx.g.ok("printf '%%s\\nlumivane\\nguest\\n' 999999 >/run/lock/LCK..%s && "
             "chown %s /run/lock/LCK..%s" % (name, USER, name))
    app = Program(ctx.g, "stale-" + device)
    app.click(com)
    ctx.script_run(app, device, ENABLE, "9600 8O1")
    check(ctx.g.run("[ -e /run/lock/LCK..%s ]" % name)[0] != 0,
          "over a stale lock the script ran, and no lock is left")
    return app


# With a 16550 as COM 1 the adapter is COM 2, and shows its bytes and settings beside it; alone
# (COM 1, beside the phantoms) it is pulled and plugged back too.
UART_CASES = [case_enable_then_disable, case_disable_first, case_progress_painted,
              case_unseen_reader, case_stale_lock]
BESIDE_UART = [case_enable_then_disable, case_disable_first]
FTDI_CASES = [case_enable_then_disable, case_disable_first, case_progress_painted,
              case_pulled_during_wait, case_pulled_between_frames, case_other_reader,
              case_unseen_reader, case_stale_lock]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--deb", required=True)
    parser.add_argument("--phone", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--uart", action="store_true",
                        help="a 16550 on ttyS0 as well (otherwise ttyS0-ttyS3 are phantoms)")
    parser.add_argument("--name", default="guest", help="the guest's name in the report")
    parser.add_argument("--case", action="append",
                        help="run only this case (enable_then_disable, ...); repeatable")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # the phones and QEMU go too
    os.makedirs(args.work, exist_ok=True)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    guest = Guest(args)
    phones = {}
    results = []
    try:
        guest.prepare()
        phones["ftdi"] = Phone(args.phone, os.path.join(args.work, "phone-ftdi.log"))
        if args.uart:
            phones["uart"] = Phone(args.phone, os.path.join(args.work, "phone-uart.log"))
        start = time.monotonic()
        guest.boot(phones["uart"].device if args.uart else None, phones["ftdi"].device)
        print("booted in %.0f s: %s" % (time.monotonic() - start,
                                         guest.console().strip().splitlines()[0]), flush=True)
        # What udev's rule does on a Debian system; there is no udev in the guest.
        guest.ok("for i in $(seq 600); do [ -e /dev/ttyUSB0 ] && exit 0; sleep 0.1; done; exit 1")
        guest.ok("chgrp dialout /dev/ttyS* /dev/ttyUSB0 && chmod 660 /dev/ttyS* /dev/ttyUSB0")
        # -noreset: by default the X server starts afresh whenever its last client has gone
        # (a program that quit, each xdotool), and drops a connection made just then: a
        # program started at that moment ends at once (EPIPE, "could not connect to display").
        guest.ok("%s sh -c 'Xvfb :1 -nolisten tcp -noreset -screen 0 1024x768x24 -br -fbdir /tmp "
                 ">/tmp/xvfb.log 2>&1 &'" % AS_USER)
        guest.ok("for i in $(seq 600); do [ -e /tmp/.X11-unix/X1 ] && exit 0; sleep 0.1; done; "
                 "exit 1")
        # The session bus, and on it the accessibility bus (started now, not when first asked
        # for: then its address is empty until it is up).
        guest.ok("%s sh -c 'mkdir -m 700 $XDG_RUNTIME_DIR && dbus-daemon --session --fork "
                 "--address=$DBUS_SESSION_BUS_ADDRESS && (/usr/libexec/at-spi-bus-launcher "
                 "--launch-immediately >/tmp/a11y.log 2>&1 &)'" % AS_USER)
        wait_until(lambda: "unix:" in guest.ok(
            AS_USER + "dbus-send --session --print-reply --dest=org.a11y.Bus "
            "/org/a11y/bus org.a11y.Bus.GetAddress"), 120, "the accessibility bus")
        ctx = Context(guest, Trace(guest.trace_log), phones)

        listing = guest.ok(AS_USER + "strace -f -qq -e trace=openat -o /tmp/list-ports.strace "
                           "lumivane --list-ports")
        print("--list-ports:\n  " + listing.strip().replace("\n", "\n  "))
        plan = [("uart", "Option1", c) for c in UART_CASES] if args.uart else []
        plan += ([("ftdi", "Option2", c) for c in BESIDE_UART] if args.uart else
                 [("ftdi", "Option1", c) for c in FTDI_CASES])
        plan = [p for p in plan if not args.case or p[2].__name__[5:] in args.case]
        for device, com, case in plan:
            name = "%s %s: %s" % (args.name, device, case.__name__[5:])
            print("case " + name, flush=True)
            try:
                case(ctx, device, com).quit()
                results.append((name, True))
            except Failure as e:
                print("  FAIL:", e, flush=True)
                results.append((name, False))
                if guest.qemu.poll() is not None:
                    break
                for app in guest.programs:
                    app.kill()
                if guest.run("[ -e /dev/ttyUSB0 ]")[0] != 0:
                    ctx.plug()
        # Nothing the program did opened a port with no UART behind it.
        phantoms = "ttyS[0-9]" if not args.uart else "ttyS[1-9]"
        status, opened = guest.run("grep -h 'open.*\"/dev/%s' /tmp/*.strace" % phantoms)
        name = "%s: no phantom ttyS* opened" % args.name
        print("case " + name)
        results.append((name, status == 1))
        traced = guest.ok("ls /tmp/*.strace | wc -l").strip()
        print("  " + ("ok: none of %s traced programs (--list-ports too) opened one" % traced
                      if status == 1
                      else "FAIL: " + opened.strip()))
        if not args.uart:
            com1 = re.search(r"^COM 1.*$", listing, re.M)
            name = "%s: --list-ports names the adapter COM 1" % args.name
            print("case %s\n  %s" % (name, com1[0] if com1 else "(no COM 1)"))
            results.append((name, bool(com1) and "ttyUSB0" in com1[0]))
    except Failure as e:
        print("FAIL:", e, flush=True)
        results.append((args.name + ": setting up", False))
    finally:
        for p in phones.values():
            p.stop()
        guest.stop()
        with open(os.path.join(args.work, "console.log"), "a"):
            pass
    print("\n%s:" % args.name)
    for name, passed in results:
        print("  %s  %s" % ("pass" if passed else "FAIL", name))
    print("  logs (phone, trace, console) in", args.work)
    return 0 if results and all(p for _, p in results) else 1


if __name__ == "__main__":
    sys.exit(main())
