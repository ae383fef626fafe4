#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Text contrast under a dark palette, measured on the screen.

The program runs on a private Xvfb under openbox with qt6ct as its platform theme, as a user of a
dark desktop has it: with qt6ct's dark "darker" scheme from the start, or with a light scheme
switched to the dark one while the program runs (qt6ct follows its settings file). A screenshot
(xwd) is taken and, in each text's region as the accessibility tree places it, the WCAG contrast
ratio is computed between the region's background (its most common colour) and its text (the
colour that stands out most from it). Every text in view must reach 4.5:1: in the main window,
in About and the prompt during the wait for the phone; About's two blue labels must stay blue.

    contrast.py --app PATH --phone PATH --dir DIR
"""
import collections
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import walk  # noqa: E402
from harness import (CannotStart, Failure, Session, accessible_application,  # noqa: E402
                     arguments, check, screen_reader_desktop, skip_or_fail, wait_until)

SCHEMES = "/usr/share/qt6ct/colors"
MINIMUM = 4.5


def write_qt6ct(home, scheme):
    folder = os.path.join(home, ".config", "qt6ct")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "qt6ct.conf")
    with open(path + ".new", "w") as f:
        f.write("[Appearance]\ncustom_palette=true\nstandard_dialogs=default\nstyle=Fusion\n"
                "color_scheme_path=%s/%s.conf\n" % (SCHEMES, scheme))
    os.replace(path + ".new", path)


def screenshot(env):
    """The screen as rows of (r, g, b), from xwd's dump of the root window."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True,
                          check=True).stdout
    h = struct.unpack(">25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bpp, stride, ncolors = h[7], h[11], h[12], h[19]
    masks = h[14:17]
    if bpp not in (24, 32):
        raise Failure("a screenshot of %d bits a pixel; 24 or 32 expected" % bpp)
    pixels = data[header_size + 12 * ncolors:]
    order = "little" if byte_order == 0 else "big"
    size = bpp // 8
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = []
    for y in range(height):
        line = pixels[y * stride:y * stride + width * size]
        row = (int.from_bytes(line[i:i + size], order) for i in range(0, len(line), size))
        rows.append([tuple((p & m) >> s for m, s in zip(masks, shifts)) for p in row])
    return rows


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def text_contrast(rows, x, y, w, h):
    """Background, text colour and their ratio in a region of the screen."""
    region = [rows[j][i] for j in range(max(y, 0), min(y + h, len(rows)))
              for i in range(max(x, 0), min(x + w, len(rows[0])))]
    if not region:
        return None
    background = collections.Counter(region).most_common(1)[0][0]
    text = max(set(region), key=lambda c: ratio(c, background))
    return background, text, ratio(background, text)


def texts(root):
    import pyatspi
    roles = {pyatspi.ROLE_LABEL: 0, pyatspi.ROLE_LINK: 0, pyatspi.ROLE_PUSH_BUTTON: 0,
             pyatspi.ROLE_MENU_ITEM: 0, pyatspi.ROLE_CHECK_BOX: 1, pyatspi.ROLE_RADIO_BUTTON: 1,
             pyatspi.ROLE_STATIC: 0}
    for node, _ in walk(root):
        if node.getRole() in roles and node.name.strip():
            try:
                e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            except NotImplementedError:
                continue
            skip = e.height + 2 if roles[node.getRole()] else 0  # the box or the dot
            if node.getState().contains(pyatspi.STATE_SHOWING) and e.width > skip:
                yield node, (e.x + skip, e.y, e.width - skip, e.height)


def measure(rows, root, where, problems, windows, only=None):
    """Checks every text of `root` that is in view in one of `windows`."""
    for node, region in texts(root):
        x, y, w, h = region
        if only and node.name != only:
            continue
        if not any(v.x <= x and v.y <= y and x + w <= v.x + v.w and y + h <= v.y + v.h
                   for v in windows):
            continue  # not in view (the prompt at rest)
        background, text, r = text_contrast(rows, *region)
        what = "%s %r in %s: %.2f:1 (text %s on %s)" % (node.getRoleName(), node.name, where, r,
                                                        "#%02x%02x%02x" % text,
                                                        "#%02x%02x%02x" % background)
        if node.name in BLUE:
            # Blue text, in a shade that can be read.
            blue = text[2] > max(text[0], text[1]) + 40
            what += ", blue" if blue else ", NOT blue"
            r = r if blue else 0
        if r >= MINIMUM:
            print("  ok:", what, flush=True)
        else:
            print("FAIL:", what, flush=True)
            problems.append(what)


BLUE = ("NOKIA 51/6110", "NOKIA 3210")  # About's two blue labels


def main():
    args = arguments().parse_args()
    if not os.path.exists(os.path.join(SCHEMES, "darker.conf")):
        return skip_or_fail("qt6ct's colour schemes are not installed")
    with tempfile.TemporaryDirectory() as tmp:
        try:
            desktop = screen_reader_desktop(tmp)
        except CannotStart as e:
            return skip_or_fail("no desktop: %s" % e)
        desktop.env.update(QT_QPA_PLATFORMTHEME="qt6ct",
                           XDG_CONFIG_HOME=os.path.join(tmp, ".config"))
        ctx = Session(args, desktop)
        problems = []
        try:
            for scheme, change in (("darker", None), ("airy", "darker")):
                write_qt6ct(tmp, scheme)
                run(ctx, tmp, change, problems)
                errors = ctx.end_case()
                if errors.strip():
                    print("  the program's error output:\n    " +
                          errors.strip().replace("\n", "\n    "))
        except Failure as e:
            print("FAIL:", e, flush=True)
            return 1
        finally:
            ctx.end_case()
            desktop.stop()
    if problems:
        print("%d texts below %.1f:1" % (len(problems), MINIMUM))
        return 1
    print("passed", flush=True)
    return 0


def run(ctx, home, change, problems):
    """One program under a dark scheme: given from the start, or by `change` at run time."""
    import pyatspi

    when = "after a change at run time" if change else "dark from the start"
    print("the program %s" % when, flush=True)
    app = ctx.app()
    root = accessible_application(app.proc.pid)
    main = app.now()

    def ground():
        return text_contrast(screenshot(ctx.desktop.env), main.x, main.y, main.w, main.h)[0]
    if change:
        before = ground()
        write_qt6ct(home, change)
        wait_until(lambda: luminance(ground()) < luminance(before) / 2, 10,
                   "the main window to repaint dark")
    time.sleep(0.5)
    check(luminance(ground()) < 0.1, "the main window has the dark palette (ground #%02x%02x%02x)"
          % ground())
    measure(screenshot(ctx.desktop.env), root, "the main window, " + when, problems,
            [app.now()])

    about = app.about()
    time.sleep(0.5)
    nodes = [n for n, _ in walk(root) if n.name == "About" and n.getRole() in
             (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILLER, pyatspi.ROLE_FRAME)]
    check(nodes, "About is in the accessibility tree")
    measure(screenshot(ctx.desktop.env), nodes[0], "About, " + when, problems, [about])

    ctx.desktop.close(about)
    wait_until(lambda: not app.window("About"), 5, "About to close")

    # The prompt, in view during the wait for the phone.
    phone = ctx.phone("--timeout", "60000")
    app.click("Command1")  # PROCESS
    wait_until(app.running, 5, "the wait for the phone")
    time.sleep(0.3)
    measure(screenshot(ctx.desktop.env), root, "the main window during the wait, " + when,
            problems, [app.now()], only=' Power " ON " the phone')


if __name__ == "__main__":
    sys.exit(main())
