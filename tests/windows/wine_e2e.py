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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (CLIENT_WIDTH, MAIN_TITLE, REST_CLIENT, RUN_CLIENT, SKIP,  # noqa: E402
                     CannotStart, Failure, Program, check, start_desktop, wait_until)


class Skip(Exception):
    pass


def states(ctx, window):
    """The window manager's states of `window` (_NET_WM_STATE)."""
    return ctx.desktop.x(["xprop", "-id", window.id, "_NET_WM_STATE"])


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


class WineProgram(Program):
    """The Windows program at `path` under Wine. Its windows are found by their titles alone:
    Wine's processes are not the one started here."""

    settle = 0.5  # Wine maps first, then settles the frame
    poll = 0.05  # Wine is slower to answer than a native program: a looser poll

    def __init__(self, desktop, path, env):
        super().__init__(desktop, ["wine", path], env, cwd=os.path.dirname(path),
                         pid_of=lambda proc: None)
        self.show(60)

    def box_text(self, box):
        """What the box says: Qt's message box copies its text on Ctrl+C under Windows, and
        Wine hands the clipboard to X."""
        self.d.activate(box)
        time.sleep(0.3)
        self.d.key("ctrl+c")
        time.sleep(0.5)
        return self.d.x(["xclip", "-o", "-selection", "clipboard"])

    def exit_status(self, seconds=20):
        return super().exit_status(seconds)


class PtyPort:
    """A pseudo-terminal registered as a COM port in Wine's HKLM\\Software\\Wine\\Ports. The
    slave stays open here, so the program's opens and closes do not hang up the line."""

    KEY = r"HKLM\Software\Wine\Ports"

    def __init__(self, env, name):
        self.env, self.name = env, name
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        wine(env, "reg", "add", self.KEY, "/v", name, "/t", "REG_SZ", "/d", self.path, "/f")
        restart_wine(env)  # the device manager reads the ports when it starts

    def received(self, seconds):
        os.set_blocking(self.master, False)
        data = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                data += os.read(self.master, 4096)
            except BlockingIOError:
                time.sleep(0.05)
        return data

    def close(self):
        wine(self.env, "reg", "delete", self.KEY, "/v", self.name, "/f", check_status=False)
        restart_wine(self.env)
        os.close(self.master)
        os.close(self.slave)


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
    check(name == MAIN_TITLE, "the main window is titled %r" % MAIN_TITLE)
    _, _, width, height, _ = app.main.geometry()
    check(width == CLIENT_WIDTH, "the main window is %d pixels wide (is %d)" % (CLIENT_WIDTH, width))
    check(15 <= app.menu_height <= 40,
          "its height is the menu bar and %d pixels (menu bar %d)" % (REST_CLIENT, app.menu_height))
    check("_NET_WM_STATE_SKIP_TASKBAR" in states(ctx, app.main),
          "it stays out of the taskbar (%s)" % states(ctx, app.main).strip())


def case_about(ctx):
    app = ctx.app()
    about = app.about()
    check(about.viewable(), "About opens")
    time.sleep(0.5)
    snapshot(ctx, about, "about")
    check("_NET_WM_STATE_SKIP_TASKBAR" in states(ctx, about), "About stays out of the taskbar")
    app.click("Command1", about)  # Close
    app.wait(lambda: not app.window("About"), 10, "About to close")
    check(not app.window("About"), "Close closes About")
    check(app.proc.poll() is None and app.main.viewable(), "the main window is still there")


def case_com2_missing(ctx):
    app = ctx.app()
    app.process_on("Option2")
    box = app.message_box()
    check(box.viewable(), "a failure box comes up")
    text = app.box_text(box)
    print("  the box says:", " | ".join(l for l in text.splitlines() if l.strip("- ")))
    check("COM2" in text or "COM 2" in text, "the box names the port")
    app.dismiss(box)
    app.wait(app.at_rest, 10, "the window to come to rest")
    check(app.proc.poll() is None and app.main.viewable(), "the program is still there after OK")


def case_com1_waits(ctx):
    ctx.port = PtyPort(ctx.env, "COM1")
    app = ctx.app()
    app.click("Command1")
    app.wait(lambda: app.client_height() == RUN_CLIENT, 10, "the waiting prompt")
    check(True, "COM 1 on %s: the window shows the waiting prompt" % ctx.port.path)
    time.sleep(3)
    check(not app.window(MAIN_TITLE, other_than=app.main),
          "no error box while the program waits for the phone")
    check(app.client_height() == RUN_CLIENT, "it is still waiting")
    ctx.desktop.close(app.main)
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


def case_phone_answers(ctx):
    version = wine_version()
    if version.startswith("wine-8.0"):
        raise Skip("%s: QSerialPort's overlapped wait for data never completes under it, so the "
                   "phone's first byte cannot reach the program; test this on Windows" % version)
    ctx.port = PtyPort(ctx.env, "COM1")
    app = ctx.app()
    app.click("Command1")
    app.wait(lambda: app.client_height() == RUN_CLIENT, 10, "the waiting prompt")
    os.write(ctx.port.master, b"\x01")
    data = ctx.port.received(10)
    check(len(data) > 0, "the frames go out once the phone answers (%d bytes)" % len(data))
    app.wait(app.at_rest, 10, "the window to come to rest")


def case_web_link(ctx):
    # Wine's shell hands web addresses to the first of its "Browsers" that runs: here a script
    # that writes down what it was given.
    record = os.path.join(ctx.tmp, "opened")
    browser = os.path.join(ctx.tmp, "browser")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s\n' % record)
    os.chmod(browser, 0o755)
    wine(ctx.env, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
         "/t", "REG_SZ", "/d", browser, "/f")
    app = ctx.app()
    app.click("http")
    opened = app.wait(lambda: os.path.exists(record) and open(record).read().strip(), 20,
                        "the shell to open the link")
    check(opened.rstrip("/") == "http://lumivane.example.org",
          "the link opens %s in the browser" % opened)
    check(app.proc.poll() is None and app.at_rest(), "the window stays as it was")


def case_list_ports(ctx):
    ctx.port = PtyPort(ctx.env, "COM1")
    done = subprocess.run(["wine", ctx.args.app, "--list-ports"], env=ctx.env,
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
        self.desktop = start_desktop("openbox", tmp)
        self.desktop.click_pause = 0.1  # Wine takes longer to see the pointer arrive
        self.desktop.after_click = 0.2
        # The Windows program gets no Qt platform of Linux's.
        self.env = dict(self.desktop.env, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.apps = []
        self.port = None

    def app(self):
        a = WineProgram(self.desktop, self.args.app, self.env)
        self.apps.append(a)
        return a

    def stop(self):
        for a in self.apps:
            a.stop()
        if self.port:
            self.port.close()
        restart_wine(self.env)
        self.desktop.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if not os.environ.get("WINEPREFIX") or not os.environ.get("LUMIVANE_WINE_SANDBOX"):
        print("skipped: run through scripts/windows.sh test (its sandbox hides the serial "
              "devices from Wine)")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        try:
            ctx = Context(args, tmp)
        except CannotStart as e:
            print("FAILED: the desktop cannot start:", e)
            return 1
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
