#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a screen-reader user hears during a run: Orca itself, its speech read from its debug log,
and the bar's values as a reader gets them over AT-SPI.

Runs the program on a private Xvfb under openbox with a private session bus, with Orca (own
settings, no speech server needed: it logs every utterance as "SPEECH OUTPUT") and the program's
accessibility bridge on. The program's pseudo-terminal drains at the line's speed, as a cable
does (the preload given as --pace), so a run lasts as long as on a real line. Return starts an
enable run, then a disable run; Orca must say the prompt while the program waits for the phone,
and then how the run ended; any percentage it says must be one painted, in order. A listener
asks for the bar's value as each change is told, as a reader does: on a line eight times slower
(a step then lasts about 110 ms, time enough for a loaded machine) it must get the value painted
at each step; on the real line its values are shown. Last, a failure is said.

    speech.py --app PATH --phone PATH --dir DIR --pace PATH
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import (CannotStart, Failure, Session, arguments, check,  # noqa: E402
                     screen_reader_desktop, skip_or_fail, stop_processes, wait_until)

PROMPT = 'Power " ON " the phone'
# The bar's steps, as the two scripts paint them.
STEPS = {"on": [20, 40, 70, 100], "off": [20, 40, 60, 80, 100]}


class Listener:
    """values.py on the program's bar: the values a reader gets, in order."""

    def __init__(self, pid):
        self.out = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "values.py"), str(pid)],
                                     stdout=self.out, stderr=subprocess.STDOUT)
        wait_until(lambda: "ready" in self.text(), 15, "the AT-SPI listener")

    def text(self):
        self.out.seek(0)
        return self.out.read()

    def values(self):
        return [int(float(v)) for v in re.findall(r"^value (\S+)$", self.text(), re.M)]

    def stop(self):
        stop_processes(self.proc)


class Orca:
    def __init__(self, env, tmp):
        # The debug file is a terminal: Python buffers a file Orca writes by blocks, but a
        # terminal by lines, so each utterance can be read as it is said.
        # The test holds the terminal open: with no one on it, its reader would see it hung up.
        self.master, self.slave = os.openpty()
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        prefs = os.path.join(tmp, "orca")
        os.mkdir(prefs)
        # Orca will not start beside another Orca of the same user (it asks pgrep for the name
        # "orca"). Started by its interpreter it does not carry that name, so it is not in the
        # way of a screen reader of this machine's own; one of those is in its way, and says so.
        self.out = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([sys.executable, shutil.which("orca"), "--user-prefs", prefs,
                                      "--debug-file", os.ttyname(self.slave), "--disable",
                                      "braille"],
                                     env=env, stdout=self.out, stderr=subprocess.STDOUT)

        def started():
            self.out.seek(0)
            if "already running" in self.out.read():
                raise CannotStart("another Orca runs as this user")
            return "Screen reader on" in "".join(self.said())
        wait_until(started, 30, "Orca to start", step=0.2)

    def read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            pending += chunk
            *done, pending = pending.split(b"\n")
            self.lines += [line.decode(errors="replace") for line in done]

    def said(self):
        """Every utterance so far, in order (its first line)."""
        return [m.group(1) for m in
                (re.search(r"SPEECH OUTPUT: '(.*)", line) for line in list(self.lines)) if m]

    def says(self, text, since, seconds=10, what=None):
        """Waits until Orca says something containing `text` after utterance number `since`."""
        return wait_until(lambda: any(text in s for s in self.said()[since:]), seconds,
                          what or "Orca to say %r" % text)

    def stop(self):
        stop_processes(self.proc)
        os.close(self.slave)
        os.close(self.master)


def main():
    parser = arguments()
    parser.add_argument("--pace", required=True, help="the preload that paces the pty")
    args = parser.parse_args()
    if not shutil.which("orca"):
        return skip_or_fail("Orca is not installed")
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        try:
            desktop = screen_reader_desktop(tmp)
        except CannotStart as e:
            return skip_or_fail("no desktop: %s" % e)
        ctx = Session(args, desktop)
        orca = None
        try:
            orca = Orca(dict(desktop.env, HOME=tmp), tmp)
            preload = [p for p in (desktop.env.get("LD_PRELOAD"), args.pace) if p]
            desktop.env["LD_PRELOAD"] = ":".join(preload)  # the program's, not Orca's
            hear_runs(ctx, orca)
        except CannotStart as e:
            return skip_or_fail("Orca cannot start here: %s" % e)
        except Failure as e:
            print("FAIL:", e, flush=True)
            if orca is not None:
                print("  Orca said:\n    " + "\n    ".join(orca.said()[-30:]))
            return 1
        finally:
            show_errors(ctx.end_case())
            if orca is not None:
                orca.stop()
            desktop.stop()
    print("passed", flush=True)
    return 0


def show_errors(errors):
    if errors.strip():
        print("  the program's error output:\n    " + errors.strip().replace("\n", "\n    "))


def hear_runs(ctx, orca):
    for slowdown in (1, 8):
        ctx.desktop.env["LUMIVANE_PTY_SLOWDOWN"] = str(slowdown)
        print("a line %s:" % ("at 9600 baud" if slowdown == 1 else "%d times slower" % slowdown))
        read = len(orca.said())
        app = ctx.app()
        wait_until(lambda: ctx.desktop.focused() == app.main.id, 5, "the focus on the main window")
        orca.says("PROCESS", read, what="Orca to read the window")
        listener = Listener(app.pid)
        try:
            for action in ("on", "off"):
                if action == "off":
                    app.click("Check2")
                hear_run(ctx, app, orca, listener, action, exact=slowdown > 1)
        finally:
            listener.stop()
        if slowdown == 1:
            show_errors(ctx.end_case())  # the next program runs on the slower line

    start = len(orca.said())
    app.process_on("Option2")  # missing here: a failure
    app.message_box()
    orca.says("There is no serial port", start, what="Orca to say the failure")
    check(True, "a failure is said (heard: %s)" % orca.said()[start:])
    ctx.desktop.key("Return")
    wait_until(app.at_rest, 5, "rest")


def hear_run(ctx, app, orca, listener, action, exact):
    phone = ctx.phone("--expect", action, "--timeout", "60000")
    start = len(orca.said())
    heard = len(listener.values())
    ctx.desktop.key("Return")
    wait_until(app.running, 5, "Return to start a run")
    orca.says(PROMPT, start, what="Orca to say the prompt while the program waits")
    check(True, "while the program waits, Orca says the prompt")
    start = len(orca.said())
    phone.power_on()
    check(phone.finish() == 0, "the run reached the phone")
    orca.says("NetMonitor switched " + action, start)
    said = orca.said()[start:]
    check(True, "at the end Orca says NetMonitor switched %s (heard: %s)" % (action, said))
    steps = STEPS[action]
    values = wait_until(lambda: listener.values()[heard:][len(steps) - 1:] and
                        listener.values()[heard:], 10, "the bar's %d value changes" % len(steps))
    if exact:
        check(values == steps, "a reader asking at each change gets the value painted then: %s "
              "(painted %s)" % (values, steps))
    else:
        print("  a reader asking at each change got %s (painted %s)" % (values, steps))
    spoken = [int(p) for p in re.findall(r"(\d+) percent", " ".join(said))]
    check(all(p in steps for p in spoken) and spoken == sorted(spoken),
          "what Orca says of the bar was painted, in order: %s" % (spoken or "nothing"))


if __name__ == "__main__":
    sys.exit(main())
