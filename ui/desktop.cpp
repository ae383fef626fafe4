// SPDX-License-Identifier: MIT
#include "desktop.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

class InView : public QObject {
public:
    InView(QWidget* window, void (*onMinimized)(QWidget*))
        : QObject(window), m_onMinimized(onMinimized) {
        window->winId();
        window->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto* handle = qobject_cast<QWindow*>(watched); handle != nullptr) {
            if (event->type() == QEvent::Expose && handle->isExposed()) {
                m_seen = true;
            }
            return false;
        }
        auto* window = qobject_cast<QWidget*>(watched);
        if (window != nullptr && event->type() == QEvent::Hide) {
            m_seen = false;
        }
        // Only a window the user has seen can have been minimized by the user: mutter 48 marks
        // a window iconic while it waits for its first frame, and Qt reports that as minimized.
        if (window != nullptr && event->type() == QEvent::WindowStateChange &&
            window->isMinimized() && m_seen) {
            // Not from inside the state change itself: Qt is still settling it.
            QTimer::singleShot(0, window, [window, on = m_onMinimized] {
                if (on != nullptr) {
                    // Dismissed as it is, and withdrawn before `on` runs. Restored first, or
                    // still minimized as `on` brings its owner to the front (xfwm4 brings a
                    // window's minimized dialogs back with it), it would be mapped again as the
                    // program hides it, and a manager slow to map it (xfwm4 under load) maps it
                    // after the program's unmap and keeps it on screen.
                    window->hide();
                    on(window);
                    return;
                }
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                window->show();
                desktop::bringToFront(window);
            });
        } else if (window != nullptr && event->type() == QEvent::Show && window->isMinimized()) {
            // Shown again after it was dismissed minimized (Qt sends this before it maps the
            // window): as a window, not as an icon.
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        }
        return false;
    }

private:
    void (*m_onMinimized)(QWidget*);
    bool m_seen = false; // exposed since it was last shown
};

} // namespace

void desktop::keepInView(QWidget* window, void (*onMinimized)(QWidget*)) {
    auto* inView = new InView(window, onMinimized);
    window->installEventFilter(inView);
    if (!onWayland()) {
        return;
    }
    // The title bar Qt draws itself (where the compositor draws none) sets the state on the
    // platform window and not on the widget. A minimize cannot be undone there, as Wayland has
    // no request for it: the window is dismissed or mapped afresh.
    window->winId();
    QObject::connect(window->windowHandle(), &QWindow::windowStateChanged, inView,
                     [window, onMinimized](Qt::WindowState state) {
                         if (state == Qt::WindowMaximized || state == Qt::WindowFullScreen) {
                             window->windowHandle()->setWindowStates(Qt::WindowNoState);
                         } else if (state == Qt::WindowMinimized) {
                             QTimer::singleShot(0, window, [window, onMinimized] {
                                 if (onMinimized != nullptr) {
                                     onMinimized(window);
                                 } else if (window->isVisible()) {
                                     desktop::bringBack(window);
                                 }
                             });
                         }
                     });
}

namespace {

class InFront : public QObject {
public:
    InFront(QWidget* dialog, QWidget* owner) : QObject(dialog), m_dialog(dialog) {
        owner->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* owner = static_cast<QWidget*>(watched);
        // A dialog the platform reports minimized is keepInView's (it is dismissed or shown
        // again there); raised here as well, it would take the focus as it is hidden.
        const auto shown = [](const QWidget* dialog) {
            return dialog->isVisible() && !dialog->isMinimized();
        };
        if (event->type() == QEvent::ActivationChange && owner->isActiveWindow() &&
            shown(m_dialog)) {
            // The owner may have the focus because the dialog is being minimized.
            desktop::afterManager(m_dialog, [dialog = m_dialog, shown] {
                // Asked back while Qt still has to hear of the minimize, it would be on screen
                // again as the program dismisses it, and stay there.
                if (shown(dialog) && desktop::onScreen(dialog)) {
                    desktop::bringBack(dialog);
                }
            });
        }
        return false;
    }

private:
    QWidget* m_dialog;
};

} // namespace

void desktop::keepInFront(QWidget* dialog, QWidget* owner) {
    new InFront(dialog, owner);
}

namespace {

class SizeKeeper : public QObject {
public:
    explicit SizeKeeper(QWidget* window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Resize && !fits(window)) {
            // Not from inside the resize: Qt is still applying the compositor's size.
            QTimer::singleShot(0, window, [window] {
                if (!fits(window)) {
                    window->resize(window->minimumSize());
                }
            });
        }
        return false;
    }

private:
    static bool fits(const QWidget* window) {
        return window->minimumSize() != window->maximumSize() ||
               window->size() == window->minimumSize();
    }
};

} // namespace

void desktop::keepFixedSize(QWidget* window) {
    new SizeKeeper(window);
}

void desktop::bringBack(QWidget* dialog) {
    if (onWayland()) {
        // Mapped afresh, it is a new window to the compositor: in view, and given the focus.
        dialog->hide();
        dialog->show();
    }
    // Qt's own request: the manager's, asked by bringToFront with the user's time, is refused
    // by xfwm4 while the owner has just been given the focus.
    dialog->raise();
    dialog->activateWindow();
}

void desktop::centre(QWidget* window) {
    window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                            QGuiApplication::primaryScreen()->availableGeometry()));
}

namespace {

class HiddenWatch : public QObject {
public:
    explicit HiddenWatch(QWidget* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("hiddenWatch"));
        window->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Expose:
            if (m_window->isVisible() && !m_window->windowHandle()->isExposed()) {
                bringBackNow();
            }
            break;
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Enter:
            done(); // the user has it
            break;
        default:
            break;
        }
        return false;
    }

    void bringBackNow() {
        QTimer::singleShot(0, m_window, [window = m_window] {
            desktop::centre(window); // the compositor does not say where it was
            desktop::bringBack(window);
        });
        done();
    }

private:
    void done() {
        m_window->windowHandle()->removeEventFilter(this);
        setObjectName(QString());
        deleteLater();
    }

    QWidget* m_window;
};

} // namespace

void desktop::bringBackIfHidden(QWidget* window) {
    if (!onWayland() || window->windowHandle() == nullptr ||
        window->findChild<QObject*>(QStringLiteral("hiddenWatch"), Qt::FindDirectChildrenOnly) !=
            nullptr) {
        return;
    }
    auto* watch = new HiddenWatch(window);
    // Qt 6.8 has already found it unexposed from the frames of the run; a window the
    // compositor has uncovered meanwhile keeps the height it had during the run until it is
    // mapped afresh.
    if (window->isVisible() && !window->windowHandle()->isExposed()) {
        watch->bringBackNow();
    }
}
