// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// KDE's Plasma surface protocol, where the compositor serves it (KWin on Wayland). A Wayland
// client can neither place its windows nor keep them out of a taskbar; KWin takes both from this
// protocol. plasmashell_wayland.cpp speaks it; plasmashell_none.cpp stands in where the build has
// no Wayland client (Windows, or Qt without its Wayland module). Elsewhere (GNOME, sway, X11)
// these do nothing.
namespace plasmashell {

// Each time `window` is mapped on Wayland, the compositor is asked to keep it out of the taskbar
// and the window switcher and to put it where the program placed it (its geometry()). Call once,
// before the window is first shown. Returns whether the compositor offers the protocol.
bool keepOutOfTaskbar(QWidget* window);

} // namespace plasmashell
