// SPDX-License-Identifier: MIT
#include "desktop.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#ifdef LUMIVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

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
                window->raise();
                window->activateWindow();
            });
        }
        return false;
    }

private:
    void (*m_onMinimized)(QWidget*);
};

#ifdef LUMIVANE_HAVE_XCB
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply); // NOLINT(cppcoreguidelines-no-malloc): xcb hands out malloc'd replies
    return result;
}
#endif

} // namespace

void desktop::keepOutOfTaskbar(QWidget* window) {
#ifdef LUMIVANE_HAVE_XCB
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr) {
        return; // not on an X server (offscreen, Wayland)
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Set on the window before it is mapped; Qt keeps what it finds there when it adds its own.
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2,
                        states);
    xcb_flush(c);
#else
    Q_UNUSED(window);
#endif
}

void desktop::keepInView(QWidget* window, void (*onMinimized)(QWidget*)) {
    window->installEventFilter(new InView(window, onMinimized));
}
