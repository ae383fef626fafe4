// SPDX-License-Identifier: MIT
#pragma once

// The artwork names its faces by the generic CSS families (monospace): Qt's SVG renderer takes a
// font-family as one name, not a list, so the picture cannot name real faces first. fontconfig
// resolves the generic names itself; Windows knows none of them, so there they are given the
// faces Windows has (genericfonts_win.cpp). Call once, before anything is drawn.
void nameGenericFonts();
