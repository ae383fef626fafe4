// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QSize;
class QWidget;

// What the program asks of the window manager, beyond what Qt's window flags say.
//
// desktop.cpp holds what every platform shares. Each platform supplies the functions marked
// "platform" in a file of its own, which ui/CMakeLists.txt picks: desktop_xcb.cpp where Qt runs
// on X11 (a build with xcb can still run on Wayland or offscreen, so it checks at run time),
// desktop_other.cpp where the platform needs nothing beyond Qt's flags.
namespace desktop {

// Platform. Keeps a top-level window out of the taskbar, the pager and KWin's window switcher,
// through the window manager's own hints (_NET_WM_STATE_SKIP_TASKBAR on X11, KDE's Plasma
// surface on Wayland, which also places the window where its geometry says). Call before the
// window is first shown. Does nothing where the platform has no such hint or the window is not on
// it.
void keepOutOfTaskbar(QWidget* window);

// Whatever minimizes `window` (a window manager's button or key, or the buttons of the title bar
// Qt draws itself on Wayland), it comes straight back: the program has no taskbar entry to bring
// it back from. `onMinimized`, when given, runs instead of the restore. A maximize from Qt's own
// title bar (the window has a fixed size; its compositor would throw it to a corner) is undone.
void keepInView(QWidget* window, void (*onMinimized)(QWidget*) = nullptr);

// Whenever `owner` becomes the active window while `dialog` is shown (a click on the locked
// window, or the desktop handing it the focus when the dialog was minimized), the dialog is
// brought back in front of it, so the window is never left locked with nothing to answer.
void keepInFront(QWidget* dialog, QWidget* owner);

// Brings a shown `dialog` back into view with the focus. On Wayland, where a program can
// neither raise a window nor learn that the compositor minimized it, it is mapped afresh.
void bringBack(QWidget* dialog);

// From now on `window` keeps the fixed size it is given, whatever size the compositor hands it
// later: on a change of focus KWin 6 and sway may send a size the window had before (its
// running height after a failure box), and Qt on Wayland takes it.
void keepFixedSize(QWidget* window);

// Puts `window` in the middle of the primary screen's work area, by its client area: the window
// manager then puts it where it is asked to, with or without a frame. Call before it is mapped.
void centre(QWidget* window);

// After a run the user may have waited out elsewhere: if the compositor has hidden `window`
// meanwhile (minimized it), it is brought back into view with the focus, centred. Where the
// program learns of a minimize as it happens (X11), keepInView() has undone it already; on
// Wayland the program is not told, and a minimized window shows only in that the compositor
// stops drawing it: Qt then reports it unexposed, already during the run (Qt 6.8) or as it
// repaints at the end of it (6.4). Watches until the user next uses the window.
void bringBackIfHidden(QWidget* window);

// Platform. Gives `window` a new fixed size and keeps it where it is. Under sway an X11 window
// is centred afresh on every change of its size; there the compositor is told to put it back.
void resizeInPlace(QWidget* window, const QSize& size);

// Platform. Runs `then` from the event loop once the window manager has done what it was doing
// to `window`, and the program has heard all of it. A manager that minimizes a window hands the
// focus on first and says the window is minimized after (xfwm4 even waits for the X server in
// between): a program that answered the focus at once would ask back a window that is being
// minimized, with a time older than the manager's own change of focus. On X11 the manager is
// asked for the window's frame extents and answers once it is done, with a time of its own; a
// manager that does not offer that, and every other platform, runs `then` at once.
void afterManager(QWidget* window, std::function<void()> then);

// Platform. Whether the window manager has `window` on screen now, which Qt may not have heard
// yet (it learns of a minimize from events it is still to read). True where the platform cannot
// tell.
bool onScreen(const QWidget* window);

// Platform. Raises `window` and asks the window manager for the keyboard focus for it, now if
// it is on screen, else as soon as it is mapped.
void bringToFront(QWidget* window);

} // namespace desktop
