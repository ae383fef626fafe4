// SPDX-License-Identifier: MIT
#pragma once

class QSize;
class QWidget;

// What the program asks of the window manager, beyond what Qt's window flags say.
//
// desktop.cpp holds what every platform shares. Each platform supplies the functions marked
// "platform" in a file of its own, which ui/CMakeLists.txt picks: desktop_xcb.cpp where Qt runs
// on X11 (a build with xcb can still run on Wayland or offscreen, so it checks at run time),
// desktop_other.cpp where the platform needs nothing beyond Qt's flags.
namespace desktop {

// Platform. Keeps a top-level window out of the taskbar and the pager, through the window
// manager's own hint (_NET_WM_STATE_SKIP_TASKBAR on X11). Call before the window is first
// shown. Does nothing where the platform has no such hint or the window is not on it.
void keepOutOfTaskbar(QWidget* window);

// Whatever minimizes `window` (a window manager's button or key), it comes straight back: the
// program has no taskbar entry to bring it back from. `onMinimized`, when given, runs instead
// of the restore.
void keepInView(QWidget* window, void (*onMinimized)(QWidget*) = nullptr);

// Platform. Gives `window` a new fixed size and keeps it where it is. Under sway an X11 window
// is centred afresh on every change of its size; there the compositor is told to put it back.
void resizeInPlace(QWidget* window, const QSize& size);

// Platform. Raises `window` and asks the window manager for the keyboard focus for it, now if
// it is on screen, else as soon as it is mapped.
void bringToFront(QWidget* window);

} // namespace desktop
