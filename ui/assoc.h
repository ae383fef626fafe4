// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

// Opens target (a web address) with the desktop's default handler: the shell's "open" action on
// Windows (assoc_win.cpp), the desktop's URL handler elsewhere (assoc_unix.cpp). Whether that
// worked is not reported: a desktop without a browser simply shows nothing.
void openInShell(QWidget* owner, const QString& target);
