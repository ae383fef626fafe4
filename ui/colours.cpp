// SPDX-License-Identifier: MIT
#include "colours.h"

namespace colours {

QPalette link(const QPalette& window) {
    QPalette p = window;
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x5f));
    return p;
}

} // namespace colours
