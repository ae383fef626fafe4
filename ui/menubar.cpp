// SPDX-License-Identifier: MIT
#include "menubar.h"

#include "contrast.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace {

// What a mark that is not text needs against what is around it (WCAG 2's non-text contrast).
constexpr double MarkContrast = 3.0;

class MenuBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuBarItem || item == nullptr || !(item->state & State_Selected) ||
            !(item->state & State_Enabled)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The styles mark a menu bar's entry only while its menu is open (Fusion) or with a
        // faint frame (Windows); these entries open no menu. The current one is drawn here, on
        // the highlight colour, whatever the style.
        QStyleOptionMenuItem plain(*item);
        plain.state &= ~(State_Selected | State_Sunken | State_HasFocus);
        QProxyStyle::drawControl(element, &plain, painter, widget);
        // On the bar the highlight must stand out (Breeze's light blue does not on its light
        // grey), and the text on it stay readable.
        const QColor fill =
            contrast::readableShade(item->palette.color(QPalette::Highlight),
                                    item->palette.color(QPalette::Window), MarkContrast);
        QPalette marked = item->palette;
        marked.setColor(QPalette::HighlightedText,
                        contrast::readableShade(marked.color(QPalette::HighlightedText), fill));
        painter->fillRect(item->rect, fill);
        int alignment =
            Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
        if (!styleHint(SH_UnderlineShortcut, item, widget)) {
            alignment |= Qt::TextHideMnemonic;
        }
        drawItemText(painter, item->rect, alignment, marked, true, item->text,
                     QPalette::HighlightedText);
    }
};

} // namespace

KeyboardMenuBar::KeyboardMenuBar(QWidget* parent) : QMenuBar(parent) {
    // Based on the application's style, so that the bar looks like the rest of the window.
    auto* style = new MenuBarStyle(QApplication::style()->name());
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
