#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The phone's first byte to the script's last byte, as the user gets it.

Runs the shipped program (COM 1 at a path of the benchmark's) with its window on a private Xvfb
under openbox, presses PROCESS with a real click, plays the phone on a pseudo-terminal and times
from the byte it sends to the last byte of the script. In the same run, the same timing of a
plain POSIX writer doing the same open, write, drain and close brackets. Prints figures; passes
or fails nothing.

It runs through tests/private-locks.sh, in a private mount namespace with a RAM file system on
/run/lock, as a booted desktop has it, so the lock file costs what it costs there; the machine's
own lock folder is not touched.

    bench_window [runs]     (default 30 per script)
    bench_window --load N [--no-busy-x] [runs]
        each script is timed as the machine is and then again with a load that can be
        repeated: N processes that keep a core busy each, and a client that keeps the X server
        busy drawing (busy_x_client; not with --no-busy-x), as a busy desktop has them. The
        two are printed together, each with the load average before and after it.
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (the desktop, the program and the layout of the end-to-end tests)

SCRIPTS = {"enable": (48, None), "disable": (60, "Check2")}


class Line:
    """A pseudo-terminal linked at COM 1; the slave end stays open here."""

    def __init__(self, link):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(self.path, link)

    def drain(self):
        while select.select([self.master], [], [], 0.05)[0]:
            os.read(self.master, 4096)

    def time_script(self, expected):
        """Sends the phone's byte; milliseconds until `expected` bytes have come back."""
        self.drain()
        first = time.perf_counter()
        os.write(self.master, b"\x01")
        got, last = 0, first
        while got < expected:
            if not select.select([self.master], [], [], 5)[0]:
                raise RuntimeError("only %d of %d bytes arrived" % (got, expected))
            got += len(os.read(self.master, 4096))
            last = time.perf_counter()
        return (last - first) * 1000.0


class Load:
    """N processes spinning on a core each and, given its path, one client keeping the X server
    busy."""

    def __init__(self, cpus, busy_x_client, env):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                      for _ in range(cpus)]
        if busy_x_client:
            self.procs.append(subprocess.Popen([busy_x_client], env=env))
        time.sleep(1)  # let them get going
        self.describe = "%d busy processes%s" % (cpus, " and a busy X client" if busy_x_client
                                                  else ", the X server left alone")

    def stop(self):
        for p in self.procs:
            p.kill()
            p.wait()


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def time_runs(app, line, args, name, size):
    """Times `args.runs` runs of the program and of the plain writer, one after the other."""
    ours, posix = [], []
    for _ in range(args.runs):
        app.click("Command1")
        app.wait(lambda: os.path.exists(harness.lock_file(line.path)), "the wait")
        time.sleep(0.05)
        ours.append(line.time_script(size))
        app.wait(app.at_rest, "rest")

        writer = subprocess.Popen([args.writer, "--posix-writer", name, line.path])
        time.sleep(0.05)  # let it open the line and wait
        posix.append(line.time_script(size))
        writer.wait(5)
    return ours, posix


def report(name, size, wire, ours, posix, conditions):
    med, pmed = statistics.median(ours), statistics.median(posix)
    print("  %-7s %2d bytes, %s:" % (name, size, conditions))
    print("          lumivane median %.2f ms (min %.2f, max %.2f)   posix writer median %.2f ms "
          "(min %.2f)" % (med, min(ours), max(ours), pmed, min(posix)))
    print("          wire %.2f ms at 9600 8O1; (script + wire) / wire = %.3f "
          "(posix writer %.3f)" % (wire, (med + wire) / wire, (pmed + wire) / wire))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--busy-x-client")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--load", type=int, metavar="N",
                        help="time each script again with N busy processes and a busy X client")
    parser.add_argument("--no-busy-x", action="store_true",
                        help="with --load, only the busy processes")
    parser.add_argument("runs", nargs="?", type=int, default=30)
    args = parser.parse_args()
    if args.no_busy_x:
        args.busy_x_client = None
    elif args.load is not None and not (args.busy_x_client and
                                        os.path.exists(args.busy_x_client)):
        parser.error("--load needs the busy X client, built on X11 only")

    lockfs = subprocess.run(["stat", "-f", "-c", "%T", "/var/lock/"], capture_output=True,
                            text=True).stdout.strip()
    print("shipped program with its window on Xvfb under openbox; lock folder on %s; %d runs "
          "per script; %d cores" % (lockfs, args.runs, os.cpu_count()))
    with tempfile.TemporaryDirectory() as tmp:
        desktop = harness.start_desktop("openbox", tmp)
        line = Line(os.path.join(args.dir, "com1"))
        started = []
        load = None
        try:
            app = harness.LinuxProgram(desktop, args.app)
            started.append(app)
            app.show()
            for name, (size, box) in SCRIPTS.items():
                if box:
                    app.click(box)
                wire = float(subprocess.run([args.writer, "--wire-ms", str(size), "9600,o,8,1"],
                                            capture_output=True, text=True, check=True).stdout)
                before = load_average()
                ours, posix = time_runs(app, line, args, name, size)
                report(name, size, wire, ours, posix, "nothing added (load average %s to %s)" %
                       (before, load_average()))
                if args.load is not None:
                    load = Load(args.load, args.busy_x_client, desktop.env)
                    before = load_average()
                    ours, posix = time_runs(app, line, args, name, size)
                    conditions = "with %s (load average %s to %s)" % (
                        load.describe, before, load_average())
                    load.stop()
                    load = None
                    report(name, size, wire, ours, posix, conditions)
        finally:
            if load is not None:
                load.stop()
            for a in started:
                a.stop()
            desktop.stop()


if __name__ == "__main__":
    main()
