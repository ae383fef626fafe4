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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("runs", nargs="?", type=int, default=30)
    args = parser.parse_args()

    lockfs = subprocess.run(["stat", "-f", "-c", "%T", "/var/lock/"], capture_output=True,
                            text=True).stdout.strip()
    print("shipped program with its window on Xvfb under openbox; lock folder on %s; %d runs "
          "per script" % (lockfs, args.runs))
    with tempfile.TemporaryDirectory() as tmp:
        desktop = harness.start_desktop("openbox", tmp)
        line = Line(os.path.join(args.dir, "com1"))
        started = []
        try:
            app = harness.LinuxProgram(desktop, args.app)
            started.append(app)
            app.show(15)
            for name, (size, box) in SCRIPTS.items():
                if box:
                    app.click(box)
                ours, posix = [], []
                for _ in range(args.runs):
                    app.click("Command1")
                    harness.wait_until(lambda: os.path.exists(harness.lock_file(line.path)), 5,
                                       "the wait")
                    time.sleep(0.05)
                    ours.append(line.time_script(size))
                    harness.wait_until(app.at_rest, 5, "rest")

                    writer = subprocess.Popen([args.writer, "--posix-writer", name, line.path])
                    time.sleep(0.05)  # let it open the line and wait
                    posix.append(line.time_script(size))
                    writer.wait(5)
                wire = float(subprocess.run([args.writer, "--wire-ms", str(size), "9600,o,8,1"],
                                            capture_output=True, text=True, check=True).stdout)
                med, pmed = statistics.median(ours), statistics.median(posix)
                print("  %-7s %2d bytes: lumivane median %.2f ms (min %.2f, max %.2f)   "
                      "posix writer median %.2f ms (min %.2f)" %
                      (name, size, med, min(ours), max(ours), pmed, min(posix)))
                print("          wire %.2f ms at 9600 8O1; (script + wire) / wire = %.3f "
                      "(posix writer %.3f)" % (wire, (med + wire) / wire, (pmed + wire) / wire))
        finally:
            for a in started:
                a.stop()
            desktop.stop()


if __name__ == "__main__":
    main()
