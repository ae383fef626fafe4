#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the man page lists every message the main window can show, and that the README
sends its reader there for them.

Each text of the window's failure table (ui/failuretexts.cpp, every tr("...")) is cut at its
placeholders (%1) and line breaks; its first piece of four characters or more must appear in the
man page, spaces and quotes aside. A new message, or a changed one, fails here until the man
page has it. The README gives the usual messages in short and must name the man page, both as
installed (man lumivane) and in the source tree (data/lumivane.1).

    check_messages.py <source dir>
"""
import os
import re
import sys

src = sys.argv[1]
code = open(os.path.join(src, "ui", "failuretexts.cpp"), encoding="utf-8").read()
code = re.sub(r"//[^\n]*", "", code)


# tr( followed by one or more adjacent string literals: the text.
CALL = re.compile(r'\btr\(((?:\s*"(?:[^"\\]|\\.)*")+)')
texts = [bytes("".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))), "utf-8")
         .decode("unicode_escape") for m in CALL.finditer(code)]


def normal(text):
    return re.sub(r"\s+", " ", text.replace('"', "").replace("\u2019", "'")).strip()


readme = normal(open(os.path.join(src, "README.md"), encoding="utf-8").read())
man = open(os.path.join(src, "data", "lumivane.1"), encoding="utf-8").read()
man = re.sub(r"^\.[A-Z]+ ?", "", man, flags=re.M).replace("\\-", "-").replace("\\(aq", "'")
man = normal(man)

missing = 0
for text in texts:
    pieces = [p.strip() for p in re.split(r"%\d|\n", text) if len(p.strip()) >= 4]
    if not pieces:
        continue
    key = normal(pieces[0])
    if key not in man:
        print("data/lumivane.1 does not show the message %r (looked for %r)" % (text, key))
        missing += 1
for pointer in ("man lumivane", "data/lumivane.1"):
    if pointer not in readme:
        print("README.md does not point to the man page's messages (no %r)" % pointer)
        missing += 1
print("%d texts of the window, %d missing from the man page or the README's pointer" %
      (len(texts), missing))
sys.exit(1 if missing else 0)
