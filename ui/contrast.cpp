// SPDX-License-Identifier: MIT
#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace {

// Measures the contrast between two colours and finds a shade that reaches a wanted contrast.
// luminance() undoes the sRGB curve per channel and weighs the results, ratio() compares two
// luminances, and readableShade() tries mix() results against ratio().
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

} // namespace

double contrast::ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so argument order does not matter: white on black gives 1.05
    // / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor contrast::readableShade(const QColor& wanted, const QColor& background, double minimum) {
    constexpr int Steps = 100;
    for (int step = 0; step <= Steps; ++step) {
        const double t = static_cast<double>(step) / Steps;
        // Step 0 yields the wanted colour itself; at equal distance the lighter shade wins.
        for (const QColor& end : {QColor(Qt::white), QColor(Qt::black)}) {
            const QColor shade = mix(wanted, end, t);
            if (ratio(shade, background) >= minimum) {
                return shade;
            }
        }
    }
    // Reached only for a minimum above about 4.58 (the root of 21), since white or black always
    // reaches that much.
    return ratio(Qt::white, background) > ratio(Qt::black, background) ? QColor(Qt::white)
                                                                       : QColor(Qt::black);
}
