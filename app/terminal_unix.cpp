// SPDX-License-Identifier: MIT
// Unix: a program always has the standard streams of whatever started it.
#include "terminal.h"

void useStartingTerminal() {}
