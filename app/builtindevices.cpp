// SPDX-License-Identifier: MIT
#include "builtindevices.h"

const char* const BuiltInCom1Device = LUMIVANE_COM1_DEVICE;
const char* const BuiltInCom2Device = LUMIVANE_COM2_DEVICE;
