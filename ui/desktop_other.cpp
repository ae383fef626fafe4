// SPDX-License-Identifier: MIT
// Platforms where Qt's own window flags say all the program needs.
#include "desktop.h"

void desktop::keepOutOfTaskbar(QWidget* /*window*/) {}
