#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program on real desktops, driven with the keyboard and the mouse as a person does.

Each desktop runs private to the test: Xvfb with a window manager (openbox, xfwm4, i3), sway
headless, GNOME Shell headless or on Xvfb, KWin on its virtual back end or kwin_x11 on Xvfb, with
the program on Wayland itself or on X11 (XWayland under sway and KWin). Focus, positions and
window states are read from the desktop itself (the window manager's _NET_ACTIVE_WINDOW and the
X server's geometry; sway's tree; GNOME Shell's Eval; a KWin script). Keys and clicks come from
the desktop's own input: the X server's test extension, wlroots' virtual pointer and wtype,
Clutter's virtual devices made inside GNOME Shell, KWin's fake input. Keys go to whatever has the
focus; nothing is activated by the test before a key is pressed.

    desktops.py --app PATH --phone PATH --dir DIR DESKTOP

A desktop that cannot start here is skipped (status 77) with its reason, except with CI=true.
"""
import ast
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
        self.honours_minimize_hint = wm != "openbox"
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

    def drag(self, start, end):
        self.x(["xdotool", "mousemove", "--sync", str(start[0]), str(start[1]), "sleep", "0.1",
                "mousedown", "1"] + sum((["mousemove", "--sync",
                                          str(start[0] + (end[0] - start[0]) * i // 4),
                                          str(start[1] + (end[1] - start[1]) * i // 4),
                                          "sleep", "0.1"] for i in range(1, 5)), []) +
               ["mouseup", "1", "sleep", "0.2"])

    def move(self, win, x, y):
        self.x(["xdotool", "windowmove", win.id, str(x), str(y)])

    def close(self, win):
        self.x(["wmctrl", "-i", "-c", win.id])

    def minimize(self, win):
        self.x(["xdotool", "windowminimize", win.id])

    def listed(self, win, pid):
        """Where the desktop lists `win`: its taskbar (and, on KWin, its window switcher)."""
        state = self.x(["xprop", "-id", win.id, "_NET_WM_STATE"])
        return {"taskbar": "_NET_WM_STATE_SKIP_TASKBAR" not in state}

    def actions(self, win, pid):
        """What the window manager lets the user do with `win` (_NET_WM_ALLOWED_ACTIONS), as
        a set of "maximize", "minimize", ...; None where it does not say."""
        return net_wm_actions(self.x(["xprop", "-id", win.id, "_NET_WM_ALLOWED_ACTIONS"]))

    def stop(self):
        stop_processes(self.wm, self.xvfb, self.bus)


def net_wm_actions(xprop):
    if "_NET_WM_ACTION_" not in xprop:
        return None
    return {a.lower().split("_")[0] for a in re.findall(r"_NET_WM_ACTION_(\w+)", xprop)}


def screen_reader_desktop(tmp):
    """Openbox on Xvfb, as a screen reader finds it: the program's accessibility bridge on, and
    this process on the desktop's display and session bus, to read the program's tree there."""
    desktop = X11Desktop("openbox", tmp)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
    os.environ["DISPLAY"] = desktop.env["DISPLAY"]
    desktop.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    return desktop


class WaylandClient:
    """A bare Wayland client on `path`, spoken on the socket directly: the globals the
    compositor offers, and requests on the objects bound from them."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.registry = self.new_id()
        self.send(1, 1, struct.pack("<I", self.registry))  # wl_display.get_registry
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        self.globals = {}
        buf = b""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise CannotStart("the compositor closed the Wayland connection")
            buf += chunk
            done = False
            while len(buf) >= 8:
                obj, word = struct.unpack("<II", buf[:8])
                size, opcode = word >> 16, word & 0xFFFF
                if len(buf) < size:
                    break
                body, buf = buf[8:size], buf[size:]
                if obj == self.registry and opcode == 0:  # wl_registry.global
                    name, length = struct.unpack("<II", body[:8])
                    interface = body[8:8 + length - 1].decode()
                    version = struct.unpack("<I", body[8 + length + (-length % 4):][:4])[0]
                    self.globals[interface] = (name, version)
                elif obj == callback:
                    done = True
            if done:
                break

    def bind(self, interface, version):
        """The global `interface` at `version`, bound; None where it is not offered."""
        name, offered = self.globals.get(interface, (None, 0))
        if name is None or offered < version:
            return None
        obj = self.new_id()
        iface = interface.encode() + b"\0"
        iface += b"\0" * (-len(iface) % 4)
        self.send(self.registry, 0, struct.pack("<II", name, len(interface) + 1) + iface +
                  struct.pack("<II", version, obj))  # wl_registry.bind
        return obj

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, args):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(args)) << 16 | opcode) + args)

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


BTN_LEFT = 0x110
# Linux input key codes of the keys the cases press, by their X11 names.
KEYCODES = {"Return": 28, "KP_Enter": 96, "Escape": 1, "space": 57, "Tab": 15, "F10": 68,
            "Right": 106, "Left": 105, "Down": 108, "Up": 103}


def hand_click(move, button, x, y):
    """Comes in from one pixel off, as a hand does: a window sees the pointer enter and then
    move before the button goes down."""
    for dx in (1, 0):
        move(x + dx, y)
        time.sleep(0.1)
    for state in (1, 0):
        button(state)
        time.sleep(0.1)


def hand_drag(move, button, start, end, steps=4):
    """Presses at `start`, moves in steps to `end` with the button held, lets go."""
    move(*start)
    time.sleep(0.1)
    button(1)
    time.sleep(0.1)
    for i in range(1, steps + 1):
        move(start[0] + (end[0] - start[0]) * i // steps,
             start[1] + (end[1] - start[1]) * i // steps)
        time.sleep(0.1)
    button(0)
    time.sleep(0.2)


class WaylandPointer:
    """A pointer for a headless sway, which has none: a client of wlroots' virtual-pointer
    protocol."""

    def __init__(self, path):
        self.wl = WaylandClient(path)
        manager = self.wl.bind("zwlr_virtual_pointer_manager_v1", 1)
        if manager is None:
            raise CannotStart("sway offers no virtual pointer")
        self.pointer = self.wl.new_id()
        self.wl.send(manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer

    def stamp(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, x, y):
        self.wl.send(self.pointer, 1, struct.pack("<IIIII", self.stamp(), x, y, *SCREEN))
        self.wl.send(self.pointer, 4, b"")  # frame

    def button(self, state):
        self.wl.send(self.pointer, 2, struct.pack("<III", self.stamp(), BTN_LEFT, state))
        self.wl.send(self.pointer, 4, b"")

    def click(self, x, y):
        hand_click(self.move, self.button, x, y)

    def drag(self, start, end):
        hand_drag(self.move, self.button, start, end)


class SwayDesktop:
    """sway with its headless back end; the program on Wayland itself or on XWayland."""

    def __init__(self, xwayland, tmp):
        self.name = "sway-xwayland" if xwayland else "sway"
        for tool in ["sway", "swaymsg", "wtype", "setpriv"] + (["Xwayland", "xhost"] if xwayland
                                                              else []):
            if not shutil.which(tool):
                raise CannotStart("%s is not installed" % tool)
        if os.geteuid() != 0:
            raise CannotStart("sway runs here as an ordinary user dropped from root")
        # sway refuses to run as root: it runs as nobody, in a runtime folder of its own.
        self.runtime = tempfile.mkdtemp(prefix="sway-")
        os.chown(self.runtime, 65534, 65534)
        os.chmod(self.runtime, 0o700)
        ready = os.path.join(self.runtime, "ready")
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("xwayland %s\n" % ("force" if xwayland else "disable"))
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n" % SCREEN)
            f.write("focus_follows_mouse no\n")
            # The program runs as root, sway and its XWayland as nobody: nobody lets root in.
            grant = "xhost +si:localuser:root >/dev/null 2>&1; " if xwayland else ""
            f.write("exec sh -c '%secho \"$DISPLAY\" > %s.tmp && mv %s.tmp %s'\n" %
                    (grant, ready, ready, ready))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
               "XDG_RUNTIME_DIR": self.runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.log = tempfile.TemporaryFile(mode="w+")
        self.sway = subprocess.Popen(
            ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "sway", "-c",
             config], env=env, stdout=self.log, stderr=subprocess.STDOUT)

        def started():
            if self.sway.poll() is not None:
                self.log.seek(0)
                raise CannotStart("sway ended: " + self.log.read().strip()[-400:])
            return os.path.exists(ready) and glob.glob(self.runtime + "/wayland-*[0-9]")
        try:
            wait_until(started, 30, "sway")
        except Failure as e:
            raise CannotStart(str(e))
        display = [p for p in glob.glob(self.runtime + "/wayland-*") if not p.endswith(".lock")]
        self.env = dict(os.environ, XDG_RUNTIME_DIR=tmp, HOME=tmp, WAYLAND_DISPLAY=display[0],
                        SWAYSOCK=glob.glob(self.runtime + "/sway-ipc.*")[0])
        self.env.pop("QT_QPA_PLATFORMTHEME", None)
        if xwayland:
            with open(ready) as f:
                x_display = f.read().strip()
            if not x_display:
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

    def drag(self, start, end):
        self.pointer.drag(start, end)

    def move(self, win, x, y):
        run(["swaymsg", "[con_id=%s]" % win.id, "move", "position", str(x), str(y)], self.env)

    def close(self, win):
        run(["swaymsg", "[con_id=%s]" % win.id, "kill"], self.env)

    def actions(self, win, pid):
        return None  # sway has no such list: it neither maximizes nor minimizes

    def listed(self, win, pid):
        return None  # no taskbar of its own

    def stop(self):
        stop_processes(self.sway)
        shutil.rmtree(self.runtime, ignore_errors=True)


class ScriptedDesktop:
    """A desktop whose compositor tells its windows' state through a scripting interface of
    its own (query: a JavaScript expression, its JSON value back) and takes keys and the
    pointer from virtual input devices (or, on X11, from the X server's test extension)."""

    # The program's windows as the compositor sees them: an object per window.
    WINDOWS = None

    def windows(self, pid):
        return [self.win(w) for w in self.states(pid) if not w["minimized"]]

    def states(self, pid):
        return self.query(self.WINDOWS.replace("PID", str(pid))) or []

    def state(self, win, pid):
        """What the compositor says of `win`: minimized, active, in the taskbar, ..."""
        return next((w for w in self.states(pid) if w["id"] == win.id), None)

    @staticmethod
    def win(w):
        return Win(w["id"], w["title"], w["x"], w["y"], w["w"], w["h"])

    def x11(self, cmd):
        return run(cmd, self.env).stdout

    x = x11  # as X11Desktop has it

    def focus_detail(self):
        return "compositor: " + json.dumps(self.states(0))

    def key(self, key):
        if self.input is None:
            self.x11(["xdotool", "key", key])
        else:
            self.input.key(KEYCODES[key])

    def click(self, x, y):
        if self.input is None:
            self.x11(["xdotool", "mousemove", "--sync", str(x), str(y), "sleep", "0.05",
                      "click", "1"])
        else:
            hand_click(self.input.move, self.input.button, x, y)

    def drag(self, start, end):
        if self.input is None:
            X11Desktop.drag(self, start, end)
        else:
            hand_drag(self.input.move, self.input.button, start, end)


def private_buses(env, procs):
    """A session bus and a stand-in for the system bus, both empty and private to the test:
    the compositor asks the system bus for services it goes on without."""
    for name in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=env)
        procs.append(bus)
        env[name] = bus.stdout.readline().strip()


class GnomeInput:
    """Clutter's virtual keyboard and pointer, made inside GNOME Shell."""

    def __init__(self, desktop):
        self.d = desktop
        desktop.query("(() => { const C = imports.gi.Clutter; "
                      "const seat = C.get_default_backend().get_default_seat(); "
                      "globalThis.lvKeys = seat.create_virtual_device("
                      "C.InputDeviceType.KEYBOARD_DEVICE); "
                      "globalThis.lvPointer = seat.create_virtual_device("
                      "C.InputDeviceType.POINTER_DEVICE); return true; })()")

    def send(self, call):
        self.d.query("(() => { const C = imports.gi.Clutter; "
                     "const now = imports.gi.GLib.get_monotonic_time(); %s; return true; })()"
                     % call)

    def key(self, code):
        for state in ("PRESSED", "RELEASED"):
            self.send("lvKeys.notify_key(now, %d, C.KeyState.%s)" % (code, state))
            time.sleep(0.05)

    def move(self, x, y):
        self.send("lvPointer.notify_absolute_motion(now, %d, %d)" % (x, y))

    def button(self, state):
        self.send("lvPointer.notify_button(now, C.BUTTON_PRIMARY, C.ButtonState.%s)" %
                  ("PRESSED" if state else "RELEASED"))


class GnomeDesktop(ScriptedDesktop):
    """GNOME Shell, headless on Wayland or on Xvfb under X11, in unsafe mode: its state read
    and its input devices made with its own Eval."""

    honours_minimize_hint = True

    # Qt draws the title bar of a dialog itself on GNOME's Wayland (mutter draws none): its
    # margins are part of the window the compositor knows.
    QT_DECORATION = (3, 30, 3, 3)
    WINDOWS = """global.get_window_actors().map(a => a.meta_window)
        .filter(w => PID == 0 || w.get_pid() == PID).map(w => {
            const c = w.frame_rect_to_client_rect(w.get_frame_rect());
            return {id: String(w.get_id()), title: w.get_title(), x: c.x, y: c.y,
                    w: c.width, h: c.height, minimized: w.minimized, active: w.has_focus(),
                    taskbar: !w.skip_taskbar, maximized: w.get_maximized() != 0,
                    dialog: w.get_transient_for() != null,
                    wayland: w.get_client_type() == 0}; })"""

    def __init__(self, wayland, tmp):
        self.name = "gnome-wayland" if wayland else "gnome-x11"
        for tool in ["gnome-shell", "gdbus", "dbus-daemon"] + (
                [] if wayland else ["Xvfb", "xdotool"]):
            if not shutil.which(tool):
                raise CannotStart("%s is not installed" % tool)
        self.procs = []
        self.runtime = tempfile.mkdtemp(prefix="gnome-", dir=tmp)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=tmp,
                        XDG_CONFIG_HOME=os.path.join(tmp, ".config"),
                        GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        for name in ("QT_QPA_PLATFORMTHEME", "WAYLAND_DISPLAY", "DISPLAY"):
            self.env.pop(name, None)
        if wayland:
            command = ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                       "%dx%d" % SCREEN, "--unsafe-mode"]
        else:
            xvfb, display = start_xvfb("%dx%dx24" % SCREEN, CannotStart)
            self.procs.append(xvfb)
            self.env["DISPLAY"] = display
            command = ["gnome-shell", "--x11", "--unsafe-mode"]
        private_buses(self.env, self.procs)
        self.log = tempfile.TemporaryFile(mode="w+")
        shell_env = dict(self.env)
        shell_env.pop("NO_AT_BRIDGE")
        self.shell = subprocess.Popen(command, env=shell_env, stdout=self.log,
                                      stderr=subprocess.STDOUT)
        self.procs.insert(0, self.shell)

        def started():
            if self.shell.poll() is not None:
                self.log.seek(0)
                raise CannotStart("gnome-shell ended: " + self.log.read().strip()[-600:])
            return self.query("!Main.layoutManager._startingUp", quiet=True)
        try:
            wait_until(started, 60, "GNOME Shell", step=0.2)
            # It opens in the overview; a session starts on the desktop once it is left.
            self.query("Main.overview.hide(), true")
            wait_until(lambda: self.query("!Main.overview.visible && "
                                          "!Main.overview.animationInProgress"), 10,
                       "the overview to close")
        except Failure as e:
            raise CannotStart(str(e))
        self.qt_decoration = wayland
        if wayland:
            self.env.update(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY="wayland-0")
            self.input = GnomeInput(self)
        else:
            self.env.update(QT_QPA_PLATFORM="xcb")
            self.input = None

    def query(self, expression, quiet=False):
        out = run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                   "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", expression],
                  self.env, timeout=20).stdout.strip()
        # (true, 'JSON') in GVariant's text form.
        if not out.startswith("(true, "):
            if quiet:
                return None
            raise Failure("GNOME Shell's Eval failed: %s (%s)" % (out, expression[:80]))
        value = ast.literal_eval(out[len("(true, "):-1])
        return json.loads(value) if value else None

    def states(self, pid):
        found = []
        for w in ScriptedDesktop.states(self, pid):
            if w["wayland"] and w["dialog"]:
                left, top, right, bottom = self.QT_DECORATION
                w.update(x=w["x"] + left, y=w["y"] + top, w=w["w"] - left - right,
                         h=w["h"] - top - bottom)
            found.append(w)
        return found

    def focused(self):
        return self.query("global.display.focus_window ? "
                          "String(global.display.focus_window.get_id()) : ''") or None

    def find(self, win):
        return "global.get_window_actors().map(a => a.meta_window)" \
               ".find(w => String(w.get_id()) == %s)" % json.dumps(win.id)

    def move(self, win, x, y):
        self.query("%s.move_frame(true, %d, %d), true" % (self.find(win), x, y))

    def close(self, win):
        self.query("%s.delete(global.get_current_time()), true" % self.find(win))

    def minimize(self, win):
        self.query("%s.minimize(), true" % self.find(win))

    def listed(self, win, pid):
        # GNOME on Wayland has no protocol that keeps a window out of its overview and Alt+Tab.
        if self.qt_decoration:
            return None
        return {"taskbar": self.state(win, pid)["taskbar"]}

    def actions(self, win, pid):
        can = self.query("(w => ({maximize: w.can_maximize(), minimize: w.can_minimize()}))"
                         "(%s)" % self.find(win))
        return {a for a, allowed in can.items() if allowed}

    def stop(self):
        stop_processes(*self.procs)
        shutil.rmtree(self.runtime, ignore_errors=True)


class FakeInput:
    """KWin's fake-input protocol: a pointer and a keyboard that KWin takes as a device of
    its seat, given to clients as any input is."""

    def __init__(self, path):
        self.wl = WaylandClient(path)
        self.obj = self.wl.bind("org_kde_kwin_fake_input", 4)
        if self.obj is None:
            raise CannotStart("KWin offers no fake input (version 4) here")
        self.wl.send(self.obj, 0, self.wl.string("lumivane tests") +
                     self.wl.string("driving the program as a person does"))  # authenticate

    def move(self, x, y):
        self.wl.send(self.obj, 9, struct.pack("<ii", x * 256, y * 256))  # motion_absolute

    def button(self, state):
        self.wl.send(self.obj, 2, struct.pack("<II", BTN_LEFT, state))

    def key(self, code):
        for state in (1, 0):
            self.wl.send(self.obj, 10, struct.pack("<II", code, state))  # keyboard_key
            time.sleep(0.05)


class KWinDesktop(ScriptedDesktop):
    """KWin: on its virtual Wayland back end (the program native or on its XWayland), or
    kwin_x11 on Xvfb. The state comes from a KWin script loaded over D-Bus, which prints it
    to KWin's log."""

    honours_minimize_hint = False

    WINDOWS = """workspace.clientList().filter(c => PID == 0 || c.pid == PID)
        .map(c => { const g = c.bufferGeometry;
            return {id: String(c.internalId), title: c.caption, x: g.x, y: g.y, w: g.width,
                    h: g.height, xid: c.windowId, minimized: c.minimized, active: c.active,
                    taskbar: !c.skipTaskbar, switcher: !c.skipSwitcher,
                    maximized: c.maximizable && c.frameGeometry.width >= workspace.displayWidth,
                    minimizable: c.minimizable, maximizable: c.maximizable}; })"""

    def __init__(self, mode, tmp):
        self.name = {"wayland": "kwin-wayland", "xwayland": "kwin-xwayland", "x11": "kwin-x11"}[mode]
        self.mode = mode
        binary = "kwin_x11" if mode == "x11" else "kwin_wayland"
        for tool in [binary, "gdbus", "dbus-daemon"] + (
                ["Xvfb", "xdotool"] if mode == "x11" else []) + (
                ["Xwayland", "xwininfo"] if mode == "xwayland" else []):
            if not shutil.which(tool):
                raise CannotStart("%s is not installed" % tool)
        self.procs = []
        self.queries = 0
        self.read_to = 0
        self.runtime = tempfile.mkdtemp(prefix="kwin-", dir=tmp)
        os.chmod(self.runtime, 0o700)
        ready = os.path.join(self.runtime, "ready")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=tmp,
                        XDG_CONFIG_HOME=os.path.join(tmp, ".config"))
        for name in ("QT_QPA_PLATFORMTHEME", "WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        private_buses(self.env, self.procs)
        kwin_env = dict(self.env, QT_LOGGING_RULES="kwin_scripting.debug=true",
                        KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", KWIN_COMPOSE="Q")
        if mode == "x11":
            xvfb, display = start_xvfb("%dx%dx24" % SCREEN, CannotStart)
            self.procs.append(xvfb)
            self.env["DISPLAY"] = kwin_env["DISPLAY"] = display
            command = [binary, "--replace"]
        else:
            # The binary carries a file capability (CAP_SYS_RESOURCE) that an unprivileged
            # container may not grant; a plain copy of it runs without.
            binary = os.path.join(self.runtime, "kwin_wayland")
            shutil.copy(shutil.which("kwin_wayland"), binary)
            command = [binary, "--virtual", "--no-lockscreen", "--no-global-shortcuts",
                       "--width", str(SCREEN[0]), "--height", str(SCREEN[1]), "--socket",
                       "wayland-lumivane"] + (["--xwayland"] if mode == "xwayland" else []) + [
                self.ready_script(ready)]
        self.log = tempfile.NamedTemporaryFile(mode="w+")
        self.kwin = subprocess.Popen(command, env=kwin_env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.procs.insert(0, self.kwin)

        def started():
            if self.kwin.poll() is not None:
                self.log.seek(0)
                raise CannotStart("KWin ended: " + self.log.read().strip()[-600:])
            if mode != "x11" and not os.path.exists(ready):
                return False
            return self.query("true", seconds=2, quiet=True)
        try:
            wait_until(started, 60, "KWin", step=0.2)
        except Failure as e:
            raise CannotStart(str(e))
        if mode == "x11":
            self.env["QT_QPA_PLATFORM"] = "xcb"
            self.input = None
        else:
            socket_path = os.path.join(self.runtime, "wayland-lumivane")
            self.input = FakeInput(socket_path)
            if mode == "wayland":
                self.env.update(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=socket_path)
            else:
                with open(ready) as f:
                    self.env.update(QT_QPA_PLATFORM="xcb", DISPLAY=f.read().strip())
                if not self.env["DISPLAY"]:
                    raise CannotStart("KWin started no XWayland")

    def ready_script(self, ready):
        """A program for KWin to start once it serves clients: it writes XWayland's display."""
        path = os.path.join(self.runtime, "ready.sh")
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "$DISPLAY" > %s.tmp && mv %s.tmp %s\n' % (ready, ready, ready))
        os.chmod(path, 0o755)
        return path

    def call(self, method, *args):
        return run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                    "/Scripting", "--method", "org.kde.kwin.Scripting." + method, *args],
                   self.env, timeout=20)

    def query(self, expression, seconds=10, quiet=False):
        """The JSON value of `expression`, from a script of its own. The log is read from
        where the last answer ended; KWin now and then leaves a new script unstarted (seen
        right after one was unloaded), so one that does not answer is loaded afresh."""
        deadline = time.monotonic() + seconds
        while True:
            self.queries += 1
            tag = "lumivane-%d" % self.queries
            path = os.path.join(self.runtime, tag + ".js")
            with open(path, "w") as f:
                f.write('print("%s " + (JSON.stringify((%s)) ?? "null"));\n' % (tag, expression))
            self.call("loadScript", path, tag)
            self.call("start")
            marker = "js: %s " % tag

            def answer():
                self.log.seek(self.read_to)
                while True:
                    line = self.log.readline()
                    if not line.endswith("\n"):
                        return None
                    if line.startswith(marker):
                        self.read_to = self.log.tell()
                        return line[len(marker):]
            try:
                line = wait_until(answer, min(2, max(0.1, deadline - time.monotonic())),
                                  "KWin's script to answer")
            except Failure:
                line = None
            finally:
                self.call("unloadScript", tag)
                os.unlink(path)
            if line is not None:
                return json.loads(line)
            if time.monotonic() >= deadline:
                if quiet:
                    return None
                self.log.seek(0)
                said = [l.strip() for l in self.log if tag + ".js" in l]
                raise Failure("KWin's script gave no answer (%s) %s" % (expression[:60],
                                                                      " | ".join(said[-3:])))

    def states(self, pid):
        found = ScriptedDesktop.states(self, pid)
        if self.mode != "wayland":
            # The X server knows where the client's own window is, inside KWin's frame.
            for w in found:
                if w["xid"] and not w["minimized"]:
                    info = self.x11(["xwininfo", "-id", str(w["xid"])])
                    if "Absolute" in info:
                        w.update(zip(("x", "y", "w", "h"), window_geometry(info)[:4]))
        return found

    def focused(self):
        return self.query("workspace.activeClient ? String(workspace.activeClient.internalId) "
                          ": ''") or None

    def find(self, win):
        return "workspace.clientList().find(c => String(c.internalId) == %s)" % json.dumps(win.id)

    def move(self, win, x, y):
        self.query("(() => { const c = %s; const g = c.frameGeometry; c.frameGeometry = "
                   "{x: %d, y: %d, width: g.width, height: g.height}; return true; })()" %
                   (self.find(win), x, y))

    def close(self, win):
        self.query("%s.closeWindow(), true" % self.find(win))

    def minimize(self, win):
        self.query("(%s.minimized = true)" % self.find(win))

    def listed(self, win, pid):
        # On Wayland only KDE's own Plasma surface protocol would keep it out, and the program
        # does not speak it yet.
        if self.mode == "wayland":
            return None
        w = self.state(win, pid)
        return {"taskbar": w["taskbar"], "switcher": w["switcher"]}

    def actions(self, win, pid):
        w = self.state(win, pid)
        return {a for a in ("maximize", "minimize") if w[a[:-1] + "able"]}

    def stop(self):
        stop_processes(*self.procs)
        shutil.rmtree(self.runtime, ignore_errors=True)


DESKTOPS = {
    "openbox": lambda tmp: X11Desktop("openbox", tmp),
    "xfwm4": lambda tmp: X11Desktop("xfwm4", tmp),
    "i3": lambda tmp: X11Desktop("i3", tmp),
    "sway": lambda tmp: SwayDesktop(False, tmp),
    "sway-xwayland": lambda tmp: SwayDesktop(True, tmp),
    "gnome-wayland": lambda tmp: GnomeDesktop(True, tmp),
    "gnome-x11": lambda tmp: GnomeDesktop(False, tmp),
    "kwin-wayland": lambda tmp: KWinDesktop("wayland", tmp),
    "kwin-xwayland": lambda tmp: KWinDesktop("xwayland", tmp),
    "kwin-x11": lambda tmp: KWinDesktop("x11", tmp),
}


class App(Program):
    """The program on the desktop, seen as the desktop sees it."""

    def __init__(self, desktop, path, started):
        self.d = desktop
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([path], env=desktop.env, stdout=subprocess.DEVNULL,
                                     stderr=self.errors)
        started.append(self)
        # On Wayland the window can be seen before it has its size: not yet its menu bar.
        self.main = wait_until(lambda: self.sized(self.window("Vodrell")), 15,
                               "the main window")
        self.rest_height = self.main.h
        self.menu_height = self.rest_height - REST_CLIENT
        time.sleep(0.3)

    @staticmethod
    def sized(win):
        return win if win is not None and win.h > REST_CLIENT else None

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


def case_process_focused_after_about(ctx):
    # After About, as after a run and after a box, the focus is on PROCESS: F10, Return,
    # Escape, then Space repeats the chosen action (and does not clear its box).
    app = ctx.app()
    app.focus_on(app.main, "the main window at start")
    ctx.desktop.key("F10")
    time.sleep(0.3)
    ctx.desktop.key("Return")
    about = wait_until(lambda: app.window("About"), 5, "F10 and Return to open About")
    app.focus_on(about, "About")
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    app.focus_on(app.main, "the main window after About")
    phone = ctx.phone("--expect", "on")
    ctx.desktop.key("space")
    wait_until(app.running, 5, "Space after About to press PROCESS")
    check(True, "after About, Space presses PROCESS")
    phone.power_on()
    check(phone.finish() == 0, "and the chosen action reached the phone")
    wait_until(app.at_rest, 5, "rest")


def program_active(app):
    """The program's window the desktop names active, once it names one of them."""
    focus = app.d.focused()
    return next((w for w in app.d.windows(app.proc.pid) if w.id == focus), None)


def case_minimized_dialogs(ctx):
    # Whatever the desktop does with a minimized dialog, the program is not locked by it: one
    # of its windows comes to the front and the keyboard works there.
    if not hasattr(ctx.desktop, "minimize"):
        print("  (no minimize on %s)" % ctx.desktop.name)
        return
    app = ctx.app()
    about = app.about()
    app.focus_on(about, "About")
    ctx.desktop.minimize(about)
    time.sleep(0.5)
    active = wait_until(lambda: program_active(app), 5, "a window of the program to be active "
                        "after About was minimized")
    check(True, "after About was minimized, %r is active" % active.title)
    ctx.desktop.key("Escape")  # closes About where it came back; nothing on the main window
    wait_until(lambda: not app.window("About"), 5, "About to go")
    app.focus_on(app.main, "the main window after About")
    phone = ctx.phone("--expect", "on")
    ctx.desktop.key("Return")
    wait_until(app.running, 5, "Return to press PROCESS after About was minimized")
    check(True, "and Return presses PROCESS")
    phone.power_on()
    check(phone.finish() == 0, "the run reached the phone")
    wait_until(app.at_rest, 5, "rest")

    app.click(COM2)
    app.click(PROCESS)  # COM 2 is missing here
    box = app.failure_box()
    app.focus_on(box, "the failure box")
    ctx.desktop.minimize(box)
    time.sleep(0.5)
    box = wait_until(lambda: app.window("Vodrell", other_than=app.main), 5,
                     "the failure box to come back")
    app.focus_on(box, "the failure box, back")
    ctx.desktop.key("Return")
    wait_until(lambda: not app.window("Vodrell", other_than=app.main), 5, "the box to close")
    wait_until(app.at_rest, 5, "rest")
    app.focus_on(app.main, "the main window after the box")


def case_dialog_buttons(ctx):
    # About and the failure box offer neither Maximize nor Minimize. Where Qt draws the title
    # bar itself (GNOME on Wayland) its buttons are pressed, and do no harm.
    app = ctx.app()
    about = app.about()
    app.focus_on(about, "About")
    if getattr(ctx.desktop, "qt_decoration", False):
        press_title_button(ctx, app, about, "maximize")
        time.sleep(0.5)
        now = app.window("About")
        check(now is not None and (now.x, now.y, now.w, now.h) == (about.x, about.y, about.w,
                                                                     about.h),
              "Maximize in Qt's title bar leaves About as it was (%s, was %s)" % (now, about))
        press_title_button(ctx, app, about, "minimize")
        wait_until(lambda: program_active(app) and not app.window("About"), 5,
                   "Minimize in Qt's title bar to close About and leave the main window active")
        check(True, "Minimize in Qt's title bar closes About, the main window active")
        return
    actions = ctx.desktop.actions(about, app.proc.pid)
    if actions is None:
        print("  (%s names no window actions)" % ctx.desktop.name)
        return
    # Openbox and KWin let a dialog be minimized whatever its hints say (a minimized dialog
    # does no harm: minimized_dialogs); the others follow them.
    honoured = {"maximize"} | ({"minimize"} if ctx.desktop.honours_minimize_hint else set())
    check(not actions & honoured,
          "About offers no %s (%s)" % (" or ".join(sorted(honoured)), sorted(actions)))
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    app.click(COM2)
    app.click(PROCESS)
    box = app.failure_box()
    actions = ctx.desktop.actions(box, app.proc.pid)
    check(not actions & honoured,
          "the failure box offers no %s (%s)" % (" or ".join(sorted(honoured)), sorted(actions)))


def press_title_button(ctx, app, win, button):
    """A click on a button of the title bar Qt draws itself: from the right, Close, Maximize,
    Minimize, 18 pixels wide, 5 apart, 8 from the edge, in a bar 30 high."""
    left, top, right, _ = GnomeDesktop.QT_DECORATION
    width = win.w + left + right
    x = win.x - left + width - 8 - 9 - {"close": 0, "maximize": 23, "minimize": 46}[button]
    ctx.desktop.click(x, win.y - top + 15)


def case_out_of_taskbar(ctx):
    # The window stays out of the taskbar (and KWin's Alt+Tab), as the desktop itself says.
    app = ctx.app()
    lists = ctx.desktop.listed(app.main, app.proc.pid)
    if lists is None:
        print("  (%s keeps no taskbar the program can be kept out of)" % ctx.desktop.name)
        return
    check(not any(lists.values()), "the main window is in none of %s" % lists)


def case_drag_then_run(ctx):
    # A window dragged by its background after a run stays where it was put, during the next
    # run and after it.
    app = ctx.app()
    phone = ctx.phone("--expect", "on")
    app.click(PROCESS)
    wait_until(app.running, 5, "the first run")
    phone.power_on()
    check(phone.finish() == 0, "the first run reached the phone exactly")
    wait_until(app.at_rest, 5, "rest")
    time.sleep(1.2)  # longer than the program puts a window back after a resize
    w = app.now()
    start = (w.x + 250, w.y + app.menu_height + 78)  # the background, right of the link
    ctx.desktop.drag(start, (start[0] - 140, start[1] - 90))
    wait_until(lambda: (app.now().x, app.now().y) != (w.x, w.y), 5, "the drag to move it")
    time.sleep(0.5)
    placed = (app.now().x, app.now().y)
    check(True, "the drag put the window at %d,%d (from %d,%d)" % (*placed, w.x, w.y))
    phone = ctx.phone("--expect", "on")
    app.click(PROCESS)
    wait_until(app.running, 5, "the run")
    time.sleep(0.5)
    w = app.now()
    check((w.x, w.y) == placed, "during the run the window stays where it was dragged (%d,%d)" %
          (w.x, w.y))
    phone.power_on()
    check(phone.finish() == 0, "the run reached the phone exactly")
    wait_until(app.at_rest, 5, "rest")
    time.sleep(1.2)  # longer than the program puts a window back after a resize
    w = app.now()
    check((w.x, w.y) == placed, "and after it (%d,%d)" % (w.x, w.y))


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
