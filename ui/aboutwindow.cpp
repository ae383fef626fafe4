// SPDX-License-Identifier: MIT
#include "aboutwindow.h"

#include "artwork.h"
#include "desktop.h"
#include "fonts.h"
#include "picture.h"
#include "twips.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace {

const QString Credit = QStringLiteral("By the Lumivane team");
const QString Contact = QStringLiteral("lumivane@example.org");

QLabel* label(const QString& text, const char* name, QWidget* parent, int left, int top) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(twips(left), twips(top));
    l->adjustSize();
    return l;
}

void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

} // namespace

Form2::Form2(QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_owner(owner) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(owner->windowIcon());
    setFont(fonts::controlFont());
    setFixedSize(twips(3765), twips(2205));

    // The window wears the colour of the desktop's window borders (the 3D face, where the
    // desktop has no colour of its own for them); its text keeps the colour that goes with it.
    QPalette p = palette();
    const QColor border = p.color(QPalette::Active, QPalette::Button);
    p.setColor(QPalette::Window, border);
    p.setColor(QPalette::WindowText, p.color(QPalette::Active, QPalette::ButtonText));
    setPalette(p);
    setAutoFillBackground(true);

    Frame1 = new QGroupBox(Credit, this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips(120), twips(0), twips(2535), twips(1695));

    Label2 = label(QStringLiteral("Lumivane activator v2.0Brae"), "Label2", Frame1, 240, 360);
    Label3 = label(QStringLiteral("NOKIA 51/6110"), "Label3", Frame1, 600, 720);
    Label4 = label(QStringLiteral("NOKIA 3210"), "Label4", Frame1, 720, 960);
    Label5 = label(QStringLiteral("F R E E W A R E"), "Label5", Frame1, 600, 1320);
    setTextColor(Label3, Qt::blue);
    setTextColor(Label4, Qt::blue);
    for (QLabel* l : {Label2, Label3, Label4}) {
        l->setAutoFillBackground(true);
    }

    Command1 = new QPushButton(QStringLiteral("Close"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(2880), twips(240), twips(735), twips(375));
    connect(Command1, &QPushButton::clicked, this, &Form2::Command1_Click);

    Image1 = new Picture(artwork::Phone, this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(twips(2880), twips(720), twips(780), twips(915));

    Label6 = label(QStringLiteral("Report bug's  Email: ") + Contact, "Label6", this, 240, 1920);
    fonts::fitCaptions(this);

    // A dialog of the main window to the window manager, from its first showing on.
    winId();
    if (m_owner && m_owner->windowHandle()) {
        windowHandle()->setTransientParent(m_owner->windowHandle());
    }
    // Minimized by the window manager (it may offer the button all the same): that is one more
    // way of dismissing it, the same as Close.
    desktop::keepInView(this, [](QWidget* w) { static_cast<Form2*>(w)->Command1_Click(); });
}

void Form2::Command1_Click() {
    if (m_owner) {
        m_owner->setEnabled(true);
    }
    hide();
    if (m_owner) {
        m_owner->activateWindow();
    }
}

void Form2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    move(screen.center() - rect().center());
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
