// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>

// Text contrast as the web's accessibility guidelines measure it (WCAG 2).
namespace contrast {

// What ordinary text needs against its background to be read by most people.
constexpr double Readable = 4.5;

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ratio(const QColor& a, const QColor& b);

// `wanted` itself when it reaches `minimum` against `background`; else the nearest shade of it
// that does, lighter or darker, so a blue stays a blue. Black or white when no shade reaches it.
QColor readableShade(const QColor& wanted, const QColor& background, double minimum = Readable);

} // namespace contrast
