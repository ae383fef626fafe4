// SPDX-License-Identifier: MIT
// Windows: the shell's "open" action on the address, with the owner window as parent.
#include "assoc.h"

#include <QUrl>
#include <QWidget>

#include <windows.h>

#include <shellapi.h>

void openInShell(QWidget* owner, const QString& target) {
    // Only a web address goes to the shell: "open" on any other text could start a program.
    // A caption such as "www.example.org" has no scheme; read it the way a user means it.
    const QUrl url = QUrl::fromUserInput(target);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        return;
    }
    // The wide form: it takes any text as it is, where the ANSI form would lose what the
    // system's code page cannot hold.
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    // Qt hands out a window's HWND as an integer (WId).
    const HWND parent = owner != nullptr
                            // NOLINTNEXTLINE(performance-no-int-to-ptr)
                            ? reinterpret_cast<HWND>(owner->window()->winId())
                            : nullptr;
    // Whether a browser opened is not reported back, as on every desktop.
    ShellExecuteW(parent, L"open", address.c_str(), L"", L"", SW_SHOWNORMAL);
}
