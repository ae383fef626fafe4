// SPDX-License-Identifier: MIT
#pragma once

// Settles what every window of the program relies on: its names, its style, how it ends.
// Call once, right after the QApplication is made.
void setUpApplication();
