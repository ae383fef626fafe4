// SPDX-License-Identifier: MIT
// Windows: the taskbar shows a button for every visible top-level window that has no owner. A
// window owned by a hidden window gets none (the means Windows documents for it), and it keeps
// its ordinary caption, menu and frame, which a tool window would not.
#include "desktop.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// One hidden window owns every window kept out of the taskbar. It is made by Qt, so Qt sets it as
// the owner again whenever it shows the window; it is never shown itself.
QWindow* hiddenOwner() {
    static QWindow* owner = [] {
        auto* w = new QWindow;
        w->setObjectName(QStringLiteral("taskbarOwner"));
        w->create();
        // Gone before the platform's windows go; Qt then lets go of the windows it owned.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [w] { delete w; });
        return w;
    }();
    return owner;
}

} // namespace

void desktop::keepOutOfTaskbar(QWidget* window) {
    window->winId();
    window->windowHandle()->setTransientParent(hiddenOwner());
}

void desktop::resizeInPlace(QWidget* window, const QSize& size) {
    window->setFixedSize(size); // Windows keeps a window's place when its size changes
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
