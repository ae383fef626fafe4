// SPDX-License-Identifier: MIT
#include "artwork.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QIcon artwork::appIcon() {
    // Larger sizes come from the installed icon theme.
    QSvgRenderer renderer(Icon);
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
