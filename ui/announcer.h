// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

// Says a text to a screen reader without showing anything: the prompt as the wait for the
// phone begins, how a run ended. The means depend on the Qt the program is built with; the
// build picks the file (announcer_*.cpp).
class Announcer {
public:
    explicit Announcer(QWidget* window);

    void announce(const QString& text);

private:
    QWidget* m_source;
};
