// SPDX-License-Identifier: MIT
#include "aboutwindow.h"

#include "artwork.h"
#include "contrast.h"
#include "desktop.h"
#include "fonts.h"
#include "layout.h"
#include "picture.h"
#include "twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

namespace {

// A control of this window in the layout table.
consteval const Placement& at(std::string_view name) {
    return layout::of("Form2", name);
}

const QString Contact = QStringLiteral("lumivane@example.org");

QLabel* label(const QString& text, QWidget* parent, const Placement& at) {
    auto* l = layout::placed(new QLabel(text, parent), at);
    l->setTextFormat(Qt::PlainText); // never taken for markup, whatever a translation says
    l->adjustSize();
    return l;
}

void setTextColor(QWidget* w, const QColor& color) {
    QPalette p;
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

} // namespace

Form2::Form2(QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_owner(owner) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(tr("About"));
    setWindowIcon(owner->windowIcon());
    setFont(fonts::controlFont());
    setFixedSize(twips(layout::AboutWidth), twips(layout::AboutHeight));
    setAutoFillBackground(true);

    Frame1 = new QGroupBox(tr("By the Lumivane team"), this);
    layout::place(Frame1, at("Frame1"));

    Label2 = label(tr("Lumivane activator v2.0Brae"), Frame1, at("Label2"));
    Label3 = label(tr("NOKIA 51/6110"), Frame1, at("Label3"));
    Label4 = label(tr("NOKIA 3210"), Frame1, at("Label4"));
    Label5 = label(tr("F R E E W A R E"), Frame1, at("Label5"));
    for (QLabel* l : {Label2, Label3, Label4}) {
        l->setAutoFillBackground(true);
    }

    Command1 = new QPushButton(tr("Close"), this);
    layout::place(Command1, at("Command1"));
    connect(Command1, &QPushButton::clicked, this, &Form2::Command1_Click);

    Image1 = new Picture(artwork::Phone, this);
    layout::place(Image1, at("Image1"));
    Image1->setAccessibleName(tr("Mobile phone"));

    Label6 = label(tr("Report bug's  Email: %1").arg(Contact), this, at("Label6"));
    applyColours();
    fonts::fitCaptions(this);

    // A dialog of the main window to the window manager, from its first showing on.
    winId();
    if (m_owner && m_owner->windowHandle()) {
        windowHandle()->setTransientParent(m_owner->windowHandle());
    }
    desktop::keepOutOfTaskbar(this); // as the main window: the program has one taskbar entry, none
    // Minimized by the window manager (it may offer the button all the same): that is one more
    // way of dismissing it, the same as Close.
    desktop::keepInView(this, [](QWidget* w) { static_cast<Form2*>(w)->Command1_Click(); });
    // A click on the locked main window must not bury About under it.
    if (m_owner) {
        desktop::keepInFront(this, m_owner);
    }
}

void Form2::Command1_Click() {
    if (m_owner) {
        m_owner->setEnabled(true);
        // Before the hide: a window manager that sees the focused window go picks another
        // one itself (xfwm4 picked another program's).
        desktop::bringToFront(m_owner);
    }
    hide();
    emit closed();
}

void Form2::applyColours() {
    m_colouring = true;
    // The window wears the colour of the desktop's window borders (the 3D face, where the
    // desktop has no colour of its own for them); its text keeps the colour that goes with it,
    // made readable on the face where a theme pairs them badly.
    const QPalette desktop = QApplication::palette(this);
    const QColor face = desktop.color(QPalette::Active, QPalette::Button);
    QPalette p;
    p.setColor(QPalette::Window, face);
    p.setColor(
        QPalette::WindowText,
        contrast::readableShade(desktop.color(QPalette::Active, QPalette::ButtonText), face));
    setPalette(p);
    // The two phone names are blue: pure blue where it can be read on the face, else the
    // nearest blue that can (on a dark theme, a light one).
    const QColor blue = contrast::readableShade(Qt::blue, face);
    setTextColor(Label3, blue);
    setTextColor(Label4, blue);
    m_colouring = false;
}

bool Form2::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange) {
        applyColours(); // the desktop's theme changed
    }
    return handled;
}

void Form2::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_colouring) {
        applyColours(); // the desktop's theme changed
    }
}

void Form2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placed by its client area, before it is mapped: a position that includes the frame is
    // read differently by the window manager once the frame is known, and the window would
    // come back lower by the height of its title bar each time it is shown again.
    desktop::centre(this);
    Command1->setFocus();
}

void Form2::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Command1_Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form2::closeEvent(QCloseEvent* event) {
    // Dismissed by the window manager: the same as Close.
    event->ignore();
    Command1_Click();
}
