// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QWidget>

class Picture;
class QGroupBox;
class QLabel;
class QPushButton;

// The About window. It is made once, hidden, and only shown and hidden after that; while it is
// shown the main window takes no input.
class Form2 : public QWidget {
    Q_OBJECT
public:
    // `owner` is the window locked while this one shows. It is deliberately not the Qt parent:
    // a disabled parent would disable this window too.
    explicit Form2(QWidget* owner);

    QGroupBox* Frame1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QPushButton* Command1;
    Picture* Image1;
    QLabel* Label6;

    void Command1_Click();

signals:
    // About has gone (Close, Escape, the window manager's close or minimize).
    void closed();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Colours worked out from the desktop's palette; again whenever it changes.
    void applyColours();

    QPointer<QWidget> m_owner;
    bool m_colouring = false;
};
