// SPDX-License-Identifier: MIT
#include "porttip.h"

#include "phoneport.h"
#include "visibletext.h"

#include <QAbstractButton>
#include <QEvent>
#include <QTextDocument>

PortTip::PortTip(QAbstractButton* button, const PhonePort& port, PortNumber number)
    : QObject(button), m_button(button), m_port(port), m_number(number) {
    button->installEventFilter(this);
}

void PortTip::update() {
    const PortChoice choice = m_port.choiceFor(m_number);
    // The device's name and what it says of itself are the device's to choose.
    const QString device = visibleText(choice.device, visible::Whole);
    QString tip = device;
    if (!choice.description.isEmpty()) {
        tip = tr("%1 (%2)").arg(device, visibleText(choice.description, visible::TextLength));
    } else if (choice.fallback) {
        tip = tr("%1 (no serial port found; tried all the same)").arg(device);
    }
    // A tip is taken for rich text whenever it looks like markup: this one is escaped into it.
    m_button->setToolTip(Qt::convertFromPlainText(tip, Qt::WhiteSpacePre));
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
