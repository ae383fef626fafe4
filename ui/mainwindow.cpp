#include "mainwindow.h"

#include "aboutwindow.h"
#include "artwork.h"
#include "assoc.h"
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
    : QMainWindow(parent, Qt::Tool | Qt::FramelessWindowHint) {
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

    MSComm = new PhonePort(devices, this);
    MSComm->setObjectName(QStringLiteral("MSComm"));

    connect(Check1, &QCheckBox::toggled, this, &Vodrell::Check1_Click);
    connect(Check2, &QCheckBox::toggled, this, &Vodrell::Check2_Click);
    connect(Command1, &QPushButton::clicked, this, &Vodrell::Command1_Click);
    connect(http, &LinkLabel::clicked, this, &Vodrell::http_Click);

    Form_Load();
}

Vodrell::~Vodrell() = default;

void Vodrell::Form_Load() {
    ProgressBar1->hide();
    Option1->setChecked(true);
    Check1->setChecked(true);

    setClientHeight(RestingClientHeight);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    move(screen.center() - rect().center());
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
    if (Option1->isChecked()) {
        MSComm->setPort(1);
    }
    if (Option2->isChecked()) {
        MSComm->setPort(2);
    }
    const YieldHook yield = [] { PhonePort::waitForNextEvent(); };
    try {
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
    } catch (const PortError& failure) {
        showPortFailure(failure.message());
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
}

void Vodrell::showPortFailure(const QString& text) {
    // Not a child of this window: the window is locked, and a locked parent would lock the
    // message box with it.
    QMessageBox box(QMessageBox::Critical, Title, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("portFailure"));
    box.setWindowIcon(windowIcon());
    box.winId();
    box.windowHandle()->setTransientParent(windowHandle());
    box.exec();
}

void Vodrell::showProgress() {
    ProgressBar1->show();
    ProgressBar1->repaint();
}

void Vodrell::hideProgress() {
    ProgressBar1->hide();
}

void Vodrell::setProgress(int percent) {
    ProgressBar1->setValue(percent);
    // No events run while frames go out; paint now so the bar keeps up with the line.
    ProgressBar1->repaint();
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
    // Closing the window ends the program whatever it is doing, the wait for the phone included.
    MSComm->cancelWait();
    m_about->hide();
    event->accept();
    QCoreApplication::exit(0);
}

void Vodrell::mousePressEvent(QMouseEvent* event) {
    // The window has no frame; let it be dragged by its background instead.
    if (event->button() == Qt::LeftButton && windowHandle() != nullptr) {
        windowHandle()->startSystemMove();
    }
    QMainWindow::mousePressEvent(event);
}
