# SPDX-License-Identifier: MIT
"""What every end-to-end script uses: checks and waits, the desktops (one table, one way to
start each), the windows on them, the program under test (Linux or Windows under Wine), the
phone simulator, and the windows' layout, read from the program's own table (ui/layout.h).

A desktop is an entry of DESKTOPS: a name and how to start it. Each gives its programs an
environment (env), lists a program's windows (windows(pid)), reports the focused one, presses
keys, clicks at screen points, moves and closes windows.
"""
import argparse
import ast
import glob
import json
import os
import re
import signal
import shutil
import socket
import struct
import subprocess
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these scripts
SCREEN = (1024, 768)
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MAIN_TITLE = "Nokia Lumivane V2.0Brae    (Vodrell)"
# Where "About" and "Exit" are in the menu bar, in pixels from its left: Qt lays the menu bar
# out from its captions, so the layout table has no place for them.
MENU = {"A": 20, "E": 62}


class Failure(Exception):
    pass


class CannotStart(Exception):
    """The desktop is not there on this machine; the reason says why."""


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("  ok:", what, flush=True)


def wait_until(predicate, seconds, what, step=0.02, quiet=False):
    """The predicate's value once true; a Failure after `seconds` (None if `quiet`)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    if quiet:
        return None
    raise Failure("timed out waiting for " + what)


waiting_for = None  # what wait_while_running waits for, told if the case's deadline ends it


def wait_while_running(proc, predicate, what, step=0.02):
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
        time.sleep(step)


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


def stop_processes(*procs):
    for p in procs:
        if getattr(p, "own_group", False):
            stop_group(p)
            continue
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()


def group_alive(pgid):
    """Whether a process of group `pgid` still runs (a zombie writes nothing)."""
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # gone meanwhile
        if int(fields[2]) == pgid and fields[0] != "Z":
            return True
    return False


def stop_group(leader):
    """Ends `leader` and every process of its group, and waits until they are gone."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(leader.pid, sig)
        except ProcessLookupError:
            pass
        try:
            wait_until(lambda: leader.poll() is not None and not group_alive(leader.pid), 10,
                       "the processes of group %d to end" % leader.pid)
            return
        except Failure:
            pass


def start_session_bus(env):
    """A private D-Bus session bus, and its address. The services it starts (xfconfd, ...)
    stay in its process group, so stopping it waits for them too: they write settings into the
    test's home as they end, and that folder is removed next."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env,
                           start_new_session=True)
    bus.own_group = True
    return bus, bus.stdout.readline().strip()


def run(cmd, env, **kw):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, **kw)


# The layout -----------------------------------------------------------------------------------

def read_layout(path=os.path.join(SOURCE, "ui", "layout.h")):
    """The windows' layout table: {(window, control): (left, top, width, height, holder)} in
    twips, and the named constants (ClientWidth, ...)."""
    text = open(path, encoding="utf-8").read()
    controls = {}
    for m in re.finditer(r'Placement\{"(\w+)", "(\w+)", (\d+), (\d+), (\d+), (\d+)'
                         r'(?:, (?:"(\w+)"|\{\}))?(?:, (?:true|false))?\}', text):
        controls[(m.group(1), m.group(2))] = tuple(int(v) for v in m.groups()[2:6]) + (
            m.group(7),)
    constants = {}
    for m in re.finditer(r"inline constexpr int (\w+) = ([\d +-]+);", text):
        constants[m.group(1)] = eval(m.group(2), {})  # sums of numbers only
    if not controls or not constants:
        raise Failure("no layout table in " + path)
    return controls, constants


def px(twips):
    """Twips to pixels at 96 dots per inch, rounded as the program rounds them (ui/twips.h)."""
    return (twips + 7) // 15


LAYOUT, LAYOUT_CONSTANTS = read_layout()
REST_CLIENT = px(LAYOUT_CONSTANTS["RestingClientHeight"])  # the main window's client height
RUN_CLIENT = px(LAYOUT_CONSTANTS["RunningClientHeight"])  # ... during a run
CLIENT_WIDTH = px(LAYOUT_CONSTANTS["ClientWidth"])


def control_point(window, name):
    """A point of the control `name` of `window` ("Vodrell", "Form2") that takes a click, in
    pixels of the window's client area: just inside its top left corner, where a check box and
    an option button have their box and the link its text."""
    left, top, width, height, holder = LAYOUT[(window, name)]
    if holder:
        left += LAYOUT[(window, holder)][0]
        top += LAYOUT[(window, holder)][1]
    return (px(left) + min(px(width) // 2 or 10, 10), px(top) + min(px(height) // 2 or 8, 8))


# Windows on a desktop -------------------------------------------------------------------------

def window_geometry(info):
    """x, y, width, height and whether it is viewable, from xwininfo's report on a window; all
    0 and not viewable for a window that is gone."""
    if "Width" not in info:
        return (0, 0, 0, 0, False)
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
            get("Height"), "IsViewable" in info)


class Window:
    """A window on a desktop, by its id: x, y, w, h and title as the desktop reported them when
    it was found; geometry() asks again."""

    def __init__(self, desktop, wid, title, x, y, w, h):
        self.d = desktop
        self.id, self.title, self.x, self.y, self.w, self.h = wid, title, x, y, w, h

    def __repr__(self):
        return "%s %r at %d,%d %dx%d" % (self.id, self.title, self.x, self.y, self.w, self.h)

    def geometry(self):
        return self.d.geometry(self.id)

    def position(self):
        return self.geometry()[:2]

    def viewable(self):
        return self.geometry()[4]

    def click_at(self, x, y):
        gx, gy, *_ = self.geometry()
        self.d.click(gx + x, gy + y)


# The desktops ---------------------------------------------------------------------------------

def start_xvfb(screen="%dx%dx24" % SCREEN):
    """Starts Xvfb on a free display; returns the process and its display (":N")."""
    if not shutil.which("Xvfb"):
        raise CannotStart("Xvfb is not installed")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten",
                             "tcp"], pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise CannotStart("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()


class X11Desktop:
    """Xvfb with a window manager. `command` starts the window manager; where it holds
    "{ready}", it is a command line that runs a command once the window manager manages windows
    (openbox's --startup), else the window manager's _NET_SUPPORTING_WM_CHECK says so.
    `session_bus`: a D-Bus session bus of its own (xfwm4 reads its settings over it, a screen
    reader talks over it). `private_home`: HOME is `tmp`, so that no settings of the machine's
    user are read or written (its programs then build their font caches afresh)."""

    TOOLS = ("Xvfb", "xdotool", "xwininfo", "wmctrl", "xprop")
    qt_platform = "xcb"
    click_pause = 0.05  # between the pointer's move and the press
    after_click = 0.05

    def __init__(self, name, command, tmp, session_bus=False, private_home=False, tools=()):
        self.name = name
        self.can_minimize = name != "i3"  # i3 has no minimized state
        # i3 puts a floating window's frame, not its content, where the program asks.
        self.places_windows = name != "i3"
        # Openbox lets a dialog be minimized whatever its hints say.
        self.honours_minimize_hint = name != "openbox"
        for tool in self.TOOLS + (command[0],) + tuple(tools) + (
                ("dbus-daemon",) if session_bus else ()):
            if not shutil.which(tool):
                raise CannotStart("%s is not installed" % tool)
        self.xvfb, display = start_xvfb()
        self.env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=tmp)
        if private_home:
            self.env["HOME"] = tmp
        for variable in ("QT_QPA_PLATFORMTHEME", "WAYLAND_DISPLAY"):
            self.env.pop(variable, None)
        self.bus = None
        if session_bus:
            self.bus, self.env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(self.env)
        ready = os.path.join(tmp, "wm-ready")
        signals_ready = any("{ready}" in a for a in command)
        command = [a.format(ready=ready, tmp=tmp) for a in command]
        self.log = tempfile.TemporaryFile(mode="w+")
        self.wm = subprocess.Popen(command, env=self.env, stdout=self.log,
                                   stderr=subprocess.STDOUT)

        def managing():
            if self.wm.poll() is not None:
                self.log.seek(0)
                raise CannotStart("%s ended: %s" % (name, self.log.read().strip()[-400:]))
            if signals_ready:
                return os.path.exists(ready)
            return "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        try:
            wait_until(managing, 30, name + " to manage the screen")
        except Failure as e:
            self.stop()
            raise CannotStart(str(e))
        if not signals_ready:
            time.sleep(0.5)  # its start-up work done before the first window comes

    def x(self, cmd):
        return run(cmd, self.env).stdout

    def focus_elsewhere(self):
        """Gives the focus to another program's window, as a terminal has it when the user
        starts the program from it. Returns that program, for the caller to end."""
        other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another program"],
                                 env=self.env, stderr=subprocess.DEVNULL)
        wid = wait_until(lambda: self.x(["xdotool", "search", "--onlyvisible", "--class",
                                         "Xmessage"]).split(), 10,
                         "another program's window")[0]
        self.x(["xdotool", "windowactivate", "--sync", wid])
        wait_until(lambda: self.focused() == wid, 5, "the focus on another program")
        return other

    def geometry(self, wid):
        return window_geometry(self.x(["xwininfo", "-id", wid]))

    def work_area(self):
        """The screen less the desktop's panels (_NET_WORKAREA), the screen where none is set."""
        found = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                          self.x(["xprop", "-root", "_NET_WORKAREA"]))
        return tuple(int(n) for n in found.groups()) if found else (0, 0, *SCREEN)

    def windows(self, pid=None):
        """The viewable windows of process `pid` (of any process without it), as found now."""
        found = []
        command = ["xdotool", "search", "--all", "--onlyvisible"]
        command += ["--pid", str(pid)] if pid is not None else []
        for wid in self.x(command + ["--name", ""]).split():
            info = self.x(["xwininfo", "-id", wid])
            title = re.search(r'Window id: \S+ "(.*)"', info)
            if "IsViewable" in info:
                found.append(Window(self, wid, title.group(1) if title else "",
                                    *window_geometry(info)[:4]))
        return found

    def focused(self):
        """The window manager's active window (_NET_ACTIVE_WINDOW)."""
        return self.x(["xdotool", "getactivewindow"]).strip() or None

    def minimized(self, win):
        """Whether `win` is iconified (a closed window is withdrawn instead)."""
        return "window state: Iconic" in self.x(["xprop", "-id", win.id, "WM_STATE"])

    def focus_detail(self):
        return "X input focus: %s" % (self.x(["xdotool", "getwindowfocus"]).strip() or None)

    def activate(self, win):
        self.x(["xdotool", "windowactivate", "--sync", win.id])

    def key(self, key):
        self.x(["xdotool", "key", "--clearmodifiers", key])

    def click(self, x, y):
        # No --sync: it waits for a motion, and a pointer already there makes none.
        self.x(["xdotool", "mousemove", str(x), str(y), "sleep", str(self.click_pause), "click",
                "1"])
        time.sleep(self.after_click)

    def move(self, win, x, y):
        self.x(["xdotool", "windowmove", win.id, str(x), str(y)])

    def minimize(self, win, wait=True):
        """The window manager's minimize; with `wait`, until the window is unmapped (a window
        manager may refuse: xfwm4 does for a dialog that offers no minimize)."""
        self.x(["xdotool", "windowminimize"] + (["--sync"] if wait else []) + [win.id])

    def drag(self, start, end):
        self.x(["xdotool", "mousemove", "--sync", str(start[0]), str(start[1]), "sleep", "0.1",
                "mousedown", "1"] + sum((["mousemove", "--sync",
                                          str(start[0] + (end[0] - start[0]) * i // 4),
                                          str(start[1] + (end[1] - start[1]) * i // 4),
                                          "sleep", "0.1"] for i in range(1, 5)), []) +
               ["mouseup", "1", "sleep", "0.2"])

    def close(self, win):
        self.x(["wmctrl", "-i", "-c", win.id])

    def actions(self, win, pid):
        """What the window manager lets the user do with `win` (_NET_WM_ALLOWED_ACTIONS), as
        a set of "maximize", "minimize", ...; None where it does not say."""
        return net_wm_actions(self.x(["xprop", "-id", win.id, "_NET_WM_ALLOWED_ACTIONS"]))

    def listed(self, win, pid):
        """Where the desktop lists `win`: its taskbar (and, on KWin, its window switcher)."""
        state = self.x(["xprop", "-id", win.id, "_NET_WM_STATE"])
        return {"taskbar": "_NET_WM_STATE_SKIP_TASKBAR" not in state}

    def stop(self):
        stop_processes(*[p for p in (self.wm, self.xvfb, self.bus) if p is not None])


def net_wm_actions(xprop):
    if "_NET_WM_ACTION_" not in xprop:
        return None
    return {a.lower().split("_")[0] for a in re.findall(r"_NET_WM_ACTION_(\w+)", xprop)}


def i3_config(tmp):
    path = os.path.join(tmp, "i3.config")
    with open(path, "w") as f:
        # No bar, no focus that follows the pointer: focus changes only as the program and i3
        # itself decide.
        f.write("focus_follows_mouse no\nfont pango:DejaVu Sans 8\n")
    return path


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

    def __init__(self, name, xwayland, tmp):
        self.name = name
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
            self.qt_platform = "xcb"
            self.env["DISPLAY"] = x_display
        else:
            self.qt_platform = "wayland"
            self.env.pop("DISPLAY", None)
        self.xwayland = xwayland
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

    def window(self, n):
        # The window's own content: sway's rect holds its border too.
        return Window(self, str(n["id"]), n.get("name") or "",
                      n["rect"]["x"] + n["window_rect"]["x"],
                      n["rect"]["y"] + n["window_rect"]["y"], n["window_rect"]["width"],
                      n["window_rect"]["height"])

    def windows(self, pid=None):
        return [self.window(n) for n in self.nodes()
                if (pid is None or n["pid"] == pid) and n.get("visible", True)]

    def geometry(self, wid):
        for n in self.nodes():
            if str(n["id"]) == wid:
                w = self.window(n)
                return (w.x, w.y, w.w, w.h, n.get("visible", True))
        return (0, 0, 0, 0, False)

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
        if self.xwayland:
            x, y = self.aim(x, y)
        self.pointer.click(x, y)

    def aim(self, x, y):
        """The point of the screen where the pointer is over x,y of the X server, as a person
        finds it: moves there, looks where it landed, corrects. sway's tree tells where a
        window is going; under load sway 1.10 may go on drawing, and taking the pointer for, a
        window just mapped where it was mapped (its top left at the centre of the screen) while
        its tree and XWayland have it where the program put it: a press at the tree's point
        then lands on another control."""
        # Where to look first: the point itself, then inside the window sway has there.
        looks = [(x, y)]
        for n in self.nodes():
            w = self.window(n)
            if w.x <= x < w.x + w.w and w.y <= y < w.y + w.h:
                looks += [(w.x + w.w * i // 4, w.y + w.h * j // 4) for i in (2, 1, 3)
                          for j in (2, 1, 3)]
        for look in looks[:6]:
            seen = self.seen_at(look)
            if seen is None:
                continue  # over no X window there: XWayland is not told of the move
            aim = (x + look[0] - seen[0], y + look[1] - seen[1])
            if aim == look or self.seen_at(aim) == (x, y):
                return aim
        raise Failure("the pointer is not over %d,%d in XWayland" % (x, y))

    def seen_at(self, point):
        """Where XWayland has the pointer moved to `point` of the screen, from one pixel off:
        None unless it saw both moves (a pointer over no X window stays where it was)."""
        before = self.x_pointer()
        self.pointer.move(point[0] + 1, point[1])
        deadline = time.monotonic() + 1
        off = self.x_pointer()
        while off == before and time.monotonic() < deadline:
            time.sleep(0.02)
            off = self.x_pointer()
        self.pointer.move(*point)
        return wait_until(lambda: (off[0] - 1, off[1]) if self.x_pointer() == (off[0] - 1, off[1])
                          else None, 1, "", quiet=True)

    def x_pointer(self):
        out = run(["xdotool", "getmouselocation", "--shell"], self.env).stdout
        here = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return (int(here.get("X", -1)), int(here.get("Y", -1)))

    def drag(self, start, end):
        if self.xwayland:  # the whole way off by as much as the start
            aim = self.aim(*start)
            start, end = aim, (end[0] + aim[0] - start[0], end[1] + aim[1] - start[1])
        self.pointer.drag(start, end)

    def move(self, win, x, y):
        run(["swaymsg", "[con_id=%s]" % win.id, "move", "position", str(x), str(y)], self.env)

    def close(self, win):
        run(["swaymsg", "[con_id=%s]" % win.id, "kill"], self.env)

    can_minimize = False  # sway has no minimized state

    def actions(self, win, pid):
        return None  # sway has no such list: it neither maximizes nor minimizes

    def listed(self, win, pid):
        return None  # no taskbar of its own

    def work_area(self):
        return (0, 0, *SCREEN)  # no panels

    def stop(self):
        stop_processes(self.sway)
        shutil.rmtree(self.runtime, ignore_errors=True)


class ScriptedDesktop:
    """A desktop whose compositor tells its windows' state through a scripting interface of
    its own (query: a JavaScript expression, its JSON value back) and takes keys and the
    pointer from virtual input devices (or, on X11, from the X server's test extension)."""

    # The program's windows as the compositor sees them: an object per window.
    WINDOWS = None
    can_minimize = True

    def windows(self, pid=None):
        return [self.win(w) for w in self.states(pid) if not w["minimized"]]

    def states(self, pid=None):
        return self.query(self.WINDOWS.replace("PID", str(pid or 0))) or []

    def state(self, win, pid=None):
        """What the compositor says of `win`: minimized, active, in the taskbar, ..."""
        return next((w for w in self.states(pid) if w["id"] == win.id), None)

    def minimized(self, win):
        return bool((self.state(win) or {}).get("minimized"))

    def work_area(self):
        return (0, 0, *SCREEN)  # no panels

    def geometry(self, wid):
        w = next((w for w in self.states() if w["id"] == wid), None)
        if w is None:
            return (0, 0, 0, 0, False)
        return (w["x"], w["y"], w["w"], w["h"], not w["minimized"])

    def win(self, w):
        return Window(self, w["id"], w["title"], w["x"], w["y"], w["w"], w["h"])

    def x11(self, cmd):
        return run(cmd, self.env).stdout

    x = x11  # as X11Desktop has it

    def focus_detail(self):
        return "compositor: " + json.dumps(self.states())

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
        bus, env[name] = start_session_bus(env)
        procs.append(bus)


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
            xvfb, display = start_xvfb()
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
            self.qt_platform = "wayland"
            self.env["WAYLAND_DISPLAY"] = "wayland-0"
            self.input = GnomeInput(self)
        else:
            self.qt_platform = "xcb"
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

    def states(self, pid=None):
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

    def minimize(self, win, wait=True):
        self.query("%s.minimize(), true" % self.find(win))

    def activate(self, win):
        self.query("%s.activate(global.get_current_time()), true" % self.find(win))

    def listed(self, win, pid):
        # GNOME on Wayland has no protocol that keeps a window out of its overview and Alt+Tab.
        if self.qt_decoration:
            return None
        return {"taskbar": self.state(win, pid)["taskbar"]}

    @property
    def focuses_new_windows(self):
        # Without an activation token mutter on Wayland says "is ready" rather than focusing
        # a new window of a program that has none of its windows in view.
        return not self.qt_decoration

    @property
    def places_windows(self):
        return not self.qt_decoration  # on Wayland mutter takes no position from a client

    def work_area(self):
        return tuple(self.query("(a => [a.x, a.y, a.width, a.height])(global.workspace_manager"
                                ".get_active_workspace().get_work_area_for_monitor(0))"))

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


def kwin_title(caption):
    """The title a window gave itself, from the caption KWin shows: KWin folds runs of spaces
    and numbers windows of one title (" <2>" and a left-to-right mark)."""
    caption = re.sub(r" <\d+>\u200e?$", "", caption)
    return MAIN_TITLE if caption == " ".join(MAIN_TITLE.split()) else caption


class KWinDesktop(ScriptedDesktop):
    """KWin: on its virtual Wayland back end (the program native or on its XWayland), or
    kwin_x11 on Xvfb. The state comes from a KWin script loaded over D-Bus, which prints it
    to KWin's log."""

    honours_minimize_hint = False

    @property
    def places_dialogs(self):
        # On Wayland KWin takes a client's position for the frame's, whose size the client cannot
        # know: it places a dialog over its window itself.
        return self.mode != "wayland"

    # KWin 6 (Debian 13) renamed the scripting API's clients to windows, dropped the display
    # size and gives geometry in fractions of a pixel; KWin 5 (Debian 12) has only the old names.
    LIST = "(workspace.windowList ? workspace.windowList() : workspace.clientList())"
    ACTIVE = "(workspace.windowList ? workspace.activeWindow : workspace.activeClient)"
    ACTIVE_NAME = "(workspace.windowList ? 'activeWindow' : 'activeClient')"

    WINDOWS = LIST + """.filter(c => PID == 0 || c.pid == PID)
        .map(c => { const g = c.bufferGeometry;
            return {id: String(c.internalId), title: c.caption, x: Math.round(g.x),
                    y: Math.round(g.y), w: Math.round(g.width), h: Math.round(g.height),
                    xid: c.windowId ?? 0, minimized: c.minimized, active: c.active,
                    taskbar: !c.skipTaskbar, switcher: !c.skipSwitcher,
                    maximized: c.maximizable && c.frameGeometry.width >= workspace.virtualScreenSize.width,
                    minimizable: c.minimizable, maximizable: c.maximizable}; })"""

    def __init__(self, mode, tmp):
        self.name = {"wayland": "kwin-wayland", "xwayland": "kwin-xwayland", "x11": "kwin-x11"}[mode]
        self.mode = mode
        if mode != "wayland":
            # KWin 6 names no X window (windowId) for the X server to be asked where the
            # program's own window is inside the frame: its client geometry says so there.
            self.WINDOWS = self.WINDOWS.replace(
                "c.bufferGeometry;", "(c.windowId === undefined ? c.clientGeometry : c.bufferGeometry);")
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
        # Not KWin's default placement, which centres every window: a window is centred only
        # where the program asks for it.
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "kwinrc"), "w") as f:
            f.write("[Windows]\nPlacement=Smart\n")
        # Drawn without OpenGL: QPainter on Wayland; on X11 none at all, as KWin 6's kwin_x11
        # has no QPainter compositing and ends when asked for it.
        kwin_env = dict(self.env, QT_LOGGING_RULES="kwin_scripting.debug=true",
                        KWIN_WAYLAND_NO_PERMISSION_CHECKS="1",
                        KWIN_COMPOSE="N" if mode == "x11" else "Q")
        if mode == "x11":
            xvfb, display = start_xvfb()
            self.procs.append(xvfb)
            self.env["DISPLAY"] = kwin_env["DISPLAY"] = display
            command = [binary, "--replace"]
        else:
            if mode == "xwayland":
                # KWin's XWayland takes the X socket folder as given (an X server or wlroots
                # makes it), and on a machine where no X server ran since boot it is not there.
                os.makedirs("/tmp/.X11-unix", exist_ok=True)
                if os.stat("/tmp/.X11-unix").st_uid == os.geteuid():
                    os.chmod("/tmp/.X11-unix", 0o1777)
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
        # KWin 6 (Debian 13) names in its scripts what KWin 5 calls clients windows.
        self.kwin6 = self.query('typeof workspace.windowList == "function"')
        if mode == "x11":
            self.qt_platform = "xcb"
            self.input = None
        else:
            socket_path = os.path.join(self.runtime, "wayland-lumivane")
            self.input = FakeInput(socket_path)
            if mode == "wayland":
                self.qt_platform = "wayland"
                self.env["WAYLAND_DISPLAY"] = socket_path
            else:
                self.qt_platform = "xcb"
                with open(ready) as f:
                    self.env["DISPLAY"] = f.read().strip()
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
        if getattr(self, "kwin6", False):
            expression = expression.replace("workspace.clientList()", "workspace.windowList()")
            expression = expression.replace("workspace.activeClient", "workspace.activeWindow")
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

    def states(self, pid=None):
        found = ScriptedDesktop.states(self, pid)
        for w in found:
            w["title"] = kwin_title(w["title"])
            # KWin 6 places in fractions of a pixel (a dialog centred over its window).
            w.update({k: int(w[k] + 0.5) for k in ("x", "y", "w", "h")})
        if self.mode != "wayland":
            # The X server knows where the client's own window is, inside KWin's frame.
            for w in found:
                if w["xid"] and not w["minimized"]:
                    info = self.x11(["xwininfo", "-id", str(w["xid"])])
                    if "Absolute" in info:
                        w.update(zip(("x", "y", "w", "h"), window_geometry(info)[:4]))
        return found

    def focused(self):
        return self.query("%s ? String(%s.internalId) : ''" % (self.ACTIVE, self.ACTIVE)) or None

    def find(self, win):
        return "%s.find(c => String(c.internalId) == %s)" % (self.LIST, json.dumps(win.id))

    def move(self, win, x, y):
        self.query("(() => { const c = %s; const g = c.frameGeometry; c.frameGeometry = "
                   "{x: %d, y: %d, width: g.width, height: g.height}; return true; })()" %
                   (self.find(win), x, y))

    def close(self, win):
        self.query("%s.closeWindow(), true" % self.find(win))

    def minimize(self, win, wait=True):
        self.query("(%s.minimized = true)" % self.find(win))

    def activate(self, win):
        self.query("(workspace[%s] = %s), true" % (self.ACTIVE_NAME, self.find(win)))

    def listed(self, win, pid):
        # On Wayland through KDE's own Plasma surface protocol, on X11 through the window's states.
        w = self.state(win, pid)
        return {"taskbar": w["taskbar"], "switcher": w["switcher"]}

    def actions(self, win, pid):
        w = self.state(win, pid)
        return {a for a in ("maximize", "minimize") if w[a[:-1] + "able"]}

    def stop(self):
        stop_processes(*self.procs)
        shutil.rmtree(self.runtime, ignore_errors=True)


# Every desktop the tests run on: name -> how to start it in `tmp`, with `options`
# (session_bus, private_home) for an X11 window manager. Another desktop is one more entry.
DESKTOPS = {
    "openbox": lambda tmp, **options: X11Desktop(
        "openbox", ["openbox", "--sm-disable", "--startup", "touch {ready}"], tmp, **options),
    "xfwm4": lambda tmp, **options: X11Desktop(
        "xfwm4", ["xfwm4", "--compositor=off", "--sm-client-disable"], tmp,
        **dict(options, session_bus=True)),
    "i3": lambda tmp, **options: X11Desktop("i3", ["i3", "-c", i3_config(tmp)], tmp, **options),
    "sway": lambda tmp, **options: SwayDesktop("sway", False, tmp),
    "sway-xwayland": lambda tmp, **options: SwayDesktop("sway-xwayland", True, tmp),
    "gnome-wayland": lambda tmp, **options: GnomeDesktop(True, tmp),
    "gnome-x11": lambda tmp, **options: GnomeDesktop(False, tmp),
    "kwin-wayland": lambda tmp, **options: KWinDesktop("wayland", tmp),
    "kwin-xwayland": lambda tmp, **options: KWinDesktop("xwayland", tmp),
    "kwin-x11": lambda tmp, **options: KWinDesktop("x11", tmp),
}


def start_desktop(name, tmp, **options):
    """The desktop `name` of DESKTOPS, private to the test, in the folder `tmp`, which becomes
    its XDG_RUNTIME_DIR (and so is made private to the user); CannotStart when it cannot."""
    os.chmod(tmp, 0o700)
    return DESKTOPS[name](tmp, **options)


def screen_reader_desktop(tmp):
    """Openbox on Xvfb, as a screen reader finds it: the program's accessibility bridge on, and
    this process on the desktop's display and session bus, to read the program's tree there."""
    desktop = start_desktop("openbox", tmp, session_bus=True, private_home=True)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
    os.environ["DISPLAY"] = desktop.env["DISPLAY"]
    desktop.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    return desktop


# The program under test -----------------------------------------------------------------------

class Program:
    """The program on a desktop (self.d), its main window self.main and its menu bar's height
    self.menu_height. Its windows are found by their titles among the windows of self.pid."""

    settle = 0.3  # after the main window shows, before the test acts on it
    poll = 0.02  # how often a wait looks again

    def __init__(self, desktop, command, env, cwd=None, pid_of=None):
        self.d = desktop
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                     stderr=self.errors, text=True)
        self.pid = pid_of(self.proc) if pid_of else self.proc.pid

    def show(self):
        """Waits for the main window; called by the subclass once the program is started."""
        self.main = self.wait(lambda: self.window(MAIN_TITLE), "the main window")
        self.wait(self.main.viewable, "the main window to show")
        time.sleep(self.settle)
        self.main = self.now()
        self.rest_height = self.main.h
        self.menu_height = self.rest_height - REST_CLIENT

    def wait(self, predicate, what):
        """Waits for `predicate` as long as the program runs (see wait_while_running)."""
        return wait_while_running(self.proc, predicate, what, step=self.poll)

    def windows(self):
        return self.d.windows(self.pid)

    def window(self, title, other_than=None):
        """The window whose title holds `title` (the whole title for the main window's), other
        than `other_than`."""
        for w in self.windows():
            if ((w.title == title if title == MAIN_TITLE else title in w.title) and
                    (other_than is None or w.id != other_than.id)):
                return w
        return None

    def now(self):
        """The main window as the desktop has it now."""
        return next((w for w in self.windows() if w.id == self.main.id), None)

    def client_height(self):
        return self.main.geometry()[3] - self.menu_height

    def running(self):
        return self.client_height() >= RUN_CLIENT

    def at_rest(self):
        return self.client_height() == REST_CLIENT

    def click(self, control, window=None):
        """Clicks the control `control` of the main window, or of About in `window`."""
        if window is None:
            x, y = control_point("Vodrell", control)
            self.main.click_at(x, self.menu_height + y)
        else:
            window.click_at(*control_point("Form2", control))

    def process_on(self, port):
        """Chooses the port ("Option1", "Option2") and presses PROCESS."""
        self.click(port)
        self.click("Command1")

    def menu(self, item):
        self.main.click_at(MENU[item], self.menu_height // 2)

    def about(self):
        """Opens About from the menu; returns its window."""
        self.menu("A")
        return self.wait(lambda: self.window("About"), "About")

    def message_box(self):
        """The message box over the main window (it has the same title), once it is up."""
        return self.wait(lambda: self.window(MAIN_TITLE, other_than=self.main), "a message box")

    def dismiss(self, box):
        """Answers the message box with Return, as the keyboard does."""
        self.d.activate(box)
        time.sleep(self.settle)
        self.d.key("Return")
        self.wait(lambda: not self.window(MAIN_TITLE, other_than=self.main),
                  "the message box to close")

    def exit_status(self, seconds=None):
        """The program's exit status once it ends (None if it has not within `seconds`)."""
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def error_output(self):
        self.errors.seek(0)
        return self.errors.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def traced_child(tracer, path):
    """The process of `path` that `tracer` started, once it runs that program: strace first
    starts children of its own to probe the kernel, so its first child may be one of those."""
    program = os.path.realpath(path)
    for child in open(f"/proc/{tracer}/task/{tracer}/children").read().split():
        try:
            if os.path.realpath(f"/proc/{child}/exe") == program:
                return int(child)
        except OSError:
            pass
    return None


class LinuxProgram(Program):
    """The Linux program at `path`, on the desktop's own Qt platform. With `trace`, it runs
    under strace, which writes the program's calls there."""

    def __init__(self, desktop, path, trace=None):
        command = [path] if trace is None else [
            "strace", "-f", "-qq", "-v", "-xx", "-s", "256", "-e", "signal=none",
            "-e", "trace=openat,ioctl,write,close", "-o", trace, path]
        env = dict(desktop.env, QT_QPA_PLATFORM=desktop.qt_platform)
        if trace is not None:
            # LeakSanitizer cannot stop the threads of a traced program to look for leaks; the
            # untraced cases look for them.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

        def traced_pid(proc):  # the program is strace's child
            return wait_while_running(proc, lambda: traced_child(proc.pid, path),
                                      "the traced program")
        super().__init__(desktop, command, env, pid_of=traced_pid if trace else None)
        self.trace = trace

    def fds(self):
        return open_fds(self.pid)

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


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
    """The phone simulator on a pseudo-terminal linked at `link`."""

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


class Session:
    """What one script starts on its desktop, ended together: programs, phones, other
    programs. `args` is the script's command line (--app, --phone, --dir)."""

    def __init__(self, args, desktop):
        self.args = args
        self.desktop = desktop
        self.apps = []
        self.phones = []
        self.others = []  # other programs, such as the one that held the focus at start

    def app(self, trace=None):
        app = LinuxProgram(self.desktop, self.args.app, trace)
        self.apps.append(app)  # reported on failure even if it never shows a window
        app.show()
        return app

    @property
    def com1(self):
        return os.path.join(self.args.dir, "com1")

    def phone(self, *extra):
        p = Phone(self.args.phone, self.com1, *extra)
        self.phones.append(p)
        return p

    def report(self):
        """What the programs left to see, after a failure."""
        for a in self.apps:
            print("  the program's windows:", self.desktop.windows(a.pid),
                  "focus:", self.desktop.focused(),
                  getattr(self.desktop, "focus_detail", lambda: "")(),
                  "exit status:", a.proc.poll())

    def end_case(self):
        """Ends everything the case started; returns the programs' error output."""
        errors = ""
        for p in self.phones:
            p.stop()
        for p in self.others:
            p.terminate()
            p.wait()
        for a in self.apps:
            a.stop()
            errors += a.error_output()
        self.apps, self.phones, self.others = [], [], []
        return errors
