// SPDX-License-Identifier: MIT
// Platforms where Qt's own window flags say all the program needs, but for KWin's protocol on
// Wayland.
#include "desktop.h"
#include "plasmashell.h"

#include <QTimer>
#include <QWidget>

void desktop::keepOutOfTaskbar(QWidget* window) {
    plasmashell::keepOutOfTaskbar(window);
}

void desktop::resizeInPlace(QWidget* window, const QSize& size) {
    window->setFixedSize(size);
}

void desktop::bringToFront(QWidget* window) {
    window->raise();
    // Before the first map Qt keeps the request and makes it once the window is mapped.
    window->activateWindow();
}

void desktop::afterManager(QWidget* window, std::function<void()> then) {
    QTimer::singleShot(0, window, std::move(then));
}

bool desktop::onScreen(const QWidget* /*window*/) {
    return true;
}
