// SPDX-License-Identifier: MIT
#pragma once

// Connects standard output and standard error to the terminal the program was started from,
// before it answers there (--help, --list-ports, ...). A terminal program has them already; a
// windowed Windows program has none of its own and borrows the console of the command prompt
// that started it (terminal_win.cpp).
void useStartingTerminal();
