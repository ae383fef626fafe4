// SPDX-License-Identifier: MIT
#pragma once

#include "portlist.h"
#include "portmap.h"

// The devices behind COM 1 and COM 2 as this build has them: pinned by the build
// (LUMIVANE_COM1_DEVICE, LUMIVANE_COM2_DEVICE), or, left empty, looked for among the system's
// serial ports at every run.
inline PortDevices programDevices() {
    return {QStringLiteral(LUMIVANE_COM1_DEVICE), QStringLiteral(LUMIVANE_COM2_DEVICE),
            [] { return listSystemPorts().seen; }};
}
