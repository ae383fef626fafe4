#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The program as a screen reader reads it: its accessibility tree over AT-SPI.

Runs the program on a private Xvfb under openbox with a private session bus, the accessibility
bridge on as a screen reader turns it on, and reads the tree with pyatspi, as Orca does: every
control's role, name and description, About as a dialog, the link as a focusable link with an
action. Debian's own Python (pyatspi is a Debian package).

    a11y.py --app PATH --phone PATH --dir DIR
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CannotStart, Failure, Session, accessible_application,  # noqa: E402
                     arguments, check, screen_reader_desktop, skip_or_fail, wait_until)


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def describe(node):
    return "%s %r (%r)" % (node.getRoleName(), node.name, node.description)


def find(root, role, name=None):
    for node, _ in walk(root):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None


def actions(node):
    try:
        a = node.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def main():
    args = arguments().parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        try:
            desktop = screen_reader_desktop(tmp)
        except CannotStart as e:
            return skip_or_fail("no desktop: %s" % e)
        # The desktop's handler for links: a recorder of what it was asked to open.
        tools = os.path.join(tmp, "bin")
        os.mkdir(tools)
        opened = os.path.join(tmp, "opened")
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\necho "$@" > %s\n' % opened)
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        desktop.env["PATH"] = tools + ":" + desktop.env.get("PATH", "/usr/bin:/bin")
        ctx = Session(args, desktop)
        ctx.opened = opened
        try:
            return check_tree(ctx)
        except Failure as e:
            print("FAIL:", e, flush=True)
            return 1
        finally:
            errors = ctx.end_case()
            if errors.strip():
                print("  the program's error output:\n    " + errors.strip().replace("\n", "\n    "))
            desktop.stop()


def check_tree(ctx):
    import pyatspi

    app = ctx.app()
    root = accessible_application(app.proc.pid)
    time.sleep(0.5)
    print("  the tree:")
    for node, depth in walk(root):
        print("    " + "  " * depth + describe(node))

    R = pyatspi
    problems = []

    def expect(condition, what):
        """A check that lets the others run: the whole tree is judged at once."""
        if condition:
            print("  ok:", what, flush=True)
        else:
            print("FAIL:", what, flush=True)
            problems.append(what)
    main = wait_until(lambda: find(root, R.ROLE_FRAME), 5, "the main window in the tree")
    check("Vodrell" in main.name, "the main window is a frame named by its title (%r)" % main.name)
    # The devices as the program was built with them (links the other tests may make there).
    com1 = os.path.abspath(os.path.join(ctx.args.dir, "com1"))
    com2 = os.path.abspath(os.path.join(ctx.args.dir, "com2"))
    controls = [
        (R.ROLE_CHECK_BOX, "Enable Netmonitor", None),
        (R.ROLE_CHECK_BOX, "Disable NetMonitor", None),
        (R.ROLE_RADIO_BUTTON, "COM 1", com1),
        (R.ROLE_RADIO_BUTTON, "COM 2", com2),
        (R.ROLE_PUSH_BUTTON, "PROCESS", None),
        (R.ROLE_MENU_ITEM, "About", None),
        (R.ROLE_MENU_ITEM, "Exit", None),
    ]
    for role, name, described in controls:
        node = find(main, role, name)
        expect(node is not None, "%s %r is in the tree" % (role, name))
        if described and node is not None:
            # The device each port stands for, there from the start (no hover needed).
            expect(described in node.description, "%r is described by its device (%r)" %
                   (name, node.description))
    bar = find(main, R.ROLE_PROGRESS_BAR)
    expect(bar is not None and bar.name, "the progress bar is in the tree with a name (%s)" %
          (describe(bar) if bar else None))
    images = [n for n, _ in walk(main) if n.getRole() == R.ROLE_IMAGE]
    expect(len(images) == 3 and all(n.name or n.description for n in images),
          "the three pictures say what they show (%s)" % [describe(n) for n in images])
    link = find(main, R.ROLE_LINK)
    expect(link is not None and "lumivane.example.org" in link.name,
           "the web address is a link (%s)" % (describe(link) if link else None))
    if link is not None:
        expect(link.getState().contains(R.STATE_FOCUSABLE), "the link takes the keyboard focus")
        expect(actions(link), "the link has an action that opens it (%s)" % actions(link))
    unnamed = [describe(n) for n, _ in walk(main)
               if n.getRole() in (R.ROLE_CHECK_BOX, R.ROLE_RADIO_BUTTON, R.ROLE_PUSH_BUTTON,
                                  R.ROLE_MENU_ITEM, R.ROLE_LINK, R.ROLE_PROGRESS_BAR,
                                  R.ROLE_IMAGE) and not n.name.strip()]
    expect(not unnamed, "every control has a name (none: %s)" % unnamed)

    # Tab, pressed on the desktop, goes through every control in order; the focus is read from
    # the tree. On the link, Return opens it with the desktop's handler (here a recorder).
    def focused():
        for n, _ in walk(main):
            if n.getState().contains(R.STATE_FOCUSED):
                return n.name
        return None
    order = [focused()]
    for _ in range(6):
        ctx.desktop.key("Tab")
        time.sleep(0.3)
        order.append(focused())
    print("  Tab goes:", order)
    want = ["Enable Netmonitor", "Disable NetMonitor", "COM 1", "PROCESS"]
    names = [n for n in order if n]
    expect(all(w in names for w in want) and any(n and "lumivane.example.org" in n
                                                 for n in names),
           "Tab reaches every control and the link (%s)" % names)
    start = order.index("Enable Netmonitor") if "Enable Netmonitor" in order else 0
    expect(order[start:start + 5] == want + ["lumivane.example.org"],
           "in order: %s -> the link" % " -> ".join(want))
    while not (focused() or "").count("lumivane.example.org") and len(order) < 20:
        ctx.desktop.key("Tab")
        time.sleep(0.2)
        order.append(focused())
    ctx.desktop.key("Return")
    try:
        wait_until(lambda: os.path.exists(ctx.opened), 5, "the link to be opened")
        with open(ctx.opened) as f:
            expect("lumivane.example.org" in f.read(), "Return on the link opens it")
    except Failure as e:
        expect(False, "Return on the link opens it (%s)" % e)
    expect(not app.running(), "Return on the link starts no run")

    # About, opened as a screen-reader user opens it: the menu item's own action.
    about_item = find(main, R.ROLE_MENU_ITEM, "About")
    about_item.queryAction().doAction(0)
    wait_until(lambda: app.window("About"), 5, "About to open")
    time.sleep(0.5)
    dialog = find(root, R.ROLE_DIALOG)
    shown = dialog or find(root, R.ROLE_FILLER, "About") or root
    expect(dialog is not None and dialog.name == "About",
           "About is a dialog with its title (%s)" % describe(shown))
    close = find(shown, R.ROLE_PUSH_BUTTON, "Close")
    check(close is not None, "About's Close button is in the tree")
    images = [n for n, _ in walk(shown) if n.getRole() == R.ROLE_IMAGE]
    expect(images and all(n.name or n.description for n in images),
           "About's picture says what it shows (%s)" % [describe(n) for n in images])
    close.queryAction().doAction(0)
    wait_until(lambda: not app.window("About"), 5, "Close to close About")
    check(True, "Close's action closes About")

    # During a run the menu cannot be reached, by a reader's actions either: About and Exit
    # pressed through the tree while the program waits for the phone do nothing.
    phone = ctx.phone("--expect", "on")
    app.click("Command1")
    wait_until(app.running, 5, "the run")
    for name in ("About", "Exit"):
        find(main, R.ROLE_MENU_ITEM, name).queryAction().doAction(0)
    time.sleep(0.5)
    expect(not app.window("About") and app.proc.poll() is None,
           "About and Exit pressed by their actions during the wait do nothing (%s)" %
           app.windows())
    phone.power_on()
    expect(phone.finish() == 0, "and the run goes on to the phone")
    if problems:
        print("%d checks failed" % len(problems))
        return 1
    print("passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
