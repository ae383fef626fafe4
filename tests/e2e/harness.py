# SPDX-License-Identifier: MIT
"""What the end-to-end scripts share: checks and waits, the private X server and its window
manager, the phone simulator, and the parts of a program under test that do not depend on the
desktop it runs on."""
import argparse
import os
import re
import signal
import subprocess
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these scripts
REST_CLIENT = 95  # the main window's client height at rest, and during a run
RUN_CLIENT = 113
MENU = {"A": 20, "E": 62}  # x of "About" and "Exit" in the menu bar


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


waiting_for = None  # what wait_while_running waits for, told if the case's deadline ends it


def wait_while_running(proc, predicate, what):
    """Waits until `predicate` holds, for as long as `proc` runs: a loaded machine only makes the
    wait longer. A wait that never ends is ended by the case's deadline (end_case_after)."""
    global waiting_for
    waiting_for = what
    while True:
        value = predicate()
        if value:
            waiting_for = None
            return value
        if proc.poll() is not None:
            raise Failure("the program ended (status %d) before %s" % (proc.returncode, what))
        time.sleep(0.02)


def end_case_after(seconds):
    """A deadline for the whole case, before CTest's own, so that a wait which never ends fails
    with what the case saw rather than being killed."""
    def late(*_):
        raise Failure("the case was still not done after %d s%s" % (
            seconds, ", waiting for " + waiting_for if waiting_for else ""))
    signal.signal(signal.SIGALRM, late)
    signal.alarm(seconds)


def arguments():
    """The command line every script on Linux takes; each adds its own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--phone", required=True)
    parser.add_argument("--dir", required=True)
    return parser


def skip_or_fail(reason):
    """Something the test needs is not here: a skip, except in CI (CI=true), where it fails."""
    in_ci = os.environ.get("CI") == "true"
    print("%s: %s" % ("FAIL" if in_ci else "SKIP", reason))
    return 1 if in_ci else SKIP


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


class OpenboxDesktop:
    """Xvfb plus openbox, private to one test. The programs on it get the display and `env`,
    and not the variables in `drop`; openbox's output goes to `wm_log` (see start_openbox)."""

    def __init__(self, tmp, env, drop=(), wm_log=None):
        self.xvfb, display = start_xvfb()
        self.env = dict(os.environ, DISPLAY=display, **env)
        for name in drop:
            self.env.pop(name, None)
        self.wm = start_openbox(self.env, tmp, wm_log)

    def x(self, cmd):
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True).stdout

    def stop(self):
        stop_processes(self.wm, self.xvfb)


def window_geometry(info):
    """x, y, width, height and whether it is viewable, from xwininfo's report on a window."""
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
            get("Height"), "IsViewable" in info)


class XWindow:
    """A window on an OpenboxDesktop, by its id. A click rests CLICK_PAUSE seconds between the
    pointer's move and the press, and AFTER_CLICK seconds after it."""

    CLICK_PAUSE = 0.05
    AFTER_CLICK = 0.05

    def __init__(self, desktop, wid):
        self.d = desktop
        self.id = wid

    def geometry(self):
        return self.read_geometry(self.d.x(["xwininfo", "-id", self.id]))

    @staticmethod
    def read_geometry(info):
        return window_geometry(info)

    def viewable(self):
        return self.geometry()[4]

    def click_at(self, x, y):
        gx, gy, *_ = self.geometry()
        self.d.x(["xdotool", "mousemove", str(gx + x), str(gy + y), "sleep", str(self.CLICK_PAUSE),
                  "click", "1"])
        time.sleep(self.AFTER_CLICK)


class Program:
    """A program under test, started by the subclass as self.proc."""

    def exit_status(self, seconds=None):
        """The program's exit status once it ends (None if it has not within `seconds`)."""
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class XProgram(Program):
    """The program with its main window (self.main, an XWindow; self.menu_height) on an
    OpenboxDesktop (self.d), its controls at CONTROLS: pixels of the client area below the menu
    bar. The subclass says how windows are found (windows(name))."""

    CONTROLS = {}

    def find(self, name):
        found = self.windows(name)
        return found[0] if found else None

    def client_height(self):
        return self.main.geometry()[3] - self.menu_height

    def click(self, control):
        x, y = self.CONTROLS[control]
        self.main.click_at(x, self.menu_height + y)

    def menu(self, item):
        self.main.click_at(MENU[item], self.menu_height // 2)

    def at_rest(self):
        return self.client_height() == REST_CLIENT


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

    def finish(self, seconds=None):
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
