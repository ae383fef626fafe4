// SPDX-License-Identifier: MIT
#include "layout.h"

#include <QWidget>

namespace layout {

void place(QWidget* widget, const Placement& at) {
    widget->setObjectName(QLatin1String(at.name.data(), qsizetype(at.name.size())));
    if (at.width > 0) {
        widget->setGeometry(twips(at.left), twips(at.top), twips(at.width), twips(at.height));
    } else {
        widget->move(twips(at.left), twips(at.top));
    }
}

} // namespace layout
