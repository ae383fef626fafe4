// SPDX-License-Identifier: MIT
#include "builtindevices.h"

const char16_t* const BuiltInCom1Device = u"" LUMIVANE_COM1_DEVICE;
const char16_t* const BuiltInCom2Device = u"" LUMIVANE_COM2_DEVICE;
