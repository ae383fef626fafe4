// SPDX-License-Identifier: MIT
// Builds without a Wayland client: there is no Plasma surface to ask.
#include "plasmashell.h"

bool plasmashell::keepOutOfTaskbar(QWidget* /*window*/) {
    return false;
}
