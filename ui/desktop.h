// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// What the program asks of the window manager, beyond what Qt's window flags say.
namespace desktop {

// Keeps a top-level window out of the taskbar and the pager, through the window manager's own
// hint (_NET_WM_STATE_SKIP_TASKBAR on X11). Call before the window is first shown. Does
// nothing where there is no X11 display.
void keepOutOfTaskbar(QWidget* window);

// Whatever minimizes `window` (a window manager's button or key), it comes straight back: the
// program has no taskbar entry to bring it back from. `onMinimized`, when given, runs instead
// of the restore.
void keepInView(QWidget* window, void (*onMinimized)(QWidget*) = nullptr);

} // namespace desktop
