// SPDX-License-Identifier: MIT
// Platforms where Qt's own window flags say all the program needs.
#include "desktop.h"

#include <QWidget>

void desktop::keepOutOfTaskbar(QWidget* /*window*/) {}

void desktop::resizeInPlace(QWidget* window, const QSize& size) {
    window->setFixedSize(size);
}
