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
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (DESKTOPS, MAIN_TITLE, CannotStart, Failure, Session,  # noqa: E402
                     arguments, check, lock_file, skip_or_fail, start_desktop, wait_until)


def focus_on(ctx, win, what):
    wait_until(lambda: ctx.desktop.focused() == win.id, 3, "the focus on " + what)
    check(ctx.desktop.focused() == win.id, "the focus is on " + what)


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
    focus_on(ctx, app.main, "the main window at start")
    phone = ctx.phone("--expect", "on", "--runs", "2")
    run_with_key(ctx, app, "Return", phone)
    phone.wait_for(r"run 1: NetMonitor switched on")
    wait_until(app.at_rest, 5, "the end of the run")
    focus_on(ctx, app.main, "the main window after the run")
    run_with_key(ctx, app, "KP_Enter", phone)
    check(phone.finish() == 0, "both runs reached the phone exactly")
    wait_until(app.at_rest, 5, "the end of run 2")


def case_focus_after_failure_box(ctx):
    app = ctx.app()
    app.process_on("Option2")  # COM 2 is missing here
    box = app.message_box()
    focus_on(ctx, box, "the failure box")
    ctx.desktop.key("Return")
    wait_until(lambda: not app.window(MAIN_TITLE, app.main), 5, "the box to close")
    wait_until(app.at_rest, 5, "rest")
    focus_on(ctx, app.main, "the main window after the failure box")
    app.click("Option1")
    time.sleep(0.2)
    phone = ctx.phone("--expect", "on")
    run_with_key(ctx, app, "Return", phone)
    check(phone.finish() == 0, "after the box a run reaches the phone exactly")


def case_about_at_one_place(ctx):
    app = ctx.app()
    about = app.about()
    focus_on(ctx, about, "About")
    first = (about.x, about.y)
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    focus_on(ctx, app.main, "the main window after About")
    about = app.about()
    check((about.x, about.y) == first,
          "About opens where it opened before (%d,%d, first %d,%d)" % (about.x, about.y, *first))
    app.click("Command1", about)
    wait_until(lambda: not app.window("About"), 5, "Close to close About")
    focus_on(ctx, app.main, "the main window after About's Close")


def case_menu_from_keyboard(ctx):
    app = ctx.app()
    focus_on(ctx, app.main, "the main window at start")
    ctx.desktop.key("F10")  # the menu bar, its first entry: About
    time.sleep(0.3)
    ctx.desktop.key("Return")
    about = wait_until(lambda: app.window("About"), 5, "F10 and Return to open About")
    check(True, "F10 and Return open About")
    focus_on(ctx, about, "About")
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    focus_on(ctx, app.main, "the main window after About")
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
    app.click("Command1")
    wait_until(app.running, 5, "the wait")
    box = app.message_box()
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
    app.click("Command1")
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


def main():
    parser = arguments()
    parser.add_argument("desktop", choices=sorted(DESKTOPS))
    parser.add_argument("cases", nargs="*", help="only these cases")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        try:
            desktop = start_desktop(args.desktop, tmp, session_bus=True, private_home=True)
        except CannotStart as e:
            return skip_or_fail("%s cannot start here: %s" % (args.desktop, e))
        ctx = Session(args, desktop)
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
                    ctx.report()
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
