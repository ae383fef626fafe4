// SPDX-License-Identifier: MIT
// Before Qt 6.8, which has no announcement event: a notification that comes into view, which
// AT-SPI readers (Orca) speak as it does. It has no size, so nothing is seen.
#include "announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

const QString Name = QStringLiteral("announcer");

QAccessibleInterface* notification(const QString& className, QObject* object) {
    if (className == QLatin1String("QWidget") && object != nullptr &&
        object->objectName() == Name) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    }
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget* window) : m_source(new QWidget(window)) {
    static const bool installed = [] {
        QAccessible::installFactory(notification);
        return true;
    }();
    (void)installed;
    m_source->setObjectName(Name);
    m_source->setGeometry(0, 0, 0, 0);
    m_source->hide();
}

void Announcer::announce(const QString& text) {
    m_source->hide();
    m_source->setAccessibleName(text);
    m_source->show();
}
