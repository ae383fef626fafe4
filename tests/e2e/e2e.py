#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of the shipped program on a real X server.

Starts its own Xvfb and window manager, runs the program built with COM 1 and COM 2 at paths in
the build tree, links the phone simulator's pseudo-terminal there, and drives the program with
real mouse clicks (xdotool), the way a user would.

    e2e.py --app PATH --phone PATH --dir DIR CASE
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (MAIN_TITLE, RUN_CLIENT, SCREEN, CannotStart, Failure, Session,  # noqa: E402
                     arguments, check, control_point, end_case_after, lock_file, skip_or_fail,
                     start_desktop)


def press(ctx, window, key):
    """Activates `window` and presses `key` there."""
    ctx.desktop.activate(window)
    time.sleep(0.1)
    ctx.desktop.key(key)


def tap(ctx, app, control):
    """A press and release back to back on `control`, as a touchpad tap sends."""
    x, y = control_point("Vodrell", control)
    gx, gy, *_ = app.main.geometry()
    ctx.desktop.x(["xdotool", "mousemove", "--sync", str(gx + x), str(gy + app.menu_height + y),
                   "click", "1"])
    time.sleep(0.2)


def frame_lines(text):
    return [l for l in text.splitlines() if re.search(r"ms\s+\w+Frame", l)]


def writes_to(trace, devices):
    """The writes to any of `devices` in a trace of the program, each with the line settings it asked
    for on that descriptor before it ("9600 8O1"): what a serial port puts on the wire. The
    simulator's own view of the settings is no substitute: it can look only while the port is
    open, a fraction of a millisecond a frame."""
    pending, calls = {}, []
    with open(trace) as f:
        for line in f:
            pid, call = line.rstrip("\n").split(" ", 1)
            call = call.lstrip()
            if call.endswith("<unfinished ...>"):
                pending[pid] = call[:-len("<unfinished ...>")]
                continue
            resumed = re.match(r"<\.\.\. \w+ resumed>(.*)", call)
            if resumed:
                call = pending.pop(pid, "") + resumed.group(1)
            calls.append(call)
    open_fds, settings, writes = set(), {}, []
    for call in calls:
        m = re.match(r'openat\(AT_FDCWD, "([^"]*)".*\) = (\d+)', call)
        if m:
            name = bytes.fromhex(m.group(1).replace("\\x", "")).decode(errors="replace")
            if os.path.realpath(name) in devices:
                open_fds.add(m.group(2))
            continue
        m = re.match(r"ioctl\((\d+), [^,]*TCSETS\w*, \{.*c_cflag=([^,]*),", call)
        if m and m.group(1) in open_fds:
            flags = m.group(2).split("|")
            speed = next((f[1:] for f in flags if re.fullmatch(r"B\d+", f)), "?")
            bits = next((f[2:] for f in flags if re.fullmatch(r"CS\d", f)), "5")
            # A pseudo-terminal clears PARENB as it is set (and the next request keeps it
            # cleared); PARODD and CSTOPB stay as asked.
            parity = "O" if "PARODD" in flags else "E" if "PARENB" in flags else "N"
            settings[m.group(1)] = "%s %s%s%s" % (speed, bits, parity,
                                                  2 if "CSTOPB" in flags else 1)
            continue
        m = re.match(r'write\((\d+), "((?:\\x[0-9a-f]{2})*)".*\) = (\d+)', call)
        if m and m.group(1) in open_fds and int(m.group(3)) > 0:
            writes.append((bytes.fromhex(m.group(2).replace("\\x", "")),
                           settings.get(m.group(1), "not set")))
            continue
        m = re.match(r"close\((\d+)\)", call)
        if m:
            open_fds.discard(m.group(1))
            settings.pop(m.group(1), None)
    return writes


def run_script(app, phone, expect_line=None, start=lambda app: app.click("Command1")):
    """Starts a run (a click on PROCESS unless `start` says otherwise), checks the window while
    waiting, powers the phone on, checks the end. With `expect_line` the program is traced (see
    Context.app) and every frame must have been written at those settings."""
    start(app)
    app.wait(lambda: app.client_height() == RUN_CLIENT, "the window to grow")
    time.sleep(0.1)
    check(app.client_height() == RUN_CLIENT, "the status row is in view during the wait")
    phone.power_on()
    status = phone.finish()
    check(status == 0, "the phone got exactly the script (status %d)" % status)
    app.wait(app.at_rest, "the window to come back to rest")
    check(app.at_rest(), "the window is back at rest")
    if expect_line:
        app.expected.append((phone.device, len(frame_lines(phone.text())), expect_line))


def check_written(app):
    """Ends the program (Exit) and checks, from its trace, that each frame of each run was
    written at the settings that run expected. strace has written its whole trace only once the
    program has ended."""
    app.menu("E")
    check(app.exit_status() == 0, "Exit ends the traced program")
    writes = writes_to(app.trace, {device for device, _, _ in app.expected})
    at = 0
    for run, (device, frames, line) in enumerate(app.expected, 1):
        mine = writes[at:at + frames]
        at += frames
        for data, seen in mine:
            print("  written at %s: %s" % (seen, data.hex(" ").upper()))
        wrong = [seen for _, seen in mine if seen != line]
        check(frames > 0 and len(mine) == frames and not wrong,
              "run %d: each of the %d frames the phone got was written at %s (%d writes, %d at "
              "other settings)" % (run, frames, line, len(mine), len(wrong)))
    check(at == len(writes), "and nothing else was written (%d writes in all)" % len(writes))


# The cases ------------------------------------------------------------------------------------

def case_enable_then_disable(ctx):
    app = ctx.app(traced=True)
    check(app.at_rest(), "starts at rest (client height %d)" % app.client_height())
    run_script(app, ctx.phone("--expect", "on"), "9600 8O1")
    app.click("Check2")
    run_script(app, ctx.phone("--expect", "off"), "9600 8O1")  # settings carried over
    run_script(app, ctx.phone("--expect", "off"), "9600 8O1")  # PROCESS repeats the action
    check_written(app)


def case_disable_first(ctx):
    app = ctx.app(traced=True)
    app.click("Check2")
    run_script(app, ctx.phone("--expect", "off"), "9600 8N1")
    check_written(app)


def case_com2_missing(ctx):
    app = ctx.app()
    # A phone on COM 1: a run that went there by mistake would wait for it, and show no box.
    phone = ctx.phone("--timeout", "60000")
    app.process_on("Option2")
    box = app.message_box()
    check(box.viewable(), "a message box tells of the missing COM 2")
    app.dismiss(box)
    app.wait(app.at_rest, "rest")
    check(app.proc.poll() is None, "the program is still running")
    phone.stop()
    app.click("Option1")
    run_script(app, ctx.phone("--expect", "on"))


def case_about(ctx):
    app = ctx.app()
    phone = ctx.phone("--timeout", "60000")
    about = app.about()
    check(about.viewable(), "About is shown")
    app.click("Command1")  # the main window is locked: nothing may start
    time.sleep(0.3)
    check(app.at_rest(), "PROCESS does nothing while About is shown")
    app.click("Command1", about)  # Close
    app.wait(lambda: not app.window("About"), "About to hide")
    check(not app.window("About"), "Close hides About")
    phone.stop()
    about = app.about()
    ctx.desktop.close(about)
    app.wait(lambda: not app.window("About"), "About to close through the window manager")
    check(not app.window("About"), "the window manager's close hides About")
    run_script(app, ctx.phone("--expect", "on"))  # and the main window works again


def case_exit(ctx):
    app = ctx.app()
    app.menu("E")
    check(app.exit_status() == 0, "Exit ends the program with status 0")


def case_close_during_wait(ctx):
    app = ctx.app()
    phone = ctx.phone("--timeout", "60000")
    app.click("Command1")
    app.wait(lambda: app.client_height() == RUN_CLIENT, "the wait")
    time.sleep(0.2)
    ctx.desktop.close(app.main)
    check(app.exit_status() == 0, "closing the window during the wait ends with status 0")
    phone.stop()
    check(not frame_lines(phone.text()), "nothing was sent")


def case_port_held(ctx):
    app = ctx.app()
    phone = ctx.phone("--hold", "--timeout", "60000")
    app.click("Command1")
    box = app.message_box()
    app.dismiss(box)
    app.wait(app.at_rest, "rest")
    check(app.at_rest() and app.proc.poll() is None,
          "a held port gives a message and the window comes back")
    phone.stop()
    check("arrived" not in phone.text(), "nothing was sent")
    run_script(app, ctx.phone("--expect", "on"))


def case_holder_named_in_markup(ctx):
    """A local user names a program as markup and has its lock on the port: the box names it
    as text at once. Taken as rich text, Qt would load the "image", reading /dev/zero until the
    memory is gone."""
    name = "<img src=file:%2Fdev%2Fzero>"
    app = ctx.app()
    phone = ctx.phone("--timeout", "60000")
    link = os.path.join(ctx.tmp, name)
    os.symlink(shutil.which("sleep"), link)
    holder = subprocess.Popen([link, "600"])
    try:
        with open(lock_file(phone.device), "w") as f:
            f.write("%10d\n" % holder.pid)
        before = app.rss_kib()
        highest = [before]

        def box_or_runaway():
            highest[0] = max(highest[0], app.rss_kib())
            if highest[0] > 512 * 1024:  # not left to eat the machine's memory
                app.proc.kill()
                raise Failure("the program grew to %d KiB waiting for the box" % highest[0])
            return app.window(MAIN_TITLE, other_than=app.main)

        started = time.monotonic()
        app.click("Command1")
        box = app.wait(box_or_runaway, "the failure box")
        shown_after = time.monotonic() - started
        app.wait(box.viewable, "the box to be mapped")
        time.sleep(0.5)  # time enough for an image load to get under way
        highest[0] = max(highest[0], app.rss_kib())
        print("  the box came up %.0f ms after the click; resident memory %d KiB before, at "
              "most %d KiB since" % (shown_after * 1000, before, highest[0]), flush=True)
        if ctx.args.sanitized:
            print("  (memory not judged: AddressSanitizer holds freed memory in quarantine)")
        else:
            check(highest[0] < 50 * 1024, "the program stayed under 50 MiB resident")
        app.dismiss(box)
        app.wait(app.at_rest, "rest")
        check(app.proc.poll() is None, "the program is still running")
        phone.stop()
        check(not frame_lines(phone.text()), "nothing was sent")
    finally:
        holder.kill()
        holder.wait()
        if os.path.exists(lock_file(phone.device)):
            os.unlink(lock_file(phone.device))
    run_script(app, ctx.phone("--expect", "on"))


def case_hang_up(ctx):
    app = ctx.app()
    phone = ctx.phone("--hang-up-after", "1500")
    app.click("Command1")
    app.wait(lambda: app.client_height() == RUN_CLIENT, "the wait")
    box = app.message_box()
    check(phone.finish() == 0, "nothing arrived before the line was hung up")
    app.dismiss(box)
    app.wait(app.at_rest, "rest")
    check(app.proc.poll() is None, "the program is still running")
    run_script(app, ctx.phone("--expect", "on"))


def case_flood(ctx):
    app = ctx.app()
    run_script(app, ctx.phone("--expect", "on", "--flood", "200000"))


def case_many_runs(ctx):
    app = ctx.app()
    runs = 200
    phone = ctx.phone("--expect", "on", "--runs", str(runs))
    before = None
    for i in range(1, runs + 1):
        app.click("Command1")
        app.wait(lambda: app.client_height() == RUN_CLIENT, "run %d to start" % i)
        phone.power_on()
        phone.wait_for(r"run %d: NetMonitor switched on" % i)
        app.wait(app.at_rest, "run %d to end" % i)
        if i == 10:
            before = (app.fds(), app.rss_kib())
        if i % 50 == 0:
            print("  %d runs done" % i, flush=True)
    after = (app.fds(), app.rss_kib())
    check(phone.finish() == 0, "%d runs, every one exact" % runs)
    print("  descriptors %d -> %d, resident memory %d KiB -> %d KiB" %
          (len(before[0]), len(after[0]), before[1], after[1]))
    check(after[0] == before[0], "no descriptor leaked")
    check(not [t for t in after[0] if t.startswith(("/dev/pts", "/dev/tty"))],
          "no serial device left open at rest")
    if ctx.args.sanitized:
        print("  (memory not judged: AddressSanitizer holds freed memory in quarantine)")
    else:
        check(after[1] - before[1] < 2048, "resident memory did not grow (by %d KiB)" %
              (after[1] - before[1]))


def case_signals(ctx):
    for name in ("SIGTERM", "SIGINT", "SIGHUP"):
        app = ctx.app()
        phone = ctx.phone("--timeout", "60000")
        app.click("Command1")
        app.wait(lambda: app.client_height() == RUN_CLIENT, "the wait")
        lock = lock_file(os.path.realpath(os.path.join(ctx.args.dir, "com1")))
        app.wait(lambda: os.path.exists(lock), "the port's lock " + lock)
        app.proc.send_signal(getattr(signal, name))
        check(app.exit_status() == 0, name + " during the wait ends the program with status 0")
        check(not os.path.exists(lock), "and its lock file is gone")
        phone.stop()
        check(not frame_lines(phone.text()), "nothing was sent")


def case_position_kept(ctx):
    app = ctx.app()
    start = app.main.position()
    sw, sh = SCREEN
    gx, gy, w, h, _ = app.main.geometry()
    check(abs(gx + w // 2 - sw // 2) <= 2 and abs(gy + h // 2 - sh // 2) <= 2,
          "the window starts centred (%d,%d %dx%d)" % (gx, gy, w, h))
    for run in (1, 2):
        time.sleep(6)  # idle, as a user reads the window before pressing PROCESS
        phone = ctx.phone("--expect", "on")
        app.click("Command1")
        app.wait(lambda: app.client_height() == RUN_CLIENT, "the window to grow")
        time.sleep(0.3)
        check(app.main.position() == start,
              "run %d: the grown window stays where it was (%s, was %s)" %
              (run, app.main.position(), start))
        phone.power_on()
        check(phone.finish() == 0, "run %d reached the phone" % run)
        app.wait(app.at_rest, "rest")
        time.sleep(0.3)
        check(app.main.position() == start, "run %d: back at rest in the same place" % run)
    about = app.about()
    ax, ay, aw, ah, _ = about.geometry()
    check(abs(ax + aw // 2 - sw // 2) <= 2 and abs(ay + ah // 2 - sh // 2) <= 2,
          "About is centred (%d,%d %dx%d)" % (ax, ay, aw, ah))
    press(ctx, about, "Escape")
    app.wait(lambda: not app.window("About"), "About to close")
    check(app.main.position() == start, "About left the main window where it was")


def case_minimize_dialogs(ctx):
    app = ctx.app()
    about = app.about()
    ctx.desktop.minimize(about)
    app.wait(lambda: not app.window("About"), "About to go")
    time.sleep(0.5)
    check(app.main.viewable(), "minimizing About leaves the main window in view")
    run_script(app, ctx.phone("--expect", "on"))  # and it takes input again

    app.process_on("Option2")  # COM 2 is missing: a message box
    box = app.message_box()
    ctx.desktop.minimize(box)
    time.sleep(0.5)
    app.wait(lambda: box.viewable(), "the message box to come back")
    check(box.viewable(), "a minimized message box comes back")
    app.dismiss(box)
    app.wait(app.at_rest, "rest")
    check(app.main.viewable() and app.at_rest(), "and after it the main window is usable")
    app.click("Option1")
    run_script(app, ctx.phone("--expect", "on"))


def case_taps(ctx):
    app = ctx.app()
    start = app.main.position()
    tap(ctx, app, "Image3")  # a picture, which leaves the mouse to the background
    tap(ctx, app, "http")  # the link
    # Where the pointer goes now, a window stuck to it would follow.
    ctx.desktop.x(["xdotool", "mousemove", "--sync", "40", "40"])
    time.sleep(0.5)
    check(app.main.position() == start,
          "taps do not start a move (%s, was %s)" % (app.main.position(), start))
    # A real drag does move it.
    gx, gy, *_ = app.main.geometry()
    x, y = control_point("Vodrell", "Image3")
    x, y = gx + x, gy + app.menu_height + y
    ctx.desktop.x(["xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1",
                   "mousemove", "--sync", str(x + 20), str(y + 20), "sleep", "0.2",
                   "mousemove", "--sync", str(x + 40), str(y + 40), "sleep", "0.2", "mouseup",
                   "1"])
    time.sleep(0.5)
    moved = app.main.position()
    check(moved != start, "dragging the background moves the window (%s)" % (moved,))
    app.menu("E")  # the next click is not swallowed
    check(app.exit_status() == 0, "the click on Exit after the taps ends the program")


def case_keyboard(ctx):
    app = ctx.app()
    phone = ctx.phone("--expect", "on", "--runs", "2")
    app.click("Command1")
    app.wait(lambda: app.client_height() == RUN_CLIENT, "run 1")
    phone.power_on()
    phone.wait_for(r"run 1: NetMonitor switched on")
    app.wait(app.at_rest, "rest")
    press(ctx, app.main, "space")
    app.wait(lambda: app.client_height() == RUN_CLIENT, "Space to start run 2")
    check(app.client_height() == RUN_CLIENT, "Space after a run starts another")
    phone.power_on()
    check(phone.finish() == 0, "both runs reached the phone")
    app.wait(app.at_rest, "rest")
    about = app.about()
    press(ctx, about, "Escape")
    app.wait(lambda: not app.window("About"), "Escape to close About")
    check(not app.window("About"), "Escape closes About")
    run_script(app, ctx.phone("--expect", "on"))  # the main window is enabled again


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


class Context(Session):
    def __init__(self, args, tmp):
        super().__init__(args, start_desktop("openbox", tmp))
        self.tmp = tmp

    def app(self, traced=False):
        """The program; traced, for the settings its frames are written at."""
        trace = os.path.join(self.tmp, "trace.%d" % len(self.apps)) if traced else None
        app = super().app(trace)
        app.expected = []
        return app

    def close(self, strict=True):
        errors = self.end_case()
        self.desktop.stop()
        if strict and ("runtime error" in errors or "Sanitizer" in errors):
            print(errors)
            raise Failure("the program reported a sanitizer error")


def main():
    parser = arguments()
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with AddressSanitizer")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    end_case_after(270)  # CTest's TIMEOUT for these is 300 s
    with tempfile.TemporaryDirectory() as tmp:
        try:
            ctx = Context(args, tmp)
        except CannotStart as e:
            return skip_or_fail("the desktop cannot start here: %s" % e)
        try:
            print("case", args.case, flush=True)
            CASES[args.case](ctx)
        except Failure as e:
            print("FAIL:", e, flush=True)
            for a in ctx.apps:
                print("  the program's error output:", a.error_output().strip() or "(none)")
            ctx.report()
            ctx.close(strict=False)
            return 1
        try:
            ctx.close()
        except Failure as e:
            print("FAIL:", e, flush=True)
            return 1
    print("passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
