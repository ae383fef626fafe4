#pragma once

#include <QFont>

namespace fonts {
// The small sans the windows are laid out for; every caption fits its control in it.
QFont controlFont();
// The web link's face: "MS Serif" 8.25 pt where the desktop has it, otherwise a serif.
QFont linkFont();
} // namespace fonts
