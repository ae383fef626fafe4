// SPDX-License-Identifier: MIT
// X11: hints Qt has no flag for, written on the window directly.
#include "desktop.h"

#include "plasmashell.h"
#include "swayipc.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply); // NOLINT(cppcoreguidelines-no-malloc): xcb hands out malloc'd replies
    return result;
}

xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr; // null offscreen or on Wayland
}

// The X server time of the user's last action in `window`, as Qt records it for the window
// manager (on the window itself or on the window _NET_WM_USER_TIME_WINDOW names); 0 if none.
uint32_t userTime(xcb_connection_t* c, xcb_window_t window) {
    auto cardinal = [c](xcb_window_t on, xcb_atom_t name, xcb_atom_t type) -> uint32_t {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, on, name, type, 0, 1), nullptr);
        uint32_t value = 0;
        if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        }
        free(reply); // NOLINT(cppcoreguidelines-no-malloc): xcb hands out malloc'd replies
        return value;
    };
    const xcb_window_t timeWindow =
        cardinal(window, atom(c, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW);
    return cardinal(timeWindow != 0 ? timeWindow : window, atom(c, "_NET_WM_USER_TIME"),
                    XCB_ATOM_CARDINAL);
}

// After a resize, puts the window back where it was if the compositor moved it with its answer
// to the new size: sway centres an X11 window afresh for every size. The window's own geometry
// changes only when the compositor answers, size and place at once; a later move, with no
// change of size, is the user's own and stays.
class PlaceKeeper : public QObject {
public:
    PlaceKeeper(QWidget* window, QPoint place) : QObject(window), m_place(place) {
        setObjectName(Name);
        m_since.start();
        window->windowHandle()->installEventFilter(this);
    }

    static inline const QString Name = QStringLiteral("placeKeeper");

    QPoint place() const { return m_place; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The compositor answers within milliseconds; past this it will not.
        constexpr qint64 Patience = 1000;
        auto* handle = static_cast<QWindow*>(watched);
        if (event->type() == QEvent::Resize && !m_since.hasExpired(Patience)) {
            finish();
            if (handle->framePosition() != m_place) {
                swayipc::run(QByteArray("[id=") + QByteArray::number(handle->winId()) +
                             "] move position " + QByteArray::number(m_place.x()) + ' ' +
                             QByteArray::number(m_place.y()));
            }
        } else if (m_since.hasExpired(Patience)) {
            finish();
        }
        return false;
    }

    void finish() {
        if (auto* window = static_cast<QWidget*>(parent()); window != nullptr) {
            window->windowHandle()->removeEventFilter(this);
        }
        setParent(nullptr);
        deleteLater();
    }

private:
    QPoint m_place;
    QElapsedTimer m_since;
};

} // namespace

void desktop::resizeInPlace(QWidget* window, const QSize& size) {
    // A put-back still waiting for the compositor holds the place from before its resize.
    auto* pending = static_cast<PlaceKeeper*>(
        window->findChild<QObject*>(PlaceKeeper::Name, Qt::FindDirectChildrenOnly));
    const QPoint place = pending != nullptr ? pending->place() : window->pos();
    if (pending != nullptr) {
        pending->finish();
    }
    const bool resized = window->isVisible() && size != window->size();
    window->setFixedSize(size);
    if (resized && connection() != nullptr && swayipc::available()) {
        new PlaceKeeper(window, place);
    }
}

void desktop::keepOutOfTaskbar(QWidget* window) {
    xcb_connection_t* c = connection();
    if (c == nullptr) {
        plasmashell::keepOutOfTaskbar(window); // on Wayland, where KWin serves its protocol
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Set on the window before it is mapped; Qt keeps what it finds there when it adds its own.
    // KWin keeps a window out of its Alt+Tab only by a state of its own.
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                                 atom(c, "_KDE_NET_WM_STATE_SKIP_SWITCHER")};
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 3,
                        states);
    xcb_flush(c);
}

namespace {

// Whether the window manager names `name` in _NET_SUPPORTED.
bool managerSupports(xcb_connection_t* c, xcb_atom_t name) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 1024),
        nullptr);
    bool found = false;
    if (reply != nullptr && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        found = std::find(atoms, atoms + count, name) != atoms + count;
    }
    free(reply); // NOLINT(cppcoreguidelines-no-malloc): xcb hands out malloc'd replies
    return found;
}

// Waits for the manager's answer to _NET_REQUEST_FRAME_EXTENTS: the change of the window's
// _NET_FRAME_EXTENTS. The manager handles requests in turn, so it comes after whatever the
// manager was doing; the X events are in order, so Qt has read all that came before it.
class ManagerAnswer : public QObject, public QAbstractNativeEventFilter {
public:
    ManagerAnswer(QWidget* window, xcb_window_t id, xcb_atom_t extents, std::function<void()> then)
        : QObject(window), m_id(id), m_extents(extents), m_then(std::move(then)) {
        qApp->installNativeEventFilter(this);
    }
    ~ManagerAnswer() override { qApp->removeNativeEventFilter(this); }
    ManagerAnswer(const ManagerAnswer&) = delete;
    ManagerAnswer& operator=(const ManagerAnswer&) = delete;

    bool nativeEventFilter(const QByteArray& /*type*/, void* message,
                           qintptr* /*result*/) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        constexpr uint8_t Synthetic = 0x80;
        if (m_then && (event->response_type & ~Synthetic) == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->window == m_id && property->atom == m_extents) {
                // From the event loop, once Qt has handled this event and those before it.
                QTimer::singleShot(0, parent(), std::exchange(m_then, {}));
                deleteLater();
            }
        }
        return false;
    }

private:
    xcb_window_t m_id;
    xcb_atom_t m_extents;
    std::function<void()> m_then;
};

} // namespace

void desktop::afterManager(QWidget* window, std::function<void()> then) {
    xcb_connection_t* c = connection();
    const xcb_atom_t request = c != nullptr ? atom(c, "_NET_REQUEST_FRAME_EXTENTS") : 0;
    if (c == nullptr || !window->testAttribute(Qt::WA_WState_Created) ||
        !managerSupports(c, request)) {
        QTimer::singleShot(0, window, std::move(then));
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    new ManagerAnswer(window, id, atom(c, "_NET_FRAME_EXTENTS"), std::move(then));
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = request;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event)); // NOLINT: xcb takes the event as bytes
    xcb_flush(c);
}

bool desktop::onScreen(const QWidget* window) {
    xcb_connection_t* c = connection();
    if (c == nullptr || !window->testAttribute(Qt::WA_WState_Created)) {
        return true;
    }
    // Unmapped, or inside a frame the manager has unmapped: not viewable.
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    const bool viewable = attributes == nullptr || attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes); // NOLINT(cppcoreguidelines-no-malloc): xcb hands out malloc'd replies
    return viewable;
}

void desktop::bringToFront(QWidget* window) {
    window->raise();
    xcb_connection_t* c = connection();
    if (c == nullptr || !window->testAttribute(Qt::WA_Mapped)) {
        // Before the first map Qt keeps the request and makes it once the window is mapped.
        window->activateWindow();
        return;
    }
    // Qt's own request sets the X input focus behind the window manager's back when the
    // focus is on one of this window's transients (the failure box, About): the manager then
    // goes on naming the transient as the active window (i3 does). The manager is asked here
    // instead, as an application (source 1) with the time of the user's last action.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const QWindow* focused = QGuiApplication::focusWindow();
    const auto current =
        focused != nullptr ? static_cast<xcb_window_t>(focused->winId()) : xcb_window_t{XCB_NONE};
    uint32_t time = userTime(c, id);
    if (current != XCB_NONE) {
        time = std::max(time, userTime(c, current));
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;
    event.data.data32[1] = time;
    event.data.data32[2] = current;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event)); // NOLINT: xcb takes the event as bytes
    xcb_flush(c);
}
