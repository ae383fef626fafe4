// SPDX-License-Identifier: MIT
// fontconfig resolves the generic families (monospace, sans-serif, serif) by itself.
#include "genericfonts.h"

void nameGenericFonts() {}
