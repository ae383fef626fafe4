// SPDX-License-Identifier: MIT
#include "enabledlook.h"

#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace {

// Keeps the enabled look on the widget it belongs to. The colours are worked out afresh
// whenever the widget's palette changes: Qt hands a new desktop palette to the widgets one by
// one, in no set order, and the window may get its own after the widget.
class EnabledLook : public QObject {
public:
    explicit EnabledLook(QWidget* widget) : QObject(widget) {
        widget->installEventFilter(this);
        apply(widget);
    }

    void apply(QWidget* widget) {
        QPalette p = widget->window()->palette();
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = static_cast<QPalette::ColorRole>(role);
            p.setColor(QPalette::Disabled, r, p.color(QPalette::Active, r));
        }
        m_applying = true;
        widget->setPalette(p);
        m_applying = false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && !m_applying) {
            apply(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    bool m_applying = false;
};

} // namespace

void keepEnabledLook(QWidget* widget, bool keep) {
    EnabledLook* look = nullptr;
    for (QObject* child : widget->children()) {
        look = look != nullptr ? look : dynamic_cast<EnabledLook*>(child);
    }
    if (keep) {
        if (look != nullptr) {
            look->apply(widget);
        } else {
            new EnabledLook(widget);
        }
        return;
    }
    delete look;
    widget->setPalette(QPalette());
}
