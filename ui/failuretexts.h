// SPDX-License-Identifier: MIT
#pragma once

#include "porterror.h"

#include <QCoreApplication>
#include <QString>

// The words the main window shows for a failure: the one table of these texts, each through
// tr(). The link code reports what happened as data (PortFailure) and never words it.
class FailureTexts {
    Q_DECLARE_TR_FUNCTIONS(FailureTexts)
public:
    // What happened, for the user, and what to do about it.
    static QString text(const PortFailure& failure);
    // The whole message: the text, then the device it concerns.
    static QString message(const PortFailure& failure);
    // A fault in the program itself; `what` is its own description.
    static QString programFault(const QString& what);
    // During the wait: another program has the port open too (`holder`).
    static QString otherReader(const Holder& holder);
    // During the wait: what is known of other programs on the port: the one seen (as
    // otherReader()), else what one that could not be seen did; nothing when neither.
    static QString otherReaders(const OtherReaders& readers);
    // The device as the user knows it: "/dev/serial/by-id/... (/dev/ttyUSB0)" for a link.
    static QString deviceLabel(const PortFailure& failure);
};
