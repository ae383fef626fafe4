// SPDX-License-Identifier: MIT
#include "failurebox.h"

#include "desktop.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QMessageBox>
#include <QWindow>

void showFailureBox(QWidget* window, const QString& text) {
    // Not a child of the window: the window is locked, and a locked parent would lock the
    // message box with it. Not modal either: a modal box makes Qt ignore the window manager's
    // close of the window, which must still end the program. The window is locked anyway.
    QMessageBox box(QMessageBox::Critical, window->windowTitle(), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("portFailure"));
    // The text names programs and devices anyone may name: as rich text, a name such as
    // <img src=file:...> would have Qt load that file into the box.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::NonModal);
    box.setWindowIcon(window->windowIcon());
    box.winId();
    box.windowHandle()->setTransientParent(window->windowHandle());
    desktop::keepOutOfTaskbar(&box);
    desktop::keepInView(&box);
    desktop::keepInFront(&box, window);
    QEventLoop answered; // also ends when the program quits
    QObject::connect(&box, &QMessageBox::finished, &answered, &QEventLoop::quit);
    // The focus goes back before the box does, for the same reason as after About.
    QObject::connect(&box, &QMessageBox::buttonClicked, window,
                     [window] { desktop::bringToFront(window); });
    box.show();
    desktop::bringToFront(&box);
    answered.exec();
}
