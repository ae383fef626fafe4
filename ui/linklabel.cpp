// SPDX-License-Identifier: MIT
#include "linklabel.h"

#include <QMouseEvent>

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // Taken here, so a click on the link never starts a drag of the window behind it.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}
