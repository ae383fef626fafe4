# SPDX-License-Identifier: MIT
"""What every end-to-end script uses: checks and waits, the desktops (one table, one way to
start each), the windows on them, the program under test (Linux or Windows under Wine), the
phone simulator, and the windows' layout, read from the program's own table (ui/layout.h).

A desktop is an entry of DESKTOPS: a name and how to start it. Each gives its programs an
environment (env), lists a program's windows (windows(pid)), reports the focused one, presses
keys, clicks at screen points, moves and closes windows.
"""
import argparse
import glob
import json
import os
import re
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


def wait_until(predicate, seconds, what, step=0.02):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise Failure("timed out waiting for " + what)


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
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()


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
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork",
                                         "--print-address"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, env=self.env)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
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

    def minimize(self, win):
        self.x(["xdotool", "windowminimize", "--sync", win.id])

    def close(self, win):
        self.x(["wmctrl", "-i", "-c", win.id])

    def stop(self):
        stop_processes(*[p for p in (self.wm, self.xvfb, self.bus) if p is not None])


def i3_config(tmp):
    path = os.path.join(tmp, "i3.config")
    with open(path, "w") as f:
        # No bar, no focus that follows the pointer: focus changes only as the program and i3
        # itself decide.
        f.write("focus_follows_mouse no\nfont pango:DejaVu Sans 8\n")
    return path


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

    def __init__(self, name, xwayland, tmp):
        self.name = name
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
                raise CannotStart("sway started no XWayland")
            self.qt_platform = "xcb"
            self.env["DISPLAY"] = x_display
        else:
            self.qt_platform = "wayland"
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
        self.pointer.click(x, y)

    def move(self, win, x, y):
        run(["swaymsg", "[con_id=%s]" % win.id, "move", "position", str(x), str(y)], self.env)

    def close(self, win):
        run(["swaymsg", "[con_id=%s]" % win.id, "kill"], self.env)

    def stop(self):
        stop_processes(self.sway)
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

    def show(self, seconds):
        """Waits for the main window; called by the subclass once the program is started."""
        self.main = self.wait(lambda: self.window(MAIN_TITLE), seconds, "the main window")
        self.wait(self.main.viewable, 10, "the main window to show")
        time.sleep(self.settle)
        self.main = self.now()
        self.rest_height = self.main.h
        self.menu_height = self.rest_height - REST_CLIENT

    def wait(self, predicate, seconds, what):
        return wait_until(predicate, seconds, what, step=self.poll)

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
        return self.wait(lambda: self.window("About"), 10, "About")

    def message_box(self, seconds=10):
        """The message box over the main window (it has the same title), once it is up."""
        return self.wait(lambda: self.window(MAIN_TITLE, other_than=self.main), seconds,
                         "a message box")

    def dismiss(self, box):
        """Answers the message box with Return, as the keyboard does."""
        self.d.activate(box)
        time.sleep(self.settle)
        self.d.key("Return")
        self.wait(lambda: not self.window(MAIN_TITLE, other_than=self.main), 10,
                  "the message box to close")

    def exit_status(self, seconds=10):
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
            children = f"/proc/{proc.pid}/task/{proc.pid}/children"
            return int(wait_until(lambda: open(children).read().split(), 10,
                                  "the traced program")[0])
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
        app.show(15)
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
