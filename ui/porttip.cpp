// SPDX-License-Identifier: MIT
#include "porttip.h"

#include "phoneport.h"

#include <QAbstractButton>
#include <QEvent>

PortTip::PortTip(QAbstractButton* button, const PhonePort& port, PortNumber number)
    : QObject(button), m_button(button), m_port(port), m_number(number) {
    button->installEventFilter(this);
}

void PortTip::update() {
    const PortChoice choice = m_port.choiceFor(m_number);
    QString tip = choice.device;
    if (!choice.description.isEmpty()) {
        tip = tr("%1 (%2)").arg(choice.device, choice.description);
    } else if (choice.fallback) {
        tip = tr("%1 (no serial port found; tried all the same)").arg(choice.device);
    }
    m_button->setToolTip(tip);
    if (m_button->accessibleDescription() != tip) { // each change is announced
        m_button->setAccessibleDescription(tip);
    }
}

bool PortTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_button && event->type() == QEvent::ToolTip) {
        update();
    }
    return false;
}
