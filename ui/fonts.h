// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>

class QAbstractButton;
class QWidget;

namespace fonts {
// The small sans the windows are laid out for: Arial's metrics at 8.25 pt (11 px at 96 dpi),
// from Liberation Sans where the machine has it.
QFont controlFont();
// The web link's face: "MS Serif" 8.25 pt where the desktop has it, otherwise a serif.
QFont linkFont();

// The room the style gives a button's caption inside the button.
QRect captionRoom(const QAbstractButton* button);
// Whether every button caption of `window` fits its room, and every label ends inside its box.
bool captionsFit(const QWidget* window);
// Steps `window`'s font down a pixel at a time until captionsFit() holds, whatever font the
// machine fell back to, then sizes the labels to their text again.
void fitCaptions(QWidget* window);
} // namespace fonts
