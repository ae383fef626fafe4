// SPDX-License-Identifier: MIT
#pragma once

class QString;
class QWidget;

// Shows `text` in an error box over `window`, under its title and icon, and returns once the
// box is answered or the program quits. Works while `window` is locked.
void showFailureBox(QWidget* window, const QString& text);
