// SPDX-License-Identifier: MIT
#pragma once

#include <QMenuBar>
#include <QPointer>

// A menu bar the keyboard can reach: Alt alone or F10 puts it in keyboard mode, the arrow keys
// move between the entries and Return chooses one; the entry under the keyboard (or the
// pointer) is drawn highlighted even when it opens no menu.
class KeyboardMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit KeyboardMenuBar(QWidget* parent = nullptr);

    // What F10 does: the first entry highlighted and the keyboard in the bar, as after Alt.
    void enterKeyboardMode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Highlight off, and the keyboard back where it was before F10.
    void leaveKeyboardMode();

    QPointer<QWidget> m_returnFocus; // set while in keyboard mode after F10
};
