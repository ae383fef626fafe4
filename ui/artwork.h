// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QString>

namespace artwork {
inline const QString Icon = QStringLiteral(":/artwork/lumivane.svg");
inline const QString Phone = QStringLiteral(":/artwork/phone.svg");
inline const QString Monitor = QStringLiteral(":/artwork/monitor.svg");
inline const QString Cable = QStringLiteral(":/artwork/cable.svg");

// The program's icon at the usual sizes.
QIcon appIcon();
} // namespace artwork
