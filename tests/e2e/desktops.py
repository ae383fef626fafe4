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
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (DESKTOPS, MAIN_TITLE, SCREEN, CannotStart, Failure, Session,  # noqa: E402
                     arguments, check, end_case_after, lock_file, skip_or_fail, start_desktop,
                     wait_until)


def focus_on(ctx, win, what):
    wait_until(lambda: ctx.desktop.focused() == win.id, 3, "the focus on " + what)
    check(ctx.desktop.focused() == win.id, "the focus is on " + what)


def run_with_key(ctx, app, key, phone):
    ctx.desktop.key(key)
    app.wait(app.running, key + " to start a run")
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
    app.wait(app.at_rest, "the end of the run")
    focus_on(ctx, app.main, "the main window after the run")
    run_with_key(ctx, app, "KP_Enter", phone)
    check(phone.finish() == 0, "both runs reached the phone exactly")
    app.wait(app.at_rest, "the end of run 2")


def case_focus_after_failure_box(ctx):
    app = ctx.app()
    app.process_on("Option2")  # COM 2 is missing here
    box = app.message_box()
    focus_on(ctx, box, "the failure box")
    ctx.desktop.key("Return")
    app.wait(lambda: not app.window(MAIN_TITLE, app.main), "the box to close")
    app.wait(app.at_rest, "rest")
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
    app.wait(lambda: not app.window("About"), "Escape to close About")
    focus_on(ctx, app.main, "the main window after About")
    about = app.about()
    check((about.x, about.y) == first,
          "About opens where it opened before (%d,%d, first %d,%d)" % (about.x, about.y, *first))
    app.click("Command1", about)
    app.wait(lambda: not app.window("About"), "Close to close About")
    focus_on(ctx, app.main, "the main window after About's Close")


def case_menu_from_keyboard(ctx):
    app = ctx.app()
    focus_on(ctx, app.main, "the main window at start")
    ctx.desktop.key("F10")  # the menu bar, its first entry: About
    time.sleep(0.3)
    ctx.desktop.key("Return")
    about = app.wait(lambda: app.window("About"), "F10 and Return to open About")
    check(True, "F10 and Return open About")
    focus_on(ctx, about, "About")
    ctx.desktop.key("Escape")
    app.wait(lambda: not app.window("About"), "Escape to close About")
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
    app.wait(app.running, "the wait")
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
    app.wait(lambda: app.now().x != app.main.x or app.now().y != app.main.y, "the window to move")
    time.sleep(0.5)
    placed = (app.now().x, app.now().y)
    phone = ctx.phone("--expect", "on")
    app.click("Command1")
    app.wait(app.running, "the run")
    time.sleep(0.3)
    w = app.now()
    check((w.x, w.y) == placed, "during the run the window stays where it was put (%d,%d, put "
          "at %d,%d)" % (w.x, w.y, *placed))
    phone.power_on()
    check(phone.finish() == 0, "the run reached the phone exactly")
    app.wait(app.at_rest, "rest")
    time.sleep(0.3)
    w = app.now()
    check((w.x, w.y) == placed, "after the run too (%d,%d)" % (w.x, w.y))


def case_process_focused_after_about(ctx):
    # After About, as after a run and after a box, the focus is on PROCESS: F10, Return,
    # Escape, then Space repeats the chosen action (and does not clear its box).
    app = ctx.app()
    focus_on(ctx, app.main, "the main window at start")
    ctx.desktop.key("F10")
    time.sleep(0.3)
    ctx.desktop.key("Return")
    about = wait_until(lambda: app.window("About"), 5, "F10 and Return to open About")
    focus_on(ctx, about, "About")
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    focus_on(ctx, app.main, "the main window after About")
    phone = ctx.phone("--expect", "on")
    run_with_key(ctx, app, "space", phone)
    check(phone.finish() == 0, "after About, Space ran the chosen action to the phone")
    wait_until(app.at_rest, 5, "rest")


def program_active(app):
    """The program's window the desktop names active, once it names one of them."""
    focus = app.d.focused()
    return next((w for w in app.windows() if w.id == focus), None)


def case_minimized_dialogs(ctx):
    # Whatever the desktop does with a minimized dialog, the program is not locked by it: one
    # of its windows comes to the front and the keyboard works there.
    if not ctx.desktop.can_minimize:
        print("  (no minimize on %s)" % ctx.desktop.name)
        return
    app = ctx.app()
    about = app.about()
    focus_on(ctx, about, "About")
    ctx.desktop.minimize(about, wait=False)
    time.sleep(0.5)
    active = wait_until(lambda: program_active(app), 5, "a window of the program to be active "
                        "after About was minimized")
    check(True, "after About was minimized, %r is active" % active.title)
    ctx.desktop.key("Escape")  # closes About where it came back; nothing on the main window
    # Gone, not just minimized: until the program has answered the minimize, About still
    # holds the main window and a key there is lost.
    app.wait(lambda: not app.window("About") and not ctx.desktop.minimized(about),
             "About to go")
    focus_on(ctx, app.main, "the main window after About")
    phone = ctx.phone("--expect", "on")
    run_with_key(ctx, app, "Return", phone)
    check(phone.finish() == 0, "after About was minimized, Return ran the chosen action")
    wait_until(app.at_rest, 5, "rest")

    app.process_on("Option2")  # COM 2 is missing here
    box = app.message_box()
    focus_on(ctx, box, "the failure box")
    ctx.desktop.minimize(box, wait=False)
    time.sleep(0.5)
    box = wait_until(lambda: app.window(MAIN_TITLE, other_than=app.main), 5,
                     "the failure box to come back")
    focus_on(ctx, box, "the failure box, back")
    ctx.desktop.key("Return")
    wait_until(lambda: not app.window(MAIN_TITLE, other_than=app.main), 5, "the box to close")
    wait_until(app.at_rest, 5, "rest")
    focus_on(ctx, app.main, "the main window after the box")


def case_dialog_buttons(ctx):
    # About and the failure box offer neither Maximize nor Minimize. Where Qt draws the title
    # bar itself (GNOME on Wayland) its buttons are pressed, and do no harm.
    app = ctx.app()
    about = app.about()
    focus_on(ctx, about, "About")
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
    actions = ctx.desktop.actions(about, app.pid)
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
    app.process_on("Option2")
    box = app.message_box()
    actions = ctx.desktop.actions(box, app.pid)
    check(not actions & honoured,
          "the failure box offers no %s (%s)" % (" or ".join(sorted(honoured)), sorted(actions)))


def press_title_button(ctx, app, win, button):
    """A click on a button of the title bar Qt draws itself: from the right, Close, Maximize,
    Minimize, 18 pixels wide, 5 apart, 8 from the edge, in a bar 30 high."""
    left, top, right, _ = ctx.desktop.QT_DECORATION
    width = win.w + left + right
    x = win.x - left + width - 8 - 9 - {"close": 0, "maximize": 23, "minimize": 46}[button]
    ctx.desktop.click(x, win.y - top + 15)


def case_out_of_taskbar(ctx):
    # The window, About and the failure box stay out of the taskbar (and KWin's Alt+Tab), and
    # the window and About are centred on the desktop's work area, as the desktop itself says.
    app = ctx.app()
    places = getattr(ctx.desktop, "places_windows", True)
    if not places:
        print("  (%s places windows itself)" % ctx.desktop.name)

    def kept_out(name, win, centred=True):
        lists = ctx.desktop.listed(win, app.pid)
        if lists is None:
            print("  (%s keeps no taskbar the program can be kept out of)" % ctx.desktop.name)
        else:
            check(not any(lists.values()), "%s is in none of %s" % (name, lists))
        if places and centred:
            x, y, w, h, _ = ctx.desktop.geometry(win.id)
            ax, ay, aw, ah = ctx.desktop.work_area()
            check(abs(x + w // 2 - (ax + aw // 2)) <= 2 and abs(y + h // 2 - (ay + ah // 2)) <= 2,
                  "%s is centred on the work area %d,%d %dx%d (%d,%d %dx%d)" %
                  (name, ax, ay, aw, ah, x, y, w, h))
    kept_out("the main window", app.main)
    about = app.about()
    focus_on(ctx, about, "About")
    kept_out("About", about, centred=getattr(ctx.desktop, "places_dialogs", True))
    ctx.desktop.key("Escape")
    wait_until(lambda: not app.window("About"), 5, "Escape to close About")
    app.process_on("Option2")  # COM 2 is missing here
    box = app.message_box()
    kept_out("the failure box", box, centred=False)


def case_minimized_during_wait(ctx):
    # A window minimized while the program waits for the phone is back in view when the run
    # ends, the failure box with it: the result is not left where the user cannot see it.
    if not ctx.desktop.can_minimize:
        print("  (no minimize on %s)" % ctx.desktop.name)
        return
    app = ctx.app()
    for how in ("a run", "a failure"):
        phone = ctx.phone("--expect", "on")
        if how == "a run":
            app.click("Command1")
        else:
            ctx.desktop.key("space")  # PROCESS has the focus after the run: the keyboard works
        wait_until(app.running, 5, "the wait")
        ctx.desktop.minimize(app.main, wait=False)
        try:
            wait_until(lambda: ctx.desktop.minimized(app.main), 2, "the window minimized")
            print("  during the wait the window is minimized")
        except Failure:
            print("  the window came straight back")  # on X11 the program restores it at once
        if how == "a run":
            phone.power_on()
            check(phone.finish() == 0, "the run reached the phone")
        else:
            phone.stop()  # the line hangs up: the wait fails
            box = app.message_box()
            if not getattr(ctx.desktop, "focuses_new_windows", True):
                # In view, and the desktop says it is ready; the user clicks it.
                print("  the failure box is in view; %s asks before it gives it the focus" %
                      ctx.desktop.name)
                ctx.desktop.activate(box)
            focus_on(ctx, box, "the failure box")
            ctx.desktop.key("Return")
            wait_until(lambda: all(w.id != box.id for w in app.windows()), 5, "the box to go")
        # On Wayland it comes back as a new window to the compositor.
        app.main = wait_until(lambda: app.window(MAIN_TITLE), 10,
                              "the window back in view after %s" % how)
        # Under a compositor the old window of a Wayland program could be left minimized too.
        states = ctx.desktop.states(app.pid) if hasattr(ctx.desktop, "states") else []
        check(not ctx.desktop.minimized(app.main) and not any(w["minimized"] for w in states),
              "no window of the program is left minimized")
        wait_until(app.at_rest, 5, "rest")
        focus_on(ctx, app.main, "the main window after %s" % how)


def case_drag_then_run(ctx):
    # A window dragged by its background after a run stays where it was put, during the next
    # run and after it.
    app = ctx.app()
    phone = ctx.phone("--expect", "on")
    app.click("Command1")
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
    app.click("Command1")
    wait_until(app.running, 5, "the run")
    still_at(app, placed, "during the run the window stays where it was dragged")
    phone.power_on()
    check(phone.finish() == 0, "the run reached the phone exactly")
    wait_until(app.at_rest, 5, "rest")
    still_at(app, placed, "and after it", PUT_BACK)


def case_moved_as_it_resizes(ctx):
    # The desktop moves the window (sway: its own move, as a drag with the modifier does) at
    # once after the window changed its height: at rest after a run, and as the next run begins.
    # It stays where it was put.
    app = ctx.app()
    phone = ctx.phone("--expect", "on", "--runs", "2")
    app.click("Command1")
    wait_until(app.running, 5, "the first run")
    phone.power_on()
    phone.wait_for(r"run 1: NetMonitor switched on")
    wait_until(app.at_rest, 5, "rest")
    placed = moved_to(ctx, app, 218, 233)
    check(True, "at once after the run the desktop put the window at %d,%d" % placed)
    app.click("Command1")
    wait_until(app.running, 5, "the second run")
    still_at(app, placed, "the second run starts where it was put")
    placed = moved_to(ctx, app, 150, 200)
    check(True, "at once after the window grew the desktop put it at %d,%d" % placed)
    still_at(app, placed, "during the run it stays there")
    phone.power_on()
    check(phone.finish() == 0, "both runs reached the phone exactly")
    wait_until(app.at_rest, 5, "rest")
    still_at(app, placed, "and after it", PUT_BACK)


PUT_BACK = 1.2  # longer than the program puts a window back after a resize


def still_at(app, placed, what, settle=0.5):
    """After `settle` seconds, the main window is still at `placed`."""
    time.sleep(settle)
    w = app.now()
    check((w.x, w.y) == placed, "%s (%d,%d)" % (what, w.x, w.y))


def moved_to(ctx, app, x, y):
    """Has the desktop move the main window to x,y; where it is once settled, which must not be
    where it was."""
    w = app.now()
    ctx.desktop.move(w, x, y)
    time.sleep(0.5)
    now = app.now()
    check((now.x, now.y) != (w.x, w.y), "the desktop's move to %d,%d stands (at %d,%d, from "
          "%d,%d)" % (x, y, now.x, now.y, w.x, w.y))
    return (now.x, now.y)


CASES = [(name[5:], fn) for name, fn in list(globals().items()) if name.startswith("case_")]


def main():
    parser = arguments()
    parser.add_argument("desktop", choices=sorted(DESKTOPS))
    parser.add_argument("cases", nargs="*", help="only these cases")
    args = parser.parse_args()
    # Cases a release is known to fail until a fix lands (scripts/test-debian13.sh names them):
    # said, not run.
    pending = os.environ.get("LUMIVANE_PENDING_CASES", "").split()
    end_case_after(270)  # CTest's TIMEOUT for these is 300 s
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
                if name in pending:
                    print("case", name, "on", args.desktop, "not run: a fix is pending here",
                          flush=True)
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
