#include "artwork.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QIcon artwork::appIcon() {
    QSvgRenderer renderer(Icon);
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
