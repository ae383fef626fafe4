#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the README and the man page list every message the main window can show.

Each text of the window's failure table (ui/failuretexts.cpp, every tr("...")) is cut at its
placeholders (%1) and line breaks; its first piece of four characters or more must appear in the
README and in the man page, spaces and quotes aside. A new message, or a changed one, fails here
until both documents have it.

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
    for name, doc in (("README.md", readme), ("data/lumivane.1", man)):
        if key not in doc:
            print("%s does not show the message %r (looked for %r)" % (name, text, key))
            missing += 1
print("%d texts of the window, %d missing from the README or the man page" %
      (len(texts), missing))
sys.exit(1 if missing else 0)
