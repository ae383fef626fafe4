#include "mainwindow.h"

#include "aboutwindow.h"
#include "artwork.h"
#include "assoc.h"
#include "desktop.h"
#include "failuretexts.h"
#include "fonts.h"
#include "linklabel.h"
#include "picture.h"
#include "porterror.h"
#include "twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

namespace {

const QString Title = QStringLiteral("Nokia Lumivane V2.0Brae    (Vodrell)");
const QString Prompt = QStringLiteral(" Power \" ON \" the phone");
const QString WebAddress = QStringLiteral("lumivane.example.org");

// Draws `widget` as if enabled even while its window is locked.
void keepEnabledLook(QWidget* widget, bool keep) {
    QPalette p = widget->palette();
    const QPalette normal = widget->parentWidget()->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        p.setColor(QPalette::Disabled, r,
                   keep ? p.color(QPalette::Active, r) : normal.color(QPalette::Disabled, r));
    }
    widget->setPalette(p);
}

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
    return widget;
}

} // namespace

Vodrell::Vodrell(const PortDevices& devices, QWidget* parent)
    // A plain frameless window: a frameless Qt::Tool window is thrown to the screen's corner
    // by some window managers when it is resized. It stays out of the taskbar by the window
    // manager's own hint instead.
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Vodrell"));
    setWindowTitle(Title);
    setWindowIcon(artwork::appIcon());
    setFont(fonts::controlFont());

    A = menuBar()->addAction(QStringLiteral("About"), this, &Vodrell::A_Click);
    A->setObjectName(QStringLiteral("A"));
    E = menuBar()->addAction(QStringLiteral("Exit"), this, &Vodrell::E_Click);
    E->setObjectName(QStringLiteral("E"));

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    Line1 = place(new QFrame(client), "Line1", 0, 0, 5520, 15);
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Plain);

    Check1 = place(new QCheckBox(QStringLiteral("Enable Netmonitor"), client), "Check1", 120, 120,
                   1695, 255);
    Check2 = place(new QCheckBox(QStringLiteral("Disable NetMonitor"), client), "Check2", 120, 360,
                   1695, 375);
    Image2 = place(new Picture(artwork::Monitor, client), "Image2", 1800, 120, 1395, 645);
    Frame1 = place(new QGroupBox(client), "Frame1", 3360, 120, 1095, 650);
    Option1 =
        place(new QRadioButton(QStringLiteral("COM 1"), Frame1), "Option1", 120, 120, 855, 255);
    Option2 =
        place(new QRadioButton(QStringLiteral("COM 2"), Frame1), "Option2", 120, 360, 855, 255);
    Image1 = place(new Picture(artwork::Phone, client), "Image1", 120, 720, 900, 660);
    Command1 =
        place(new QPushButton(QStringLiteral("PROCESS"), client), "Command1", 1680, 840, 1095, 255);
    Image3 = place(new Picture(artwork::Cable, client), "Image3", 3480, 840, 900, 540);

    http = place(new LinkLabel(WebAddress, client), "http", 1560, 1200, 1425, 195);
    http->setFont(fonts::linkFont());
    http->setCursor(Qt::UpArrowCursor);
    // White text needs a dark ground to be read on a light desktop.
    QPalette white = http->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    white.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x5f));
    http->setPalette(white);
    http->setAutoFillBackground(true);
    http->adjustSize();

    Label1 = place(new QLabel(Prompt, client), "Label1", 1320, 1440, 1785, 195);
    Label1->adjustSize();
    keepEnabledLook(Label1, true); // the prompt is read while the window is locked
    ProgressBar1 = place(new QProgressBar(client), "ProgressBar1", 0, 1440, 4575, 255);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->raise(); // lies over the prompt while it is shown
    // The bar is painted between frames, so its paint must be cheap: the classic flat bar of
    // the Windows style costs a quarter of Fusion's rounded gradients (0.15 against 0.65 ms on
    // Xvfb), and as it fills its whole area the prompt beneath is not painted with it.
    QStyle* plain = QStyleFactory::create(QStringLiteral("Windows"));
    plain->setParent(ProgressBar1);
    ProgressBar1->setStyle(plain);
    ProgressBar1->setAttribute(Qt::WA_OpaquePaintEvent);

    MSComm = new PhonePort(devices, this);
    MSComm->setObjectName(QStringLiteral("MSComm"));

    connect(Check1, &QCheckBox::toggled, this, &Vodrell::Check1_Click);
    connect(Check2, &QCheckBox::toggled, this, &Vodrell::Check2_Click);
    connect(Command1, &QPushButton::clicked, this, &Vodrell::Command1_Click);
    connect(http, &LinkLabel::clicked, this, &Vodrell::http_Click);
    // The tips name the device behind each port at the moment they are shown.
    Option1->installEventFilter(this);
    Option2->installEventFilter(this);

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
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    move(screen.center() - rect().center());
    desktop::keepOutOfTaskbar(this);
    desktop::keepInView(this);
    show();

    m_about = std::make_unique<Form2>(this);
}

void Vodrell::setClientHeight(int height) {
    setFixedSize(ClientWidth, menuBar()->sizeHint().height() + height);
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
    try {
        runChosenScript();
        return;
    } catch (const PortError& failure) {
        showFailure(failure.failure());
    } catch (const std::exception& failure) {
        showFailure(FailureTexts::programFault(QString::fromLocal8Bit(failure.what())));
    }
    if (MSComm->isOpen()) {
        MSComm->close();
    }
    endRun();
}

void Vodrell::runChosenScript() {
    if (Option1->isChecked()) {
        MSComm->setPort(1);
    }
    if (Option2->isChecked()) {
        MSComm->setPort(2);
    }
    const YieldHook yield = MSComm->sleepingYield();
    if (Check1->isChecked()) {
        beginRun(Check2);
        if (runScript(EnableScript, *MSComm, *this, yield) == RunResult::Cancelled) {
            return;
        }
    }
    if (Check2->isChecked()) {
        beginRun(Check1);
        if (runScript(DisableScript, *MSComm, *this, yield) == RunResult::Cancelled) {
            return;
        }
    }
    endRun();
}

void Vodrell::beginRun(QCheckBox* other) {
    // The chosen action keeps its normal look; the one not chosen is greyed with PROCESS.
    keepEnabledLook(other == Check2 ? Check1 : Check2, true);
    setClientHeight(RunningClientHeight);
    Label1->setVisible(true);
    setEnabled(false);
    Command1->setEnabled(false);
    other->setEnabled(false);
}

void Vodrell::endRun() {
    keepEnabledLook(Check1, false);
    keepEnabledLook(Check2, false);
    hideProgress();
    setClientHeight(RestingClientHeight);
    Command1->setEnabled(true);
    Check2->setEnabled(true);
    Check1->setEnabled(true);
    setEnabled(true);
    Command1->setFocus(); // so Space runs the same action again
}

void Vodrell::showFailure(const PortFailure& failure) {
    showFailure(FailureTexts::message(failure));
}

void Vodrell::showFailure(const QString& text) {
    // Not a child of this window: the window is locked, and a locked parent would lock the
    // message box with it.
    QMessageBox box(QMessageBox::Critical, Title, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("portFailure"));
    box.setWindowIcon(windowIcon());
    box.winId();
    box.windowHandle()->setTransientParent(windowHandle());
    desktop::keepInView(&box);
    box.exec();
}

// A progress control paints its new value when it is set: QProgressBar::setValue() repaints
// the bar alone at once (a small area, well under a millisecond), so every step reaches the
// screen on every kind of line, the last one before the bar hides, though no events run while
// frames go out.
void Vodrell::showProgress() {
    ProgressBar1->show();
}

void Vodrell::hideProgress() {
    ProgressBar1->hide();
}

void Vodrell::setProgress(int percent) {
    ProgressBar1->setValue(percent);
}

void Vodrell::A_Click() {
    setEnabled(false);
    m_about->show();
}

void Vodrell::E_Click() {
    QCoreApplication::exit(0);
}

void Vodrell::http_Click() {
    openInShell(this, http->text());
}

void Vodrell::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A click on the locked window must not bury About under it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_about &&
        m_about->isVisible()) {
        m_about->raise();
        m_about->activateWindow();
    }
}

void Vodrell::closeEvent(QCloseEvent* event) {
    // Closing the window ends the program whatever it is doing; a wait for the phone ends as
    // the application quits.
    MSComm->cancelWait();
    m_about->hide();
    event->accept();
    QCoreApplication::exit(0);
}

// The window has no frame; it is dragged by its background instead. The move starts only once
// the pointer has really moved with the button held: a window manager asked to move on a mere
// click (a tap) grabs the pointer after the button is already up, and the window then sticks
// to the pointer until the next click.
void Vodrell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressedAt = event->globalPosition().toPoint();
    }
    QMainWindow::mousePressEvent(event);
}

void Vodrell::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressedAt && (event->buttons() & Qt::LeftButton) && windowHandle() != nullptr &&
        (event->globalPosition().toPoint() - *m_pressedAt).manhattanLength() >=
            QApplication::startDragDistance()) {
        m_pressedAt.reset();
        windowHandle()->startSystemMove();
    }
    QMainWindow::mouseMoveEvent(event);
}

void Vodrell::mouseReleaseEvent(QMouseEvent* event) {
    m_pressedAt.reset();
    QMainWindow::mouseReleaseEvent(event);
}

bool Vodrell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && (watched == Option1 || watched == Option2)) {
        updatePortTip(watched == Option1 ? 1 : 2);
    }
    return QMainWindow::eventFilter(watched, event);
}

void Vodrell::updatePortTip(PortNumber number) {
    const PortChoice choice = MSComm->choiceFor(number);
    QString tip = choice.device;
    if (!choice.description.isEmpty()) {
        tip += QStringLiteral(" (%1)").arg(choice.description);
    } else if (choice.fallback) {
        tip += QStringLiteral(" (no serial port found; tried all the same)");
    }
    (number == 1 ? Option1 : Option2)->setToolTip(tip);
}
