// SPDX-License-Identifier: MIT
// Where the desktop has a handler for web addresses (freedesktop, through Qt).
#include "assoc.h"

#include <QDesktopServices>
#include <QUrl>

void openInShell(QWidget* /*owner: the desktop's handler opens its own window*/,
                 const QString& target) {
    // A caption such as "www.example.org" has no scheme; read it the way a user means it.
    const QUrl url = QUrl::fromUserInput(target);
    if (url.isValid()) {
        QDesktopServices::openUrl(url);
    }
}
