// SPDX-License-Identifier: MIT
#pragma once

#include "portmap.h"

#include <QObject>

class PhonePort;
class QAbstractButton;

// The tip of a port's option button: it names the device the port stands for right now, and
// says so again as the button's description for screen readers. Brought up to date whenever
// the tip is about to show, and by update().
class PortTip : public QObject {
public:
    PortTip(QAbstractButton* button, const PhonePort& port, PortNumber number);

    void update();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* m_button;
    const PhonePort& m_port;
    PortNumber m_number;
};
