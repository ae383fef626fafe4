#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program on real desktops, driven with the keyboard and the mouse as a person does.

Each desktop runs private to the test: Xvfb with a window manager (openbox, xfwm4, i3), or sway
headless, with the program on Wayland itself or on sway's XWayland. Focus, positions and window
states are read from the desktop itself (the window manager's _NET_ACTIVE_WINDOW and the X
server's geometry; sway's tree). Keys go to whatever has the focus; nothing is activated by the
test before a key is pressed.

    desktops.py --app PATH --phone PATH --dir DIR DESKTOP

A desktop that cannot start here is skipped (status 77) with its reason, except with CI=true.
"""
import glob
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (REST_CLIENT, RUN_CLIENT, Failure, Phone, Program, arguments,  # noqa: E402
                     check, lock_file, skip_or_fail, start_xvfb, stop_processes, wait_until,
                     window_geometry)

SCREEN = (1024, 768)
GROWTH = RUN_CLIENT - REST_CLIENT  # the status row a run brings into view
# Controls, in pixels of the main window's client area below the menu bar.
PROCESS = (148, 64)
COM1 = (242, 24)
COM2 = (242, 40)
ABOUT_MENU = 20  # x of "About" in the menu bar
ABOUT_CLOSE = (216, 28)  # About's Close button, in About's client area


class CannotStart(Exception):
    """The desktop is not there on this machine; the reason says why."""


def run(cmd, env, **kw):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, **kw)


class Win:
    def __init__(self, wid, title, x, y, w, h):
        self.id, self.title, self.x, self.y, self.w, self.h = wid, title, x, y, w, h

    def __repr__(self):
        return "%s %r at %d,%d %dx%d" % (self.id, self.title, self.x, self.y, self.w, self.h)


class X11Desktop:
    """Xvfb with a window manager."""

    def __init__(self, wm, tmp):
        self.name = wm
        for tool in ("Xvfb", wm, "xdotool", "xwininfo", "wmctrl", "xprop", "dbus-daemon",
                     "xmessage"):
            if not shutil.which(tool):
                raise CannotStart("%s is not installed" % tool)
        self.xvfb, display = start_xvfb("%dx%dx24" % SCREEN, CannotStart)
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=tmp,
                        HOME=tmp)
        self.env.pop("QT_QPA_PLATFORMTHEME", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        # A session bus of its own: xfwm4 reads its settings over it.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        command = {
            "openbox": ["openbox", "--sm-disable"],
            "xfwm4": ["xfwm4", "--compositor=off", "--sm-client-disable"],
            "i3": ["i3", "-c", self.i3_config(tmp)],
        }[wm]
        self.log = tempfile.TemporaryFile(mode="w+")
        self.wm = subprocess.Popen(command, env=self.env, stdout=self.log,
                                   stderr=subprocess.STDOUT)

        def managing():
            if self.wm.poll() is not None:
                self.log.seek(0)
                raise CannotStart("%s ended: %s" % (wm, self.log.read().strip()[-400:]))
            return "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        try:
            wait_until(managing, 30, wm + " to manage the screen")
        except Failure as e:
            raise CannotStart(str(e))
        time.sleep(0.5)  # its start-up work done before the first window comes

    @staticmethod
    def i3_config(tmp):
        path = os.path.join(tmp, "i3.config")
        with open(path, "w") as f:
            # No bar, no focus that follows the pointer: focus changes only as the program and
            # i3 itself decide.
            f.write("focus_follows_mouse no\nfont pango:DejaVu Sans 8\n")
        return path

    def x(self, cmd):
        return run(cmd, self.env).stdout

    def focus_elsewhere(self):
        """Gives the focus to another program's window, as a terminal has it when the user
        starts the program from it."""
        self.other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another program"],
                                      env=self.env, stderr=subprocess.DEVNULL)
        other = wait_until(lambda: self.x(["xdotool", "search", "--onlyvisible", "--class",
                                           "Xmessage"]).split(), 10,
                           "another program's window")[0]
        self.x(["xdotool", "windowactivate", "--sync", other])
        wait_until(lambda: self.focused() == other, 5, "the focus on another program")
        return self.other

    def windows(self, pid):
        found = []
        for wid in self.x(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                           "--name", ""]).split():
            info = self.x(["xwininfo", "-id", wid])
            title = re.search(r'Window id: \S+ "(.*)"', info)
            if "IsViewable" in info:
                found.append(Win(wid, title.group(1) if title else "",
                                 *window_geometry(info)[:4]))
        return found

    def focused(self):
        """The window manager's active window (_NET_ACTIVE_WINDOW)."""
        return self.x(["xdotool", "getactivewindow"]).strip() or None

    def focus_detail(self):
        return "X input focus: %s" % (self.x(["xdotool", "getwindowfocus"]).strip() or None)

    def key(self, key):
        self.x(["xdotool", "key", key])

    def click(self, x, y):
        self.x(["xdotool", "mousemove", "--sync", str(x), str(y), "sleep", "0.05", "click", "1"])

    def move(self, win, x, y):
        self.x(["xdotool", "windowmove", win.id, str(x), str(y)])

    def close(self, win):
        self.x(["wmctrl", "-i", "-c", win.id])

    def stop(self):
        stop_processes(self.wm, self.xvfb, self.bus)


def screen_reader_desktop(tmp):
    """Openbox on Xvfb, as a screen reader finds it: the program's accessibility bridge on, and
    this process on the desktop's display and session bus, to read the program's tree there."""
    desktop = X11Desktop("openbox", tmp)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
    os.environ["DISPLAY"] = desktop.env["DISPLAY"]
    desktop.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    return desktop


class WaylandPointer:
    """A pointer for a headless sway, which has none: a client of wlroots' virtual-pointer
    protocol, spoken on the Wayland socket directly."""

    BTN_LEFT = 0x110

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        registry = self.new_id()
        self.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        globals_ = {}
        buf = b""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise CannotStart("sway closed the Wayland connection")
            buf += chunk
            done = False
            while len(buf) >= 8:
                obj, word = struct.unpack("<II", buf[:8])
                size, opcode = word >> 16, word & 0xFFFF
                if len(buf) < size:
                    break
                body, buf = buf[8:size], buf[size:]
                if obj == registry and opcode == 0:  # wl_registry.global
                    name, length = struct.unpack("<II", body[:8])
                    interface = body[8:8 + length - 1].decode()
                    globals_[interface] = name
                elif obj == callback:
                    done = True
            if done:
                break
        manager_name = globals_.get("zwlr_virtual_pointer_manager_v1")
        if manager_name is None:
            raise CannotStart("sway offers no virtual pointer")
        manager = self.new_id()
        iface = b"zwlr_virtual_pointer_manager_v1\0"
        iface += b"\0" * (-len(iface) % 4)
        self.send(registry, 0, struct.pack("<I", manager_name) +
                  struct.pack("<I", len("zwlr_virtual_pointer_manager_v1") + 1) + iface +
                  struct.pack("<II", 1, manager))  # wl_registry.bind
        self.pointer = self.new_id()
        self.send(manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, args):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(args)) << 16 | opcode) + args)

    def stamp(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def click(self, x, y):
        # Comes in from one pixel off, as a hand does: a window sees the pointer enter and then
        # move before the button goes down.
        for dx in (1, 0):
            self.send(self.pointer, 1, struct.pack("<IIIII", self.stamp(), x + dx, y, *SCREEN))
            self.send(self.pointer, 4, b"")  # frame
            time.sleep(0.1)
        for state in (1, 0):
            self.send(self.pointer, 2, struct.pack("<III", self.stamp(), self.BTN_LEFT, state))
            self.send(self.pointer, 4, b"")
            time.sleep(0.1)


class SwayDesktop:
    """sway with its headless back end; the program on Wayland itself or on XWayland."""

    def __init__(self, xwayland, tmp):
        self.name = "sway-xwayland" if xwayland else "sway"
        for tool in ["sway", "swaymsg", "wtype", "setpriv"] + (["Xwayland", "xhost"] if xwayland
                                                              else []):
            if not shutil.which(tool):
                raise CannotStart("%s is not installed" % tool)
        # sway refuses to run as root: then it runs as nobody. An ordinary user runs it as
        # itself. Either way in a runtime folder of its own.
        as_root = os.geteuid() == 0
        self.runtime = tempfile.mkdtemp(prefix="sway-")
        if as_root:
            os.chown(self.runtime, 65534, 65534)
        os.chmod(self.runtime, 0o700)
        ready = os.path.join(self.runtime, "ready")
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("xwayland %s\n" % ("force" if xwayland else "disable"))
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n" % SCREEN)
            f.write("focus_follows_mouse no\n")
            # Run from root, sway and its XWayland run as nobody: nobody lets root in.
            grant = "xhost +si:localuser:root >/dev/null 2>&1; " if xwayland and as_root else ""
            f.write("exec sh -c '%secho \"$DISPLAY\" > %s.tmp && mv %s.tmp %s'\n" %
                    (grant, ready, ready, ready))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
               "XDG_RUNTIME_DIR": self.runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.log = tempfile.TemporaryFile(mode="w+")
        drop = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]
        self.sway = subprocess.Popen((drop if as_root else []) + ["sway", "-c", config], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)

        def started():
            if self.sway.poll() is not None:
                self.log.seek(0)
                raise CannotStart("sway ended: " + self.log.read().strip()[-400:])
            return os.path.exists(ready) and glob.glob(self.runtime + "/wayland-*[0-9]")
        try:
            wait_until(started, 30, "sway")
        except Failure as e:
            self.stop()
            raise CannotStart(str(e))
        display = [p for p in glob.glob(self.runtime + "/wayland-*") if not p.endswith(".lock")]
        self.env = dict(os.environ, XDG_RUNTIME_DIR=tmp, HOME=tmp, WAYLAND_DISPLAY=display[0],
                        SWAYSOCK=glob.glob(self.runtime + "/sway-ipc.*")[0])
        self.env.pop("QT_QPA_PLATFORMTHEME", None)
        if xwayland:
            with open(ready) as f:
                x_display = f.read().strip()
            if not x_display:
                self.stop()  # a skipped desktop leaves nothing running
                raise CannotStart("sway started no XWayland")
            self.env.update(QT_QPA_PLATFORM="xcb", DISPLAY=x_display)
        else:
            self.env.update(QT_QPA_PLATFORM="wayland")
            self.env.pop("DISPLAY", None)
        self.pointer = WaylandPointer(display[0])

    def tree(self):
        out = run(["swaymsg", "-t", "get_tree"], self.env).stdout
        return json.loads(out) if out else {}

    def nodes(self):
        todo = [self.tree()]
        while todo:
            n = todo.pop()
            if n.get("pid"):
                yield n
            todo += n.get("nodes", []) + n.get("floating_nodes", [])

    def windows(self, pid):
        # The window's own content: sway's rect holds its border too.
        return [Win(str(n["id"]), n.get("name") or "", n["rect"]["x"] + n["window_rect"]["x"],
                    n["rect"]["y"] + n["window_rect"]["y"], n["window_rect"]["width"],
                    n["window_rect"]["height"])
                for n in self.nodes() if n["pid"] == pid and n.get("visible", True)]

    def focused(self):
        for n in self.nodes():
            if n.get("focused"):
                return str(n["id"])
        return None

    def key(self, key):
        # wtype's keyboard exists only while it runs: the pause lets the program take it up
        # before the key comes.
        run(["wtype", "-s", "300", "-k", key], self.env)

    def click(self, x, y):
        self.pointer.click(x, y)

    def move(self, win, x, y):
        run(["swaymsg", "[con_id=%s]" % win.id, "move", "position", str(x), str(y)], self.env)

    def close(self, win):
        run(["swaymsg", "[con_id=%s]" % win.id, "kill"], self.env)

    def stop(self):
        stop_processes(self.sway)
        shutil.rmtree(self.runtime, ignore_errors=True)


DESKTOPS = {
    "openbox": lambda tmp: X11Desktop("openbox", tmp),
    "xfwm4": lambda tmp: X11Desktop("xfwm4", tmp),
    "i3": lambda tmp: X11Desktop("i3", tmp),
    "sway": lambda tmp: SwayDesktop(False, tmp),
    "sway-xwayland": lambda tmp: SwayDesktop(True, tmp),
}


class App(Program):
    """The program on the desktop, seen as the desktop sees it."""

    def __init__(self, desktop, path, started):
        self.d = desktop
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([path], env=desktop.env, stdout=subprocess.DEVNULL,
                                     stderr=self.errors)
        started.append(self)
        self.main = wait_until(lambda: self.window("Vodrell"), 15, "the main window")
        self.rest_height = self.main.h
        self.menu_height = self.rest_height - REST_CLIENT
        time.sleep(0.3)

    def window(self, title, other_than=None):
        for w in self.d.windows(self.proc.pid):
            if title in w.title and (other_than is None or w.id != other_than.id):
                return w
        return None

    def now(self):
        return self.window("Vodrell", None) and next(
            (w for w in self.d.windows(self.proc.pid) if w.id == self.main.id), None)

    def running(self):
        w = self.now()
        return w and w.h >= self.rest_height + GROWTH

    def at_rest(self):
        w = self.now()
        return w and w.h == self.rest_height

    def click(self, point, window=None):
        w = window or self.now()
        self.d.click(w.x + point[0], w.y + self.menu_height + point[1])

    def about(self):
        w = self.now()
        self.d.click(w.x + ABOUT_MENU, w.y + self.menu_height // 2)
        return wait_until(lambda: self.window("About"), 5, "About")

    def failure_box(self):
        return wait_until(lambda: self.window("Vodrell", other_than=self.main), 10,
                          "the failure box")

    def focus_on(self, win, what):
        wait_until(lambda: self.d.focused() == win.id, 3, "the focus on " + what)
        check(self.d.focused() == win.id, "the focus is on " + what)


def run_with_key(ctx, app, key, phone):
    ctx.desktop.key(key)
    wait_until(app.running, 5, key + " to start a run")
    check(True, key + " pressed PROCESS")
    phone.power_on()


# The cases: each starts the program afresh on the same desktop --------------------------------

def case_focus_at_start_and_keys(ctx):
    if hasattr(ctx.desktop, "focus_elsewhere"):
        ctx.others.append(ctx.desktop.focus_elsewhere())
    app = ctx.app()
    app.focus_on(app.main, "the main window at start")
    phone = ctx.phone("--expect", "on", "--runs", "2")
    run_with_key(ctx, app, "Return", phone)
    phone.wait_for(r"run 1: NetMonitor switched on")
    wait_until(app.at_rest, 5, "the end of the run")
    app.focus_on(app.main, "the main window after the run")
    run_with_key(ctx, app, "KP_Enter", phone)
    check(phone.finish() == 0, "both runs reached the phone exactly")
    wait_until(app.at_rest, 5, "the end of run 2")


def case_focus_after_failure_box(ctx):
    app = ctx.app()
    app.click(COM2)
    app.click(PROCESS)  # COM 2 is missing here
    box = app.failure_box()
    app.focus_on(box, "the failure box")
    ctx.desktop.key("Return")
    wait_until(lambda: not app.window("Vodrell", other_than=app.main), 5, "the box to close")
    wait_until(app.at_rest, 5, "rest")
    app.focus_on(app.main, "the main window after the failure box")
    app.click(COM1)
    time.sleep(0.2)
    phone = ctx.phone("--expect", "on")
    run_with_key(ctx, app, "Return", phone)
    check(phone.finish() == 0, "after the box a run reaches the phone exactly")


def case_about_at_one_place(ctx):
    app = ctx.app()
    about = app.about()
    app.focus_on(about, "About")
    first = (about.x, about.y)
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    app.focus_on(app.main, "the main window after About")
    about = app.about()
    check((about.x, about.y) == first,
          "About opens where it opened before (%d,%d, first %d,%d)" % (about.x, about.y, *first))
    app.click((ABOUT_CLOSE[0], ABOUT_CLOSE[1] - app.menu_height), about)
    wait_until(lambda: not app.window("About"), 5, "Close to close About")
    app.focus_on(app.main, "the main window after About's Close")


def case_menu_from_keyboard(ctx):
    app = ctx.app()
    app.focus_on(app.main, "the main window at start")
    ctx.desktop.key("F10")  # the menu bar, its first entry: About
    time.sleep(0.3)
    ctx.desktop.key("Return")
    about = wait_until(lambda: app.window("About"), 5, "F10 and Return to open About")
    check(True, "F10 and Return open About")
    app.focus_on(about, "About")
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    app.focus_on(app.main, "the main window after About")
    ctx.desktop.key("F10")
    time.sleep(0.3)
    ctx.desktop.key("Right")  # Exit
    time.sleep(0.3)
    ctx.desktop.key("Return")
    check(app.exit_status() == 0, "F10, Right and Return choose Exit: the program ends with 0")


def case_wm_close_during_failure_box(ctx):
    app = ctx.app()
    phone = ctx.phone("--hang-up-after", "1500")
    lock = lock_file(os.path.realpath(os.path.join(ctx.args.dir, "com1")))
    app.click(PROCESS)
    wait_until(app.running, 5, "the wait")
    box = app.failure_box()
    held = os.path.exists(lock)
    ctx.desktop.close(app.main)
    status = app.exit_status()
    check(status == 0, "the window manager's close during the failure box ends the program "
          "with status 0 (%s)" % status)
    check(not os.path.exists(lock), "and the port's lock is gone (it was %s while the box was "
          "up)" % ("there" if held else "not there"))
    del box
    phone.stop()


def case_stays_put(ctx):
    app = ctx.app()
    ctx.desktop.move(app.main, 100, 120)
    wait_until(lambda: app.now().x != app.main.x or app.now().y != app.main.y, 5,
               "the window to move")
    time.sleep(0.5)
    placed = (app.now().x, app.now().y)
    phone = ctx.phone("--expect", "on")
    app.click(PROCESS)
    wait_until(app.running, 5, "the run")
    time.sleep(0.3)
    w = app.now()
    check((w.x, w.y) == placed, "during the run the window stays where it was put (%d,%d, put "
          "at %d,%d)" % (w.x, w.y, *placed))
    phone.power_on()
    check(phone.finish() == 0, "the run reached the phone exactly")
    wait_until(app.at_rest, 5, "rest")
    time.sleep(0.3)
    w = app.now()
    check((w.x, w.y) == placed, "after the run too (%d,%d)" % (w.x, w.y))


CASES = [(name[5:], fn) for name, fn in list(globals().items()) if name.startswith("case_")]


class Context:
    def __init__(self, args, desktop):
        self.args = args
        self.desktop = desktop
        self.apps = []
        self.phones = []
        self.others = []  # other programs' windows

    def app(self):
        return App(self.desktop, self.args.app, self.apps)

    def phone(self, *extra):
        p = Phone(self.args.phone, os.path.join(self.args.dir, "com1"), *extra)
        self.phones.append(p)
        return p

    def end_case(self):
        errors = ""
        for p in self.phones:
            p.stop()
        for p in self.others:
            p.terminate()
            p.wait()
        for a in self.apps:
            a.stop()
            a.errors.seek(0)
            errors += a.errors.read()
        self.apps, self.phones, self.others = [], [], []
        return errors


def main():
    parser = arguments()
    parser.add_argument("desktop", choices=sorted(DESKTOPS))
    parser.add_argument("cases", nargs="*", help="only these cases")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        try:
            desktop = DESKTOPS[args.desktop](tmp)
        except CannotStart as e:
            return skip_or_fail("%s cannot start here: %s" % (args.desktop, e))
        ctx = Context(args, desktop)
        failed = []
        try:
            for name, fn in CASES:
                if args.cases and name not in args.cases:
                    continue
                print("case", name, "on", args.desktop, flush=True)
                try:
                    fn(ctx)
                except Failure as e:
                    print("FAIL:", e, flush=True)
                    for a in ctx.apps:
                        print("  the program's windows:", desktop.windows(a.proc.pid),
                              "focus:", desktop.focused(),
                              getattr(desktop, "focus_detail", lambda: "")(),
                              "exit status:", a.proc.poll())
                    failed.append(name)
                errors = ctx.end_case()
                if errors.strip():
                    print("  the program's error output:\n    " +
                          errors.strip().replace("\n", "\n    "))
        finally:
            desktop.stop()
    if failed:
        print("failed on %s: %s" % (args.desktop, ", ".join(failed)))
        return 1
    print("passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
