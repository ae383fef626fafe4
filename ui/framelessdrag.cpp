// SPDX-License-Identifier: MIT
#include "framelessdrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

// Watches the mouse events that reach the window itself, those its controls leave to their
// background. The move starts only once the pointer has really moved with the button held: a
// window manager asked to move on a mere click (a tap) grabs the pointer after the button is
// already up, and the window then sticks to the pointer until the next click.
class FramelessDrag : public QObject {
public:
    explicit FramelessDrag(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window) {
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (auto* press = static_cast<QMouseEvent*>(event); press->button() == Qt::LeftButton) {
                m_pressedAt = press->globalPosition().toPoint();
            }
            break;
        case QEvent::MouseMove:
            if (auto* move = static_cast<QMouseEvent*>(event);
                m_pressedAt && (move->buttons() & Qt::LeftButton) &&
                m_window->windowHandle() != nullptr &&
                (move->globalPosition().toPoint() - *m_pressedAt).manhattanLength() >=
                    QApplication::startDragDistance()) {
                m_pressedAt.reset();
                m_window->windowHandle()->startSystemMove();
            }
            break;
        case QEvent::MouseButtonRelease:
            m_pressedAt.reset();
            break;
        default:
            break;
        }
        return false; // the window sees every event as before
    }

private:
    QWidget* m_window;
    std::optional<QPoint> m_pressedAt; // where the left button went down on the background
};

} // namespace

void dragByBackground(QWidget* window) {
    new FramelessDrag(window);
}
