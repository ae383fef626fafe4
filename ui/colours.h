// SPDX-License-Identifier: MIT
#pragma once

#include <QPalette>

namespace colours {

// The web link's colours over `window`'s: white text on a ground dark enough for it on any
// desktop.
QPalette link(const QPalette& window);

} // namespace colours
