# SPDX-License-Identifier: MIT
"""What the end-to-end scripts share: checks and waits, the private X server and its window
manager, the phone simulator, and the parts of a program under test that do not depend on the
desktop it runs on."""
import os
import re
import subprocess
import tempfile
import time


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("  ok:", what, flush=True)


def wait_until(predicate, seconds, what, step=0.02):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise Failure("timed out waiting for " + what)


def lock_file(device):
    """Where QSerialPort keeps the lock of a device under /dev."""
    return "/var/lock/LCK.." + device[len("/dev/"):].replace("/", "_")


def start_xvfb(screen="1024x768x24", failure=Failure):
    """Starts Xvfb on a free display; returns the process and its display (":N")."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten",
                             "tcp"], pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise failure("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()


def start_openbox(env, tmp, log=None):
    """Openbox, waited for until it manages windows: it runs its --startup command only then,
    and a window mapped before that could be left unmanaged, and never shown. With a `log` its
    output goes there and its early end is a failure that shows it."""
    ready = os.path.join(tmp, "wm-ready")
    out = log if log is not None else subprocess.DEVNULL
    wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + ready], env=env,
                          stdout=out, stderr=subprocess.STDOUT if log is not None else out)

    def wm_ready():
        if log is not None and wm.poll() is not None:
            log.seek(0)
            raise Failure("the window manager ended: " + log.read())
        return os.path.exists(ready)
    wait_until(wm_ready, 30, "the window manager")
    return wm


def stop_processes(*procs):
    for p in procs:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()


def window_geometry(info):
    """x, y, width, height and whether it is viewable, from xwininfo's report on a window."""
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
            get("Height"), "IsViewable" in info)


class Program:
    """A program under test, started by the subclass as self.proc."""

    def exit_status(self, seconds=10):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def open_fds(pid):
    """The targets of a process's open descriptors, less the eventfds Qt's and GLib's worker
    threads come and go with."""
    base = f"/proc/{pid}/fd"
    targets = []
    for fd in os.listdir(base):
        try:
            targets.append(os.readlink(os.path.join(base, fd)))
        except FileNotFoundError:
            pass
    return sorted(t for t in targets if t != "anon_inode:[eventfd]")


def accessible_application(pid, seconds=15):
    """The program with process `pid` on the accessibility bus, once it is there."""
    import pyatspi

    def application():
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            if a is not None and a.get_process_id() == pid:
                return a
        return None
    return wait_until(application, seconds, "the program on the accessibility bus")


class Phone:
    def __init__(self, path, link, *args):
        self.out = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([path, "--link", link, *args], stdin=subprocess.PIPE,
                                     stdout=self.out, stderr=subprocess.STDOUT, text=True)
        wait_until(lambda: "phone on" in self.text(), 10, "the phone simulator")
        self.device = re.search(r"phone on (\S+)", self.text()).group(1)

    def text(self):
        self.out.seek(0)
        return self.out.read()

    def power_on(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()

    def wait_for(self, pattern, seconds=10):
        return wait_until(lambda: re.search(pattern, self.text()), seconds, repr(pattern))

    def finish(self, seconds=15):
        try:
            status = self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            status = self.proc.wait(5)
        print("  phone said:\n    " + self.text().strip().replace("\n", "\n    "), flush=True)
        return status

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
