// SPDX-License-Identifier: MIT
// The Plasma surface protocol through Qt's Wayland client: one org_kde_plasma_surface for each
// wl_surface a window gets. Qt makes a new wl_surface every time a window is shown again, and the
// compositor takes the hints for a surface, so they are given again at every mapping.
#include "plasmashell.h"

#include "qwayland-plasma-shell.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWaylandClientExtensionTemplate>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <memory>
#include <optional>

namespace {

// Version 5 brought skip-switcher; nothing later is used.
constexpr int ShellVersion = 5;

// The window's wl_surface comes through Qt's platform interface, which Qt keeps only within one
// version. The package still installs beside a newer Qt (Debian 12's on Debian 13), so there the
// hints are left out rather than called through a layout that may have changed.
bool sameQtAsBuilt() {
    return qstrcmp(qVersion(), QT_VERSION_STR) == 0;
}

class Shell : public QWaylandClientExtensionTemplate<Shell>,
              public QtWayland::org_kde_plasma_shell {
public:
    Shell() : QWaylandClientExtensionTemplate<Shell>(ShellVersion) {
        // Bound now, from the globals Qt has already seen, rather than at the next event loop
        // pass: the first window is shown before that.
        initialize();
    }
};

// The compositor's Plasma shell, or null where it offers none or Qt is not on Wayland.
Shell* shell() {
    static Shell* const bound = [] {
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
            !sameQtAsBuilt()) {
            return static_cast<Shell*>(nullptr);
        }
        auto* s = new Shell;
        s->setParent(qApp);
        return s;
    }();
    return bound != nullptr && bound->isActive() ? bound : nullptr;
}

class Surface : public QtWayland::org_kde_plasma_surface {
public:
    using org_kde_plasma_surface::org_kde_plasma_surface;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() override { destroy(); }
};

// Gives each new mapping of a window its hints. The first expose of a mapping comes before its
// first buffer, so the compositor has them before the window is on screen; the wl_surface goes
// when the window is hidden, and its Plasma surface with it.
class Keeper : public QObject {
public:
    explicit Keeper(QWidget* window) : QObject(window), m_window(window) {
        window->winId();
        window->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // Before Qt maps the window: once mapped, Qt on Wayland takes its position for 0,0.
            // A window the program did not place is left to the compositor, and so is one with
            // a title bar: KWin (5.27 and 6) takes the position for its frame's, whose size Qt
            // does not know, and places a dialog over its window itself.
            const bool placed = m_window->testAttribute(Qt::WA_Moved) &&
                                m_window->windowFlags().testFlag(Qt::FramelessWindowHint);
            m_place = placed ? std::optional(m_window->geometry().topLeft()) : std::nullopt;
        } else if (event->type() == QEvent::Expose && m_surface == nullptr &&
                   m_window->windowHandle()->isExposed()) {
            attach();
        } else if (event->type() == QEvent::Hide) {
            m_surface.reset();
        }
        return false;
    }

private:
    void attach() {
        Shell* s = shell();
        auto* surface = static_cast<wl_surface*>(
            QGuiApplication::platformNativeInterface()->nativeResourceForWindow(
                QByteArrayLiteral("surface"), m_window->windowHandle()));
        if (s == nullptr || surface == nullptr) {
            return;
        }
        m_surface = std::make_unique<Surface>(s->get_surface(surface));
        m_surface->set_skip_taskbar(1);
        m_surface->set_skip_switcher(1);
        // Where the program put it: a Wayland client has no other way to place a window.
        if (m_place) {
            m_surface->set_position(m_place->x(), m_place->y());
        }
    }

    QWidget* m_window;
    std::optional<QPoint> m_place;
    std::unique_ptr<Surface> m_surface;
};

} // namespace

bool plasmashell::keepOutOfTaskbar(QWidget* window) {
    if (shell() == nullptr) {
        return false;
    }
    new Keeper(window);
    return true;
}
