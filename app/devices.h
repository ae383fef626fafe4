// SPDX-License-Identifier: MIT
#pragma once

#include "builtindevices.h"
#include "portlist.h"
#include "portmap.h"

// The devices behind COM 1 and COM 2 as this program has them: pinned by its build, or, left
// empty, looked for among the system's serial ports at every run.
inline PortDevices programDevices() {
    return {QString::fromUtf16(BuiltInCom1Device), QString::fromUtf16(BuiltInCom2Device),
            [] { return listSystemPorts().seen; }};
}
