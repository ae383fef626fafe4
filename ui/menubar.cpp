// SPDX-License-Identifier: MIT
#include "menubar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace {

class MenuBarStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // Fusion highlights an entry only while its menu is open (selected and sunken); these
        // entries are plain commands with no menu, so the current one would never show.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            element == CE_MenuBarItem && item != nullptr && (item->state & State_Selected) &&
            (item->state & State_Enabled)) {
            QStyleOptionMenuItem current(*item);
            current.state |= State_Sunken;
            QProxyStyle::drawControl(element, &current, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

KeyboardMenuBar::KeyboardMenuBar(QWidget* parent) : QMenuBar(parent) {
    auto* style = new MenuBarStyle;
    style->setParent(this);
    setStyle(style);
}

void KeyboardMenuBar::enterKeyboardMode() {
    if (actions().isEmpty() || hasFocus()) {
        return;
    }
    m_returnFocus = QApplication::focusWidget();
    setFocus(Qt::MenuBarFocusReason);
    setActiveAction(actions().constFirst());
}

void KeyboardMenuBar::keyPressEvent(QKeyEvent* event) {
    if (!hasFocus() || m_returnFocus.isNull()) {
        QMenuBar::keyPressEvent(event); // Qt's own keyboard mode, after Alt
        return;
    }
    QAction* current = activeAction();
    const int key = event->key();
    if (current != nullptr &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        leaveKeyboardMode(); // first: the entry may lock the window, and the focus with it
        current->trigger();
        event->accept();
        return;
    }
    QMenuBar::keyPressEvent(event);
    if (activeAction() == nullptr) {
        leaveKeyboardMode(); // Escape
    }
}

void KeyboardMenuBar::focusOutEvent(QFocusEvent* event) {
    QMenuBar::focusOutEvent(event);
    m_returnFocus.clear();
}

void KeyboardMenuBar::leaveKeyboardMode() {
    setActiveAction(nullptr);
    QWidget* back = m_returnFocus.data();
    m_returnFocus.clear();
    if (back != nullptr) {
        back->setFocus(Qt::MenuBarFocusReason);
    } else {
        clearFocus();
    }
}
