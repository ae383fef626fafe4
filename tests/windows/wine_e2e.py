#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows program, end to end under Wine, from a freshly unpacked zip.

Runs inside the sandbox of scripts/windows.sh test: a private mount namespace whose /dev has no
serial device (Wine would take the machine's /dev/ttyS* for COM ports) and whose /run/lock is
its own, with WINEPREFIX set to a prefix made there. Each case starts its own Xvfb and window
manager and drives the program with the mouse and keys, as a user would.

    wine_e2e.py --app PATH/lumivane.exe CASE
Exit status 0 passed, 1 failed, 77 skipped (with the reason printed).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (REST_CLIENT, RUN_CLIENT, SKIP, Failure, OpenboxDesktop,  # noqa: E402
                     XProgram, XWindow, check, window_geometry)
from harness import wait_until as harness_wait_until  # noqa: E402

TITLE = "Nokia Lumivane V2.0Brae    (Vodrell)"
CLIENT_WIDTH = 304
# Where the controls are, in pixels of the client area below the menu bar.
CONTROLS = {
    "Option1": (224 + 8 + 10, 8 + 8 + 8),
    "Option2": (224 + 8 + 10, 8 + 24 + 8),
    "Check2": (8 + 10, 24 + 12),
    "Command1": (112 + 36, 56 + 8),
    "http": (104 + 20, 80 + 6),
}


class Skip(Exception):
    pass


def wait_until(predicate, seconds, what):
    # Wine is slower to answer than a native program: a looser poll.
    return harness_wait_until(predicate, seconds, what, step=0.05)


class Desktop(OpenboxDesktop):
    """Xvfb plus a window manager, private to one case."""

    def __init__(self, tmp):
        super().__init__(tmp, dict(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml="))


class Window(XWindow):
    CLICK_PAUSE = 0.1  # Wine takes longer to see the pointer arrive
    AFTER_CLICK = 0.2

    @staticmethod
    def read_geometry(info):
        # A window Wine has just destroyed has no geometry left to report.
        if "Width" not in info:
            return (0, 0, 0, 0, False)
        return window_geometry(info)

    def states(self):
        return self.d.x(["xprop", "-id", self.id, "_NET_WM_STATE"])


def wine(env, *args, check_status=True):
    done = subprocess.run(["wine", *args], env=env, capture_output=True, text=True)
    if check_status and done.returncode != 0:
        raise Failure("wine %s: %s" % (" ".join(args), done.stderr.strip()))
    return done


def wine_processes(name):
    """The processes running the Windows program `name` in this sandbox (it has a process
    namespace of its own). Wine shows a program's own path as its first argument."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                first = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if re.search(r"(^|[\\/])" + re.escape(name) + "$", first, re.IGNORECASE):
            found.append("%s %s" % (pid, first))
    return found


class App(XProgram):
    CONTROLS = CONTROLS

    def __init__(self, desktop, path, env=None):
        self.d = desktop
        self.proc = subprocess.Popen(["wine", path], env=dict(desktop.env, **(env or {})),
                                     cwd=os.path.dirname(path),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.main = Window(desktop, wait_until(lambda: self.find("^" + re.escape(TITLE) + "$"),
                                               60, "the main window"))
        wait_until(self.main.viewable, 10, "the main window to show")
        time.sleep(0.5)  # Wine maps first, then settles the frame
        self.menu_height = self.main.geometry()[3] - REST_CLIENT

    def windows(self, name):
        return self.d.x(["xdotool", "search", "--all", "--onlyvisible", "--name", name]).split()

    def message_box(self, seconds=10):
        def other():
            ids = [w for w in self.windows("^" + re.escape(TITLE) + "$") if w != self.main.id]
            return ids[0] if ids else None
        return Window(self.d, wait_until(other, seconds, "a message box"))

    def box_text(self, box):
        """What the box says: Qt's message box copies its text on Ctrl+C under Windows, and
        Wine hands the clipboard to X. The clipboard is emptied first, so that a copy the box
        did not take yet is not read as an earlier box's text."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"",
                       env=self.d.env, check=True)

        def copied():
            self.d.x(["xdotool", "windowactivate", "--sync", box.id])
            time.sleep(0.3)
            self.d.x(["xdotool", "key", "--clearmodifiers", "ctrl+c"])
            time.sleep(0.5)
            return self.d.x(["xclip", "-o", "-selection", "clipboard"]).strip()
        return wait_until(copied, 15, "the box's text on the clipboard")

    def dismiss(self, box):
        self.d.x(["xdotool", "windowactivate", "--sync", box.id])
        time.sleep(0.2)
        self.d.x(["xdotool", "key", "--clearmodifiers", "Return"])
        wait_until(lambda: box.id not in self.windows("."), 10, "the message box to close")

    def exit_status(self, seconds=20):
        return super().exit_status(seconds)


class PtyPort:
    """A pseudo-terminal registered as a COM port in Wine's HKLM\\Software\\Wine\\Ports. The
    slave stays open here, so the program's opens and closes do not hang up the line."""

    KEY = r"HKLM\Software\Wine\Ports"

    def __init__(self, env, name, link=None):
        """With `link`, the port is registered as that path, a link to the pseudo-terminal, so
        that it can vanish for good: a freed pseudo-terminal's number is soon another's."""
        self.env, self.name, self.link = env, name, link
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        if link:
            os.symlink(self.path, link)
        wine(env, "reg", "add", self.KEY, "/v", name, "/t", "REG_SZ", "/d", link or self.path,
             "/f")
        restart_wine(env)  # the device manager reads the ports when it starts

    def received(self, size, seconds):
        """The bytes the program sent, once `size` of them have come or after `seconds`."""
        os.set_blocking(self.master, False)
        data = b""
        deadline = time.monotonic() + seconds
        while len(data) < size and time.monotonic() < deadline:
            try:
                data += os.read(self.master, 4096)
            except BlockingIOError:
                time.sleep(0.05)
        return data

    def vanish(self):
        """The port goes away as an adapter pulled out does: the line hangs up, the device
        node goes, and Wine's list no longer has it."""
        os.unlink(self.link)
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None
        wine(self.env, "reg", "delete", self.KEY, "/v", self.name, "/f", check_status=False)

    def close(self):
        wine(self.env, "reg", "delete", self.KEY, "/v", self.name, "/f", check_status=False)
        restart_wine(self.env)
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)


def restart_wine(env):
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True)


def wine_version():
    return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()


# --- cases ------------------------------------------------------------------------------------

def snapshot(ctx, window, name):
    """With LUMIVANE_WINE_SHOTS set to a folder, keeps a picture of `window` there (xwd)."""
    folder = os.environ.get("LUMIVANE_WINE_SHOTS")
    if folder:
        with open(os.path.join(folder, name + ".xwd"), "wb") as f:
            subprocess.run(["xwd", "-silent", "-frame", "-id", window.id], env=ctx.desktop.env,
                           stdout=f)


def case_window(ctx):
    app = ctx.app()
    snapshot(ctx, app.main, "main")
    name = ctx.desktop.x(["xdotool", "getwindowname", app.main.id]).strip()
    check(name == TITLE, "the main window is titled %r" % TITLE)
    _, _, width, height, _ = app.main.geometry()
    check(width == CLIENT_WIDTH, "the main window is %d pixels wide (is %d)" % (CLIENT_WIDTH, width))
    check(15 <= app.menu_height <= 40,
          "its height is the menu bar and %d pixels (menu bar %d)" % (REST_CLIENT, app.menu_height))
    check("_NET_WM_STATE_SKIP_TASKBAR" in app.main.states(),
          "it stays out of the taskbar (%s)" % app.main.states().strip())


def case_about(ctx):
    app = ctx.app()
    app.menu("A")
    about = Window(ctx.desktop, wait_until(lambda: app.find("^About$"), 10, "About"))
    check(about.viewable(), "About opens")
    time.sleep(0.5)
    snapshot(ctx, about, "about")
    check("_NET_WM_STATE_SKIP_TASKBAR" in about.states(), "About stays out of the taskbar")
    about.click_at(192 + 24, 16 + 12)  # Close
    wait_until(lambda: not app.find("^About$"), 10, "About to close")
    check(not app.find("^About$"), "Close closes About")
    check(app.proc.poll() is None and app.main.viewable(), "the main window is still there")


def case_com2_missing(ctx):
    app = ctx.app()
    app.click("Option2")
    app.click("Command1")
    box = app.message_box()
    check(box.viewable(), "a failure box comes up")
    text = app.box_text(box)
    print("  the box says:", " | ".join(l for l in text.splitlines() if l.strip("- ")))
    check("COM2" in text or "COM 2" in text, "the box names the port")
    app.dismiss(box)
    wait_until(app.at_rest, 10, "the window to come to rest")
    check(app.proc.poll() is None and app.main.viewable(), "the program is still there after OK")


def case_com1_waits(ctx):
    ctx.port = PtyPort(ctx.desktop.env, "COM1")
    app = ctx.app(with_modem_lines(ctx))
    app.click("Command1")
    wait_until(lambda: app.client_height() == RUN_CLIENT, 10, "the waiting prompt")
    check(True, "COM 1 on %s: the window shows the waiting prompt" % ctx.port.path)
    time.sleep(3)
    others = [w for w in app.windows("^" + re.escape(TITLE) + "$") if w != app.main.id]
    check(not others, "no error box while the program waits for the phone")
    check(app.client_height() == RUN_CLIENT, "it is still waiting")
    ctx.desktop.x(["wmctrl", "-i", "-c", app.main.id])
    check(app.exit_status() == 0, "closing the window during the wait ends the program, status 0")


def case_exit(ctx):
    app = ctx.app()
    app.menu("E")
    check(app.exit_status() == 0, "Exit ends the program with status 0")
    try:
        wait_until(lambda: not wine_processes("lumivane.exe"), 10, "no lumivane.exe left")
    except Failure:
        raise Failure("left behind: %s" % wine_processes("lumivane.exe"))
    check(True, "no process is left behind")


def script_bytes(ctx, script):
    """The line settings `script` asks for and the bytes of its frames, as the program's own
    scripts have them (scriptbytes.exe)."""
    done = wine(ctx.desktop.env, ctx.args.script_bytes, script)
    settings = [l.split()[1] for l in done.stdout.splitlines() if l.startswith("settings ")]
    frames = b"".join(bytes.fromhex(l.split()[1]) for l in done.stdout.splitlines()
                      if l.startswith("frame "))
    return settings, frames


def with_modem_lines(ctx):
    """What the program needs under Wine 10 to wait on a pseudo-terminal as on a real port
    (ptymodem.so), which also puts down in pty.log each write with the settings it asked for."""
    if not ctx.args.pty_modem or not os.path.exists(ctx.args.pty_modem):
        raise Failure("no ptymodem.so (--pty-modem): scripts/windows.sh test builds it")
    return {"LD_PRELOAD": ctx.args.pty_modem, "LUMIVANE_PTY_LOG": os.path.join(ctx.tmp, "pty.log")}


def pty_writes(ctx, since):
    """The writes ptymodem.so put down after the first `since`: (settings, bytes) each, the
    settings as the scripts give them ("9600,o,8,1")."""
    path = os.path.join(ctx.tmp, "pty.log")
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    writes = []
    for line in lines[since:]:
        speed, bits, parity, stop, data = line.split()
        writes.append(("%s,%s,%s,%s" % (speed, parity, bits, stop), bytes.fromhex(data)))
    return writes


def case_phone_answers(ctx):
    # Both scripts in one run of the program, as a user would: enable, then disable.
    ctx.port = PtyPort(ctx.desktop.env, "COM1")
    settings, enable = script_bytes(ctx, "enable")
    _, disable = script_bytes(ctx, "disable")
    check(settings == ["9600,o,8,1"], "the enable script sets the bus's line (%s)" % settings)
    app = ctx.app(with_modem_lines(ctx))
    seen = 0
    for name, frames in (("enable", enable), ("disable", disable)):
        if name == "disable":
            app.click("Check2")
        app.click("Command1")
        wait_until(lambda: app.client_height() == RUN_CLIENT, 10, "the waiting prompt")
        time.sleep(0.5)
        os.write(ctx.port.master, b"\x01")  # the phone is switched on
        got = ctx.port.received(len(frames), 20)
        check(got == frames, "%s: the phone gets the script's %d bytes exactly (got %d: %s)"
              % (name, len(frames), len(got), got.hex()))
        wait_until(app.at_rest, 10, "the window to come to rest")
        # The disable script keeps what the port holds: the bus's settings, from the enable.
        writes = pty_writes(ctx, seen)
        seen += len(writes)
        at = sorted({line for line, _ in writes})
        check(b"".join(data for _, data in writes) == frames and at == settings,
              "%s: every byte was written at %s (%d writes at %s)"
              % (name, settings[0], len(writes), at))
        check(not [w for w in app.windows("^" + re.escape(TITLE) + "$") if w != app.main.id],
              "%s: no message box" % name)


def case_wait_fails(ctx):
    """Under Wine 10 the wait for the phone fails on a pseudo-terminal without modem lines: the
    port is still there, so the box says what the system said, not that the line hung up."""
    ctx.port = PtyPort(ctx.desktop.env, "COM1")
    app = ctx.app()
    app.click("Command1")
    try:
        box = app.message_box(seconds=10)
    except Failure:
        raise Skip("%s: the wait on a pseudo-terminal did not fail, so there is nothing to "
                   "word" % wine_version())
    text = app.box_text(box)
    print("  the box says:", " | ".join(l for l in text.splitlines() if l.strip("- ")))
    check("hung up" not in text, "the box does not say the line was hung up")
    check(ctx.port.path in text or "COM1" in text, "it names the device")
    app.dismiss(box)
    wait_until(app.at_rest, 10, "the window to come to rest")


def case_port_vanishes(ctx):
    """A port whose device is not there (Wine says "Invalid function." of it): the box says
    the port is missing, and not only the system's words. So after the port goes away during
    the wait, at the next PROCESS; and for a port whose device was never there."""
    def plain(text):  # the system's own words, in brackets, differ
        return [re.sub(r"\(.*\)", "(...)", l) for l in text.splitlines() if l.strip("- ")]

    def says_missing(text, when):
        check("There is no serial port COM1 on this computer (" in text,
              "%s: the box says the port is missing" % when)

    wine(ctx.desktop.env, "reg", "add", PtyPort.KEY, "/v", "COM1", "/t", "REG_SZ", "/d",
         "/dev/lumivane-never-there", "/f")
    restart_wine(ctx.desktop.env)
    app = ctx.app()
    app.click("Command1")
    box = app.message_box()
    missing = app.box_text(box)
    print("  a port never there:", " | ".join(plain(missing)))
    says_missing(missing, "a port never there")
    app.dismiss(box)
    app.stop()

    ctx.port = PtyPort(ctx.desktop.env, "COM1", link=os.path.join(ctx.tmp, "com1"))
    app = ctx.app(with_modem_lines(ctx))
    app.click("Command1")
    wait_until(lambda: app.client_height() == RUN_CLIENT, 10, "the waiting prompt")
    time.sleep(0.5)
    ctx.port.vanish()
    box = app.message_box(seconds=20)
    print("  during the wait:", " | ".join(plain(app.box_text(box))))
    app.dismiss(box)
    wait_until(app.at_rest, 10, "the window to come to rest")
    app.click("Command1")
    box = app.message_box(seconds=20)
    text = app.box_text(box)
    print("  the next PROCESS:", " | ".join(plain(text)))
    says_missing(text, "the next PROCESS")
    check(plain(text) == plain(missing),
          "it says what it says of a port whose device was never there")
    app.dismiss(box)


def case_command_prompt(ctx):
    """lumivane-cli.exe in cmd: the answer before the prompt comes back, and its exit status in
    %ERRORLEVEL%."""
    cli = os.path.join(os.path.dirname(ctx.args.app), "lumivane-cli.exe")
    check(os.path.exists(cli), "lumivane-cli.exe is beside lumivane.exe")
    folder = os.path.dirname(cli)

    def prompt(args):
        done = subprocess.run(["wine", "cmd", "/v:on", "/c",
                               "lumivane-cli.exe %s & echo status=!ERRORLEVEL!" % args],
                              env=ctx.desktop.env, cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        return done.stdout.replace("\r", "")

    for args, status, says in (("--bogus", 2, "bogus"), ("--version", 0, "2.0"),
                               ("--help", 0, "--list-ports"), ("--list-ports", 0, "COM 1:")):
        out = prompt(args)
        lines = out.splitlines()
        check(lines and lines[-1] == "status=%d" % status,
              "lumivane-cli %s: %%ERRORLEVEL%% is %d (%s)" % (args, status, lines[-1:]))
        check(says in "\n".join(lines[:-1]),
              "lumivane-cli %s: says %r before the prompt comes back" % (args, says))


def case_web_link(ctx):
    # Wine's shell hands web addresses to the first of its "Browsers" that runs: here a script
    # that writes down what it was given.
    record = os.path.join(ctx.tmp, "opened")
    browser = os.path.join(ctx.tmp, "browser")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s\n' % record)
    os.chmod(browser, 0o755)
    wine(ctx.desktop.env, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
         "/t", "REG_SZ", "/d", browser, "/f")
    app = ctx.app()
    app.click("http")
    opened = wait_until(lambda: os.path.exists(record) and open(record).read().strip(), 20,
                        "the shell to open the link")
    check(opened.rstrip("/") == "http://lumivane.example.org",
          "the link opens %s in the browser" % opened)
    check(app.proc.poll() is None and app.at_rest(), "the window stays as it was")


def case_list_ports(ctx):
    ctx.port = PtyPort(ctx.desktop.env, "COM1")
    done = subprocess.run(["wine", ctx.args.app, "--list-ports"], env=ctx.desktop.env,
                          capture_output=True, text=True, timeout=60)
    print("  " + "\n  ".join(done.stdout.splitlines()))
    check(done.returncode == 0, "--list-ports ends with status 0 (is %d)" % done.returncode)
    check(re.search(r"^COM 1: COM1\b", done.stdout, re.M),
          "it says COM 1 stands for the port registered as COM1")
    check(re.search(r"^COM 2: COM2\b", done.stdout, re.M), "and COM 2 for COM2, not found")
    check(not wine_processes("lumivane.exe"), "no window was left open")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


class Context:
    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp
        self.desktop = Desktop(tmp)
        self.apps = []
        self.port = None

    def app(self, env=None):
        a = App(self.desktop, self.args.app, env)
        self.apps.append(a)
        return a

    def stop(self):
        for a in self.apps:
            a.stop()
        if self.port:
            self.port.close()
        restart_wine(self.desktop.env)
        self.desktop.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--pty-modem", help="ptymodem.so, for the cases where the phone answers")
    parser.add_argument("--script-bytes", help="scriptbytes.exe: what the scripts send")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if not os.environ.get("WINEPREFIX") or not os.environ.get("LUMIVANE_WINE_SANDBOX"):
        print("skipped: run through scripts/windows.sh test (its sandbox hides the serial "
              "devices from Wine)")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        ctx = Context(args, tmp)
        try:
            CASES[args.case](ctx)
        except Skip as s:
            print("skipped:", s)
            return SKIP
        except Failure as f:
            print("FAILED:", f)
            return 1
        finally:
            ctx.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
