// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

// What both programs answer in the terminal (--help, --version, --list-ports, a wrong
// argument): written to the terminal they were started from, and the exit status returned.
// Nothing, and nothing written, when the command line asks for the window.
std::optional<int> answerInTerminal(int argc, char* argv[]);
