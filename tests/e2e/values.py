#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A screen reader's ear for a progress bar: prints the value of each value change of the
program's bar as a reader gets it over AT-SPI, in order. Readers (Orca among them) are told only
that the value changed, and ask for it; so does this, at once, as the one question it asks.

    values.py PID

Prints "ready" once it listens, then "value N" for each change. Runs on the desktop's session
bus (its environment).
"""
import sys

import pyatspi


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    app = next(a for a in (desktop.getChildAtIndex(i) for i in range(desktop.childCount))
               if a is not None and a.get_process_id() == pid)
    bar = pyatspi.findDescendant(app, lambda n: n is not None and
                                 n.getRole() == pyatspi.ROLE_PROGRESS_BAR)
    bar.queryValue().currentValue  # read once, as a reader reads the window before a run

    def changed(event):
        if event.source.path == bar.path:
            print("value %g" % bar.queryValue().currentValue, flush=True)
    pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-value")
    print("ready", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
