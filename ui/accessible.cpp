// SPDX-License-Identifier: MIT
#include "accessible.h"

#include "aboutwindow.h"
#include "linklabel.h"
#include "picture.h"

#include <QAccessibleWidget>

namespace {

// Gives screen readers roles and texts for three widget classes that Qt's defaults would describe
// too vaguely. installFactories() registers factory() with Qt, which calls it with a class name
// and object when an interface is first wanted. A link gets a LinkInterface, which answers from
// the live widget and passes whatever it does not handle to QAccessibleWidget; the other two need
// only a different role.
class LinkInterface : public QAccessibleWidget {
public:
    explicit LinkInterface(LinkLabel* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        // An accessible name set on the widget wins for Name; Value gives the link's text either
        // way.
        if ((t == QAccessible::Name && widget()->accessibleName().isEmpty()) ||
            t == QAccessible::Value) {
            return link()->text(); // the address is what the link says and where it leads
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (widget()->isEnabled()) { // a locked window takes no input from anyone
                link()->activate();
            }
            // Returns even when disabled, so the base class never sees the press action.
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction()) {
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    LinkLabel* link() const { return static_cast<LinkLabel*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // The cast below is valid only for widgets, and Qt also asks about plain QObjects.
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("LinkLabel")) {
        return new LinkInterface(static_cast<LinkLabel*>(widget));
    }
    if (className == QLatin1String("Picture")) {
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    }
    if (className == QLatin1String("Form2")) {
        // A plain QWidget would be read as a "filler"; it is the program's About box.
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    }
    // Null means "not ours": Qt goes on to the superclass name and its other factories.
    return nullptr;
}

} // namespace

void accessible::installFactories() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(factory);
        installed = true;
    }
}
