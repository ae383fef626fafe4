// SPDX-License-Identifier: MIT
#include "mainwindow.h"

#include "aboutwindow.h"
#include "announcer.h"
#include "artwork.h"
#include "assoc.h"
#include "colours.h"
#include "desktop.h"
#include "enabledlook.h"
#include "failurebox.h"
#include "failuretexts.h"
#include "fonts.h"
#include "framelessdrag.h"
#include "layout.h"
#include "linklabel.h"
#include "menubar.h"
#include "picture.h"
#include "porterror.h"
#include "porttip.h"
#include "readerqueries.h"
#include "twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include <memory>
#include <optional>

namespace {

// The prompt of the wait for the phone.
QString prompt() {
    return Vodrell::tr(" Power \" ON \" the phone");
}

// A control of this window in the layout table.
consteval const Placement& at(std::string_view name) {
    return layout::of("Vodrell", name);
}

} // namespace

Vodrell::Vodrell(const PortDevices& devices, QWidget* parent)
    // A plain frameless window: a frameless Qt::Tool window is thrown to the screen's corner
    // by some window managers when it is resized. It stays out of the taskbar by the window
    // manager's own hint instead.
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Vodrell"));
    setWindowTitle(tr("Nokia Lumivane V2.0Brae    (Vodrell)"));
    setWindowIcon(artwork::appIcon());
    setFont(fonts::controlFont());

    m_menuBar = new KeyboardMenuBar(this);
    setMenuBar(m_menuBar);
    A = m_menuBar->addAction(tr("About"), this, &Vodrell::A_Click);
    A->setObjectName(QStringLiteral("A"));
    E = m_menuBar->addAction(tr("Exit"), this, &Vodrell::E_Click);
    E->setObjectName(QStringLiteral("E"));
    auto* f10 = new QShortcut(Qt::Key_F10, this);
    connect(f10, &QShortcut::activated, m_menuBar, &KeyboardMenuBar::enterKeyboardMode);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    // The rule along the top edge is one pixel high. Filled rather than stroked: a stroked
    // one-pixel line falls between device pixels at a fractional scale (1.25) and vanishes.
    Line1 = layout::placed(new QFrame(client), at("Line1"));
    Line1->setFrameShape(QFrame::NoFrame);
    Line1->setBackgroundRole(QPalette::WindowText);
    Line1->setAutoFillBackground(true);
    Line1->setAccessibleName(tr("Rule"));

    Check1 = layout::placed(new QCheckBox(tr("Enable Netmonitor"), client), at("Check1"));
    Check2 = layout::placed(new QCheckBox(tr("Disable NetMonitor"), client), at("Check2"));
    Image2 = layout::placed(new Picture(artwork::Monitor, client), at("Image2"));
    Image2->setAccessibleName(tr("Phone display showing the network monitor"));
    Frame1 = layout::placed(new QGroupBox(client), at("Frame1"));
    Frame1->setAccessibleName(tr("Serial port"));
    Option1 = layout::placed(new QRadioButton(tr("COM 1"), Frame1), at("Option1"));
    Option2 = layout::placed(new QRadioButton(tr("COM 2"), Frame1), at("Option2"));
    Image1 = layout::placed(new Picture(artwork::Phone, client), at("Image1"));
    Image1->setAccessibleName(tr("Mobile phone"));
    Command1 = layout::placed(new QPushButton(tr("PROCESS"), client), at("Command1"));
    Command1->setAccessibleDescription(tr("Runs the chosen action; then switch the phone on"));
    Image3 = layout::placed(new Picture(artwork::Cable, client), at("Image3"));
    Image3->setAccessibleName(tr("Serial data cable"));

    http = layout::placed(new LinkLabel(tr("lumivane.example.org"), client), at("http"));
    http->setFont(fonts::linkFont());
    http->setCursor(Qt::UpArrowCursor);
    http->setAccessibleDescription(tr("Opens the project's web page"));
    http->setAutoFillBackground(true);
    http->adjustSize();

    Label1 = layout::placed(new QLabel(prompt(), client), at("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->adjustSize();
    ProgressBar1 = layout::placed(new QProgressBar(client), at("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(tr("Sending to the phone"));
    ProgressBar1->raise(); // lies over the prompt while it is shown
    // The bar is painted between frames, so its paint must be cheap: the flat bar of the Windows
    // style costs far less than Fusion's gradients (docs/benchmarks.md), and as it fills its
    // whole area the prompt beneath is not painted with it.
    QStyle* plain = QStyleFactory::create(QStringLiteral("Windows"));
    plain->setParent(ProgressBar1);
    ProgressBar1->setStyle(plain);
    ProgressBar1->setAttribute(Qt::WA_OpaquePaintEvent);
    applyColours();

    m_announcer = std::make_unique<Announcer>(this);

    MSComm = new PhonePort(devices, this);
    MSComm->setObjectName(QStringLiteral("MSComm"));
    connect(MSComm, &PhonePort::otherReaderChanged, this, &Vodrell::showOtherReader);

    connect(Check1, &QCheckBox::toggled, this, &Vodrell::Check1_Click);
    connect(Check2, &QCheckBox::toggled, this, &Vodrell::Check2_Click);
    connect(Command1, &QPushButton::clicked, this, &Vodrell::Command1_Click);
    connect(http, &LinkLabel::clicked, this, &Vodrell::http_Click);
    // The tips name the device behind each port at the moment they are shown.
    m_portTips = {new PortTip(Option1, *MSComm, 1), new PortTip(Option2, *MSComm, 2)};
    dragByBackground(this);

    Form_Load();
}

Vodrell::~Vodrell() = default;

void Vodrell::Form_Load() {
    ProgressBar1->hide();
    Option1->setChecked(true);
    Check1->setChecked(true);

    setClientHeight(RestingClientHeight);
    fonts::fitCaptions(this);             // now that the controls have their room
    setClientHeight(RestingClientHeight); // the menu bar follows the font
    desktop::centre(this);
    desktop::keepOutOfTaskbar(this);
    desktop::keepInView(this);
    desktop::keepFixedSize(this);
    Command1->setFocus(); // Space or Return runs the chosen action
    show();
    // Some window managers give a new window no focus (openbox) or leave it where it was
    // (xfwm4); ask for it.
    desktop::bringToFront(this);

    m_about = std::make_unique<Form2>(this);
    // Re-enabled, the window would give the focus to its first control: PROCESS has it after
    // About, as after a run and a box.
    connect(m_about.get(), &Form2::closed, Command1, [this] { Command1->setFocus(); });
}

void Vodrell::setClientHeight(int height) {
    desktop::resizeInPlace(this, QSize(ClientWidth, menuBar()->sizeHint().height() + height));
}

void Vodrell::Check1_Click() {
    if (Check1->isChecked()) {
        Check2->setChecked(false);
    }
}

void Vodrell::Check2_Click() {
    if (Check2->isChecked()) {
        Check1->setChecked(false);
    }
}

void Vodrell::Command1_Click() {
    // Nothing thrown here may reach Qt's event dispatch: every failure is shown, and the window
    // comes back to rest with the port closed.
    std::optional<QString> failure;
    try {
        if (runChosenScript() == RunResult::Cancelled) {
            return; // the program is ending
        }
    } catch (const PortError& error) {
        failure = FailureTexts::message(error.failure());
    } catch (const std::exception& error) {
        failure = FailureTexts::programFault(QString::fromLocal8Bit(error.what()));
    }
    if (failure) {
        // A screen reader names the box and its button as it comes up, but not its text, and
        // drops what it was told just before: the text is said once the box has the focus.
        auto said = std::make_shared<QMetaObject::Connection>();
        *said = connect(qApp, &QGuiApplication::focusWindowChanged, this,
                        [this, said, text = *failure](QWindow* focused) {
                            if (focused != nullptr && focused != windowHandle()) {
                                disconnect(*said);
                                m_announcer->announce(text);
                            }
                        });
        showFailureBox(this, *failure);
        disconnect(*said);
        if (MSComm->isOpen()) {
            MSComm->close();
        }
    }
    endRun();
}

RunResult Vodrell::runChosenScript() {
    if (Option1->isChecked()) {
        MSComm->setPort(1);
    }
    if (Option2->isChecked()) {
        MSComm->setPort(2);
    }
    updatePortTips(); // a cable may have come or gone since the window was shown
    const YieldHook yield = MSComm->sleepingYield();
    if (Check1->isChecked()) {
        beginRun(Check2);
        if (runScript(EnableScript, *MSComm, *this, yield) == RunResult::Cancelled) {
            return RunResult::Cancelled;
        }
        m_announcer->announce(tr("NetMonitor switched on"));
    }
    if (Check2->isChecked()) {
        beginRun(Check1);
        if (runScript(DisableScript, *MSComm, *this, yield) == RunResult::Cancelled) {
            return RunResult::Cancelled;
        }
        m_announcer->announce(tr("NetMonitor switched off"));
    }
    return RunResult::Completed;
}

void Vodrell::beginRun(QCheckBox* other) {
    // The chosen action keeps its normal look; the one not chosen is greyed with PROCESS.
    m_keptLook = other == Check2 ? Check1 : Check2;
    keepEnabledLook(m_keptLook, true);
    setClientHeight(RunningClientHeight);
    Label1->setVisible(true);
    setEnabled(false);
    Command1->setEnabled(false);
    other->setEnabled(false);
    // The menu's items too: a screen reader presses them by their own action, which a disabled
    // window does not stop, and its questions are answered during the run.
    A->setEnabled(false);
    E->setEnabled(false);
    // The prompt has come into view: a screen reader says it as the wait begins.
    m_announcer->announce(Label1->text());
}

// Another program has the line open during the wait, or opened or read it unseen (nothing: no
// longer): said beneath the prompt, which then spans the row and wraps, the window growing to
// hold it.
void Vodrell::showOtherReader(const OtherReaders& readers) {
    const QString text = FailureTexts::otherReaders(readers);
    const bool seen = !text.isEmpty();
    Label1->setText(seen ? prompt() + QLatin1Char('\n') + text : prompt());
    Label1->setWordWrap(seen);
    if (seen) {
        Label1->setGeometry(twips(120), Label1->y(), ClientWidth - twips(240), 0);
        Label1->setFixedHeight(Label1->heightForWidth(Label1->width()));
        setClientHeight(Label1->geometry().bottom() + twips(60));
    } else {
        Label1->setMinimumHeight(0);
        Label1->setMaximumHeight(QWIDGETSIZE_MAX);
        layout::placed(Label1, at("Label1"));
        Label1->adjustSize();
        setClientHeight(m_keptLook != nullptr ? RunningClientHeight : RestingClientHeight);
    }
    if (seen) {
        m_announcer->announce(text);
    }
}

void Vodrell::endRun() {
    m_keptLook = nullptr;
    keepEnabledLook(Check1, false);
    keepEnabledLook(Check2, false);
    hideProgress();
    setClientHeight(RestingClientHeight);
    Command1->setEnabled(true);
    Check2->setEnabled(true);
    Check1->setEnabled(true);
    A->setEnabled(true);
    E->setEnabled(true);
    setEnabled(true);
    Command1->setFocus();        // so Space or Return runs the same action again
    desktop::bringToFront(this); // not left to another program after a box or a long wait
    // Where the pointer is, told again now that the window follows it (see showProgress()).
    const QPoint global = QCursor::pos();
    const QPoint pointer = mapFromGlobal(global);
    if (windowHandle() != nullptr && rect().contains(pointer)) {
        QEnterEvent entered(pointer, pointer, global);
        QCoreApplication::sendEvent(windowHandle(), &entered);
    }
    desktop::bringBackIfHidden(this); // after the Enter above, which is not the user's
}

// A progress control paints its new value when it is set: QProgressBar::setValue() repaints
// the bar alone at once (a small area, well under a millisecond), so every step reaches the
// screen on every kind of line, the last one before the bar hides, though no events run while
// frames go out.
//
// Qt gives a widget that appears under the pointer an Enter event, and to find out whether it
// is under it asks the display where the pointer is: on X11 a round trip, which on a busy X
// server waits behind the other clients for milliseconds before the first frame can go. The
// window is locked and follows no pointer until the run ends, so it is first told that the
// pointer has left it, as Qt tells a window that a modal dialog blocks; endRun() tells it
// where the pointer is.
void Vodrell::showProgress() {
    if (windowHandle() != nullptr) {
        QEvent left(QEvent::Leave);
        QCoreApplication::sendEvent(windowHandle(), &left);
    }
    ProgressBar1->show();
}

// A screen reader's question about the step before is answered before the next is painted.
void Vodrell::hideProgress() {
    readerqueries::answer();
    ProgressBar1->hide();
}

void Vodrell::setProgress(int percent) {
    readerqueries::answer();
    ProgressBar1->setValue(percent);
}

void Vodrell::A_Click() {
    setEnabled(false);
    m_about->show();
    desktop::bringToFront(m_about.get());
}

void Vodrell::E_Click() {
    QCoreApplication::exit(0);
}

void Vodrell::http_Click() {
    openInShell(this, http->text());
}

void Vodrell::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_colouring) {
        applyColours(); // the desktop's theme changed
    }
}

void Vodrell::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    updatePortTips();
}

void Vodrell::keyPressEvent(QKeyEvent* event) {
    // Return and Enter press PROCESS wherever the focus is, as Return does in a dialog; the
    // link and the menu bar take them first for themselves.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (isEnabled() && Command1->isEnabled() && !event->isAutoRepeat()) {
            Command1->click();
        }
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Vodrell::closeEvent(QCloseEvent* event) {
    // Closing the window ends the program whatever it is doing; a wait for the phone ends as
    // the application quits.
    MSComm->cancelWait();
    m_about->hide();
    event->accept();
    QCoreApplication::exit(0);
}

void Vodrell::updatePortTips() {
    for (PortTip* tip : m_portTips) {
        tip->update();
    }
}

void Vodrell::applyColours() {
    m_colouring = true;
    http->setPalette(colours::link(palette()));
    keepEnabledLook(Label1, true); // the prompt is read while the window is locked
    keepEnabledLook(Line1, true);  // the rule is the window's edge, not a control
    if (m_keptLook != nullptr) {
        keepEnabledLook(m_keptLook, true);
    }
    m_colouring = false;
}
