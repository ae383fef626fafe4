// SPDX-License-Identifier: MIT
#pragma once

// How the program's own widgets appear to screen readers (over AT-SPI on Linux): the pictures
// as graphics, the web link as a link that can be followed, About as a dialog. Qt's own
// widgets describe themselves.
namespace accessible {
// Call once, after the QApplication is made; a second call does nothing.
void installFactories();
} // namespace accessible
