// SPDX-License-Identifier: MIT
// AT-SPI: Qt's bridge serves the accessibility bus on a connection of its own, named "a11y", with
// one object for the whole tree. Each question reaches it as a posted call; only those are
// delivered here.
#include "readerqueries.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>

void readerqueries::answer() {
    static QPointer<QObject> tree;
    if (tree.isNull()) {
        const QDBusConnection bus(QStringLiteral("a11y"));
        if (!bus.isConnected()) {
            return; // no reader has turned the bridge on
        }
        tree = bus.objectRegisteredAt(QStringLiteral("/org/a11y/atspi/accessible"));
    }
    if (!tree.isNull()) {
        QCoreApplication::sendPostedEvents(tree, QEvent::MetaCall);
    }
}
