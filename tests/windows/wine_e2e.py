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
        self.show()

    def box_text(self, box):
        """What the box says: Qt's message box copies its text on Ctrl+C under Windows, and
        Wine hands the clipboard to X. The clipboard is emptied first, so that a copy the box
        did not take yet is not read as an earlier box's text."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"",
                       env=self.d.env, check=True)

        def copied():
            self.d.activate(box)
            time.sleep(0.3)
            self.d.key("ctrl+c")
            time.sleep(0.5)
            return self.d.x(["xclip", "-o", "-selection", "clipboard"]).strip()
        return self.wait(copied, "the box's text on the clipboard")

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
    app.wait(lambda: not app.window("About"), "About to close")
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
    app.wait(app.at_rest, "the window to come to rest")
    check(app.proc.poll() is None and app.main.viewable(), "the program is still there after OK")


def case_com1_waits(ctx):
    ctx.port = PtyPort(ctx.env, "COM1")
    app = ctx.app(with_modem_lines(ctx))
    app.click("Command1")
    app.wait(lambda: app.client_height() == RUN_CLIENT, "the waiting prompt")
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


def script_bytes(ctx, script):
    """The line settings `script` asks for and the bytes of its frames, as the program's own
    scripts have them (scriptbytes.exe)."""
    done = wine(ctx.env, ctx.args.script_bytes, script)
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
    ctx.port = PtyPort(ctx.env, "COM1")
    settings, enable = script_bytes(ctx, "enable")
    _, disable = script_bytes(ctx, "disable")
    check(settings == ["9600,o,8,1"], "the enable script sets the bus's line (%s)" % settings)
    app = ctx.app(with_modem_lines(ctx))
    seen = 0
    for name, frames in (("enable", enable), ("disable", disable)):
        if name == "disable":
            app.click("Check2")
        app.click("Command1")
        app.wait(lambda: app.client_height() == RUN_CLIENT, "the waiting prompt")
        time.sleep(0.5)
        os.write(ctx.port.master, b"\x01")  # the phone is switched on
        got = ctx.port.received(len(frames), 20)
        check(got == frames, "%s: the phone gets the script's %d bytes exactly (got %d: %s)"
              % (name, len(frames), len(got), got.hex()))
        app.wait(app.at_rest, "the window to come to rest")
        # The disable script keeps what the port holds: the bus's settings, from the enable.
        writes = pty_writes(ctx, seen)
        seen += len(writes)
        at = sorted({line for line, _ in writes})
        check(b"".join(data for _, data in writes) == frames and at == settings,
              "%s: every byte was written at %s (%d writes at %s)"
              % (name, settings[0], len(writes), at))
        check(not app.window(MAIN_TITLE, other_than=app.main), "%s: no message box" % name)


def case_wait_fails(ctx):
    """Under Wine 10 the wait for the phone fails on a pseudo-terminal without modem lines: the
    port is still there, so the box says what the system said, not that the line hung up."""
    ctx.port = PtyPort(ctx.env, "COM1")
    app = ctx.app()
    app.click("Command1")
    box = app.message_box()
    text = app.box_text(box)
    print("  the box says:", " | ".join(l for l in text.splitlines() if l.strip("- ")))
    check("hung up" not in text, "the box does not say the line was hung up")
    check(ctx.port.path in text or "COM1" in text, "it names the device")
    app.dismiss(box)
    app.wait(app.at_rest, "the window to come to rest")


def case_port_vanishes(ctx):
    """A port whose device is not there (Wine says "Invalid function." of it): the box says
    the port is missing, and not only the system's words. So after the port goes away during
    the wait, at the next PROCESS; and for a port whose device was never there."""
    def plain(text):  # the system's own words, in brackets, differ
        return [re.sub(r"\(.*\)", "(...)", l) for l in text.splitlines() if l.strip("- ")]

    def says_missing(text, when):
        check("There is no serial port COM1 on this computer (" in text,
              "%s: the box says the port is missing" % when)

    wine(ctx.env, "reg", "add", PtyPort.KEY, "/v", "COM1", "/t", "REG_SZ", "/d",
         "/dev/lumivane-never-there", "/f")
    restart_wine(ctx.env)
    app = ctx.app()
    app.click("Command1")
    box = app.message_box()
    missing = app.box_text(box)
    print("  a port never there:", " | ".join(plain(missing)))
    says_missing(missing, "a port never there")
    app.dismiss(box)
    app.stop()

    ctx.port = PtyPort(ctx.env, "COM1", link=os.path.join(ctx.tmp, "com1"))
    app = ctx.app(with_modem_lines(ctx))
    app.click("Command1")
    app.wait(lambda: app.client_height() == RUN_CLIENT, "the waiting prompt")
    time.sleep(0.5)
    ctx.port.vanish()
    box = app.message_box()
    print("  during the wait:", " | ".join(plain(app.box_text(box))))
    app.dismiss(box)
    app.wait(app.at_rest, "the window to come to rest")
    app.click("Command1")
    box = app.message_box()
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
                              env=ctx.env, cwd=folder, stdout=subprocess.PIPE,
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
    wine(ctx.env, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
         "/t", "REG_SZ", "/d", browser, "/f")
    app = ctx.app()
    app.click("http")
    opened = app.wait(lambda: os.path.exists(record) and open(record).read().strip(),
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

    def app(self, env=None):
        a = WineProgram(self.desktop, self.args.app, dict(self.env, **(env or {})))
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
    parser.add_argument("--pty-modem", help="ptymodem.so, for the cases where the phone answers")
    parser.add_argument("--script-bytes", help="scriptbytes.exe: what the scripts send")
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
