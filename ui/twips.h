// SPDX-License-Identifier: MIT
#pragma once

// Window geometry is laid out in twips: 1440 to the inch, 15 to a device-independent pixel.
constexpr int twips(int value) {
    return (value + 7) / 15;
}
