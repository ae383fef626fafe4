// SPDX-License-Identifier: MIT
#include "desktop.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Undoes the minimizing of a window, or runs a callback in its place. keepInView() installs the
// filter, which sees the state change and defers its answer to the event loop.
class InView : public QObject {
public:
    InView(QWidget* window, void (*onMinimized)(QWidget*))
        : QObject(window), m_onMinimized(onMinimized) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window != nullptr && event->type() == QEvent::WindowStateChange &&
            window->isMinimized()) {
            // Not from inside the state change itself: Qt is still settling it.
            QTimer::singleShot(0, window, [window, on = m_onMinimized] {
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                if (on != nullptr) {
                    on(window);
                    return;
                }
                window->show();
                desktop::bringToFront(window);
            });
        }
        // The event is only watched; the window still handles it.
        return false;
    }

private:
    void (*m_onMinimized)(QWidget*);
};

} // namespace

void desktop::keepInView(QWidget* window, void (*onMinimized)(QWidget*)) {
    // The window is the filter's parent and deletes it.
    window->installEventFilter(new InView(window, onMinimized));
}
