// SPDX-License-Identifier: MIT
// Qt 6.8 and later: an announcement event, which AT-SPI passes on as one.
#include "announcer.h"

#include <QAccessible>
#include <QWidget>

Announcer::Announcer(QWidget* window) : m_source(window) {}

void Announcer::announce(const QString& text) {
    QAccessibleAnnouncementEvent event(m_source, text);
    QAccessible::updateAccessibility(&event);
}
