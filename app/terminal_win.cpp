// SPDX-License-Identifier: MIT
// Windows: the program is a windowed one, so Windows gives it no console. Started from a command
// prompt, it writes into that prompt's console; started with its streams redirected (to a file,
// a pipe, or by Wine), it keeps them.
#include "terminal.h"

#include <cstdio>

#include <windows.h>

namespace {

bool hasStream(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

} // namespace

void useStartingTerminal() {
    if (hasStream(STD_OUTPUT_HANDLE) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    // NOLINTBEGIN(cert-err33-c): nothing to do if the console cannot be had
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    // NOLINTEND(cert-err33-c)
}
