// SPDX-License-Identifier: MIT
#include "aboutwindow.h"
#include "appsetup.h"
#include "artwork.h"
#include "contrast.h"
#include "layout.h"
#include "linklabel.h"
#include "mainwindow.h"
#include "otherreader.h"
#include "picture.h"
#include "portlock.h"
#include "testpty.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The window's client area in pixels, from the layout's twips.
constexpr int ClientWidth = twips(layout::ClientWidth);
constexpr int RestingHeight = twips(layout::RestingClientHeight);
constexpr int RunningHeight = twips(layout::RunningClientHeight);

// What the window looks like at one moment of a run.
struct Snapshot {
    int clientHeight = 0;
    bool windowEnabled = false;
    bool processEnabled = false;
    bool enableBoxEnabled = false;
    bool disableBoxEnabled = false;
    bool barVisible = false;
    bool promptInView = false;
    bool barOverPrompt = false;
};

Snapshot snap(const Vodrell& w) {
    Snapshot s;
    s.clientHeight = w.centralWidget()->height();
    s.windowEnabled = w.isEnabled();
    // Enabled as far as the control itself goes; the whole window may still be locked.
    s.processEnabled = w.Command1->isEnabledTo(&w);
    s.enableBoxEnabled = w.Check1->isEnabledTo(&w);
    s.disableBoxEnabled = w.Check2->isEnabledTo(&w);
    s.barVisible = w.ProgressBar1->isVisibleTo(&w);
    s.promptInView =
        w.Label1->isVisibleTo(&w) && w.centralWidget()->rect().contains(w.Label1->geometry());
    s.barOverPrompt = w.ProgressBar1->geometry().contains(w.Label1->geometry());
    return s;
}

bool atRest(const Vodrell& w) {
    const Snapshot s = snap(w);
    return s.clientHeight == RestingHeight && s.windowEnabled && s.processEnabled &&
           s.enableBoxEnabled && s.disableBoxEnabled && !s.barVisible &&
           w.height() == w.menuBar()->height() + RestingHeight;
}

QMessageBox* shownMessageBox() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Answers the one message box a test expects: calls `answer` with it once it is up, then
// closes it (unless `answer` has dealt with it). Looks for it until the deadline, then fails
// the test, saying so. Lives as long as the test's own locals, so it never calls into a test
// that has ended.
class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(std::function<void(QMessageBox*)> answer, int deadlineMs = 10000)
        : m_answer(std::move(answer)) {
        m_deadline.start();
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this, deadlineMs] {
            if (QMessageBox* box = shownMessageBox()) {
                m_poll.stop();
                m_seen = true;
                m_answer(box);
                if (box->isVisible()) {
                    box->accept();
                }
            } else if (m_deadline.hasExpired(deadlineMs)) {
                m_poll.stop();
                QTest::qFail(
                    qPrintable(
                        QStringLiteral("no message box came up within %1 ms").arg(deadlineMs)),
                    __FILE__, __LINE__);
            }
        });
        m_poll.start();
    }
    bool seen() const { return m_seen; }

private:
    std::function<void(QMessageBox*)> m_answer;
    QTimer m_poll;
    QElapsedTimer m_deadline;
    bool m_seen = false;
};

// Text contrast as the accessibility guidelines measure it.
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours a text control is painted in: its text role on the ground that shows behind it
// (its own when it fills its background, else that of the nearest ancestor that does).
std::pair<QColor, QColor> textColours(const QWidget* w) {
    if (qobject_cast<const QPushButton*>(w) != nullptr) {
        return {w->palette().color(QPalette::Active, QPalette::ButtonText),
                w->palette().color(QPalette::Active, QPalette::Button)};
    }
    const QWidget* ground = w;
    while (!ground->isWindow() && !ground->autoFillBackground()) {
        ground = ground->parentWidget();
    }
    return {w->palette().color(QPalette::Active, w->foregroundRole()),
            ground->palette().color(QPalette::Active, ground->backgroundRole())};
}

// Runs test functions of this program in a process of its own, with `env`; they must pass and
// say `marker` (so a child that skipped or ran something else does not count).
void runInChild(const QStringList& functions, const QProcessEnvironment& env,
                const QByteArray& marker) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), functions);
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    QVERIFY2(output.contains(marker), output.constData());
}

// Colours close to KDE's Breeze Dark.
QPalette darkPalette() {
    QPalette p(QColor(0x31, 0x36, 0x3b));
    const QColor text(0xef, 0xf0, 0xf1);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    p.setColor(QPalette::Window, QColor(0x2a, 0x2e, 0x32));
    p.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    p.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    p.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    return p;
}

// A document that loads nothing a text names (an image stays an empty object).
class NoResources : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Text as a Qt widget that takes it in whichever form it looks like shows it (a tip, a label
// left at Qt::AutoText): rich text when it looks like markup, else as it is.
QString asShownByAutoText(const QString& text) {
    NoResources document;
    if (Qt::mightBeRichText(text)) {
        document.setHtml(text);
    } else {
        document.setPlainText(text);
    }
    return document.toPlainText();
}

// Ends the test process should its resident memory run away (a box that took a name for an
// image of /dev/zero reads it until the memory is gone): from a thread of its own, as the
// window's thread is then stuck in the read.
class MemoryWatch {
public:
    explicit MemoryWatch(long limitKiB) : m_thread([this, limitKiB] { watch(limitKiB); }) {}
    ~MemoryWatch() {
        m_done = true;
        m_thread.join();
    }
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

private:
    void watch(long limitKiB) {
        const long pageKiB = ::sysconf(_SC_PAGESIZE) / 1024;
        while (!m_done) {
            long size = 0;
            long resident = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) {
                    resident = 0;
                }
                std::fclose(statm);
            }
            if (resident * pageKiB > limitKiB) {
                std::fprintf(stderr, "FAIL: resident memory ran past %ld KiB\n", limitKiB);
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// A process under a name of anyone's choosing: `sleep` started through a link of that name,
// with `argv0` as its first argument (the name /proc tells in full).
class NamedProcess {
public:
    NamedProcess(const QString& folder, const QByteArray& linkName, const QByteArray& argv0) {
        const QByteArray link = QFile::encodeName(folder) + '/' + linkName;
        if (::symlink("/bin/sleep", link.constData()) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the test, however it ends
            char seconds[] = "600";
            char* const argv[] = {const_cast<char*>(argv0.constData()), seconds, nullptr};
            ::execv(link.constData(), argv);
            ::_exit(127);
        }
    }
    ~NamedProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startsAtRestWithComOneAndEnableChosen();
    void boxesExcludeEachOther();
    void processWithNoActionTouchesNothing();
    void comTwoIsTheDeviceOfTheWholeRun();
    void runLocksTheWindowAndShowsTheStatusRow_data();
    void runLocksTheWindowAndShowsTheStatusRow();
    void anotherReaderIsNamedBeneathThePrompt();
    void anUnseenReaderIsToldBeneathThePrompt();
    void ruleKeepsItsLookDuringTheRun();
    void portFailureIsShownAndTheWindowComesBack_data();
    void portFailureIsShownAndTheWindowComesBack();
    void aboutLocksTheMainWindowUntilDismissed();
    void programFaultIsShownAndTheWindowComesBack();
    void portTipsNameTheDeviceNow();
    void deviceStringsShowAsTextInTipsAndDescriptions_data();
    void deviceStringsShowAsTextInTipsAndDescriptions();
    void holderIsNamedInTheBoxAsWritten_data();
    void holderIsNamedInTheBoxAsWritten();
    void messagesAndCaptionsAreNeverMarkup();
    void linkOpensTheCaptionShownAtClickTime();
    void everyCaptionFitsItsControl();
    void rulesAndCaptionsShowAtThisScale();
    void atEveryScale_data();
    void atEveryScale();
    void aboutTextsStayReadable();
    void textsReadableUnderEveryPalette_data();
    void textsReadableUnderEveryPalette();
    void textsReadableUnderThisPalette();
    void keyboardReachesEveryControl();
    void menuBarFromTheKeyboard();
    void keyboardEntryStandsOut_data();
    void keyboardEntryStandsOut();
    void focusComesBackToTheMainWindow();
    void screenReadersNameEveryControl();
    void screenReadersHearTheRun();
    void aboutOpensAtOnePlace();
    void windowManagerCloseDuringTheFailureBoxEndsTheProgram();
};

void TestMainWindow::startsAtRestWithComOneAndEnableChosen() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QCOMPARE(w.objectName(), QStringLiteral("Vodrell"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Nokia Lumivane V2.0Brae    (Vodrell)"));
    QVERIFY(w.isVisible());
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    // The artwork is there: every picture loads, and the icon is more than a blank square.
    for (const QString& resource :
         {artwork::Icon, artwork::Phone, artwork::Monitor, artwork::Cable}) {
        QVERIFY2(QSvgRenderer(resource).isValid(), qPrintable(resource));
    }
    const QImage icon = w.windowIcon().pixmap(32).toImage();
    bool drawn = false;
    for (int y = 0; y < icon.height() && !drawn; ++y) {
        for (int x = 0; x < icon.width() && !drawn; ++x) {
            drawn = qAlpha(icon.pixel(x, y)) > 0;
        }
    }
    QVERIFY(drawn);
    QVERIFY(w.Option1->isChecked());
    QVERIFY(!w.Option2->isChecked());
    QVERIFY(w.Check1->isChecked());
    QVERIFY(!w.Check2->isChecked());
    QVERIFY(atRest(w));
    QCOMPARE(w.width(), ClientWidth);
    QCOMPARE(w.centralWidget()->height(), RestingHeight);
    QVERIFY(w.Label1->y() >= w.centralWidget()->height()); // status row out of view
    QCOMPARE(w.Label1->text(), QStringLiteral(" Power \" ON \" the phone"));
    QCOMPARE(w.Label1->text().size(), 23);
    QCOMPARE(w.A->text(), QStringLiteral("About"));
    QCOMPARE(w.E->text(), QStringLiteral("Exit"));
    QCOMPARE(w.MSComm->objectName(), QStringLiteral("MSComm"));
    QVERIFY(!w.MSComm->isOpen());
    QVERIFY(w.about() != nullptr);
    QVERIFY(!w.about()->isVisible());
    for (const char* name : {"Line1", "Check1", "Check2", "Image1", "Image2", "Image3", "Frame1",
                             "Option1", "Option2", "Command1", "http", "Label1", "ProgressBar1"}) {
        QVERIFY2(w.findChild<QWidget*>(QLatin1String(name)) != nullptr, name);
    }
}

void TestMainWindow::boxesExcludeEachOther() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QTest::mouseClick(w.Check2, Qt::LeftButton);
    QVERIFY(w.Check2->isChecked());
    QVERIFY(!w.Check1->isChecked());
    QTest::mouseClick(w.Check1, Qt::LeftButton);
    QVERIFY(w.Check1->isChecked());
    QVERIFY(!w.Check2->isChecked());
    QTest::mouseClick(w.Check1, Qt::LeftButton); // unchecking by hand leaves both clear
    QVERIFY(!w.Check1->isChecked());
    QVERIFY(!w.Check2->isChecked());
}

void TestMainWindow::processWithNoActionTouchesNothing() {
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    w.Check1->setChecked(false);
    QTest::mouseClick(w.Option2, Qt::LeftButton);
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QCOMPARE(w.MSComm->port(), 2);
    QVERIFY(atRest(w));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!w.MSComm->isOpen());
    QCOMPARE(pty.take(), QByteArray());
}

void TestMainWindow::comTwoIsTheDeviceOfTheWholeRun() {
    Pty com2;
    QTemporaryDir dir;
    Vodrell w({dir.filePath(QStringLiteral("no-com1")), com2.slavePath()});
    QTest::mouseClick(w.Option2, Qt::LeftButton);
    QTimer::singleShot(30, [&] { com2.send("\x01"); });
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QCOMPARE(w.MSComm->port(), 2);
    QCOMPARE(com2.take().size(), 48); // the whole enable script went to COM 2
    QVERIFY(atRest(w));
}

void TestMainWindow::runLocksTheWindowAndShowsTheStatusRow_data() {
    QTest::addColumn<bool>("enable");
    QTest::addColumn<int>("bytes");
    QTest::newRow("enable") << true << 48;
    QTest::newRow("disable") << false << 60;
}

void TestMainWindow::runLocksTheWindowAndShowsTheStatusRow() {
    QFETCH(bool, enable);
    QFETCH(int, bytes);
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    QCheckBox* chosen = enable ? w.Check1 : w.Check2;
    chosen->setChecked(true);

    Snapshot waiting;
    std::vector<Snapshot> sending;
    QTimer::singleShot(30, [&] {
        waiting = snap(w);
        pty.send("\xFF");
    });
    connect(w.ProgressBar1, &QProgressBar::valueChanged, &w, [&] { sending.push_back(snap(w)); });
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCursor::setPos(w.Command1->mapToGlobal(w.Command1->rect().center()));
    QTRY_VERIFY(w.Command1->underMouse());
    QTest::mouseClick(w.Command1, Qt::LeftButton);

    QCOMPARE(waiting.clientHeight, RunningHeight);
    QVERIFY(!waiting.windowEnabled);
    QVERIFY(!waiting.processEnabled);
    QCOMPARE(waiting.enableBoxEnabled, enable); // the chosen box keeps its look
    QCOMPARE(waiting.disableBoxEnabled, !enable);
    QVERIFY(waiting.promptInView);
    QVERIFY(!waiting.barVisible);

    QVERIFY(!sending.empty());
    for (const Snapshot& s : sending) {
        QCOMPARE(s.clientHeight, RunningHeight);
        QVERIFY(!s.windowEnabled);
        QVERIFY(s.barVisible);
        QVERIFY(s.barOverPrompt);
    }
    QCOMPARE(w.ProgressBar1->value(), 100);
    QCOMPARE(pty.take().size(), bytes);
    QVERIFY(atRest(w));
    QVERIFY(chosen->isChecked());          // pressing PROCESS again repeats the action
    QCOMPARE(w.focusWidget(), w.Command1); // and Space does it
    QVERIFY(w.Command1->underMouse());     // the pointer never left it
}

void TestMainWindow::anotherReaderIsNamedBeneathThePrompt() {
    Pty pty;
    OtherReader reader(pty.slavePath());
    QVERIFY(reader.holdsTheLine());
    const qint64 pid = reader.pid();
    Vodrell w({pty.slavePath(), pty.slavePath()});
    QString said;
    bool inView = false;
    Snapshot after;
    connect(w.MSComm, &PhonePort::otherReaderChanged, &w, [&](const OtherReaders& r) {
        if (r.seen.pid != 0) {
            said = w.Label1->text();
            inView = w.centralWidget()->rect().contains(w.Label1->geometry());
            reader.kill();
        } else if (w.MSComm->isWaiting()) {
            after = snap(w);
            pty.send("\x55");
        }
    });
    QTimer::singleShot(20000, [&] { pty.send("\x55"); }); // should nothing be seen
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    reader.waitGone();
    QCOMPARE(said, QStringLiteral(" Power \" ON \" the phone\nsleep (process %1) has the port open "
                                  "too and may take the phone's answer. Close it; if it is "
                                  "ModemManager: sudo systemctl stop ModemManager")
                       .arg(pid));
    QVERIFY(inView);
    QCOMPARE(after.clientHeight, RunningHeight); // back to the prompt alone, the wait going on
    QCOMPARE(w.Label1->text(), QStringLiteral(" Power \" ON \" the phone"));
    QCOMPARE(pty.take().size(), 48);
    QVERIFY(atRest(w));
}

void TestMainWindow::anUnseenReaderIsToldBeneathThePrompt() {
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    QString said;
    bool inView = false;
    connect(w.MSComm, &PhonePort::otherReaderChanged, &w, [&](const OtherReaders& r) {
        if (r.unseen != OtherReaders::Unseen::None) {
            said = w.Label1->text();
            inView = w.centralWidget()->rect().contains(w.Label1->geometry());
            pty.send("\x55");
        }
    });
    // During the wait, a probe opens the port and is gone before the program looks for it.
    QTimer probe;
    probe.callOnTimeout(&w, [&] {
        if (w.MSComm->isWaiting()) {
            probe.stop();
            pty.allowSecondOpen();
            QProcess prober;
            prober.setStandardInputFile(pty.slavePath());
            prober.start(QStringLiteral("true"), {});
            QVERIFY(prober.waitForFinished());
        }
    });
    probe.start(10);
    QTimer::singleShot(20000, [&] { pty.send("\x55"); }); // should nothing be told
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    // What follows names ModemManager where it runs on this machine.
    QVERIFY2(said.startsWith(QStringLiteral(
                 " Power \" ON \" the phone\nAnother program opened the port during the wait and "
                 "may have taken the phone's answer; this account cannot see which. ")),
             qPrintable(said));
    QVERIFY(inView);
    QCOMPARE(w.Label1->text(), QStringLiteral(" Power \" ON \" the phone")); // the run over
    QCOMPARE(pty.take().size(), 48);
    QVERIFY(atRest(w));
}

void TestMainWindow::portFailureIsShownAndTheWindowComesBack_data() {
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<int>("hangUpAt"); // 0: during the wait, else at that progress point
    QTest::addColumn<QString>("said");
    QTest::newRow("no such device") << false << 0 << "No such file or directory";
    QTest::newRow("line hung up in the wait") << true << 0 << "was hung up";
    QTest::newRow("line hung up with the bar shown") << true << 40 << "was hung up";
}

void TestMainWindow::portFailureIsShownAndTheWindowComesBack() {
    QFETCH(bool, hangUp);
    QFETCH(int, hangUpAt);
    QFETCH(QString, said);
    Pty pty;
    QTemporaryDir dir;
    const QString device = hangUp ? pty.slavePath() : dir.filePath(QStringLiteral("ttyGone"));
    Vodrell w({device, device});
    bool barWasShown = false;
    if (hangUp && hangUpAt == 0) {
        QTimer::singleShot(30, [&] { pty.hangUp(); });
    } else if (hangUp) {
        QTimer::singleShot(30, [&] { pty.send("\x01"); });
        connect(w.ProgressBar1, &QProgressBar::valueChanged, &w, [&](int value) {
            if (value == hangUpAt) {
                barWasShown = w.ProgressBar1->isVisible();
                pty.hangUp();
            }
        });
    }
    QString text;
    bool boxUsable = false;
    bool windowLocked = false;
    const MessageBoxAnswer answer([&](QMessageBox* box) {
        text = box->text();
        boxUsable = box->isEnabled() && box->isVisible();
        windowLocked = !w.isEnabled();
    });
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QVERIFY(answer.seen());

    QVERIFY2(text.contains(device), qPrintable(text));
    QVERIFY2(text.contains(said), qPrintable(text));
    QCOMPARE(barWasShown, hangUpAt != 0);
    QVERIFY(boxUsable);
    QVERIFY(windowLocked);
    QVERIFY(atRest(w)); // the bar hidden among the rest
    QVERIFY(!w.MSComm->isOpen());
    QCOMPARE(w.focusWidget(), w.Command1);
    QTRY_COMPARE(QApplication::activeWindow(), &w); // the keyboard is back in the window
}

void TestMainWindow::aboutLocksTheMainWindowUntilDismissed() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    Form2* about = w.about();
    QCOMPARE(about->objectName(), QStringLiteral("Form2"));
    QCOMPARE(about->windowTitle(), QStringLiteral("About"));
    QVERIFY(!(about->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(about->windowFlags() & Qt::WindowMinMaxButtonsHint));

    w.A->trigger();
    QVERIFY(!w.isEnabled());
    QVERIFY(about->isVisible());
    QVERIFY(about->isEnabled()); // a locked main window does not lock About with it
    QTest::mouseClick(about->Command1, Qt::LeftButton);
    QVERIFY(w.isEnabled());
    QVERIFY(!about->isVisible());

    w.A->trigger();
    QCOMPARE(w.about(), about); // the same window again
    QVERIFY(about->isVisible());
    about->close(); // as the window manager does
    QVERIFY(w.isEnabled());
    QVERIFY(!about->isVisible());

    w.A->trigger();
    QCOMPARE(about->focusWidget(), about->Command1);
    QTest::keyClick(about, Qt::Key_Escape);
    QVERIFY(w.isEnabled());
    QVERIFY(!about->isVisible());
}

void TestMainWindow::programFaultIsShownAndTheWindowComesBack() {
    // A mistake of the program's own (here: the port left open, so PROCESS may not pick it)
    // must not leave through Qt's event dispatch with the window locked.
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    w.MSComm->open();
    QString text;
    const MessageBoxAnswer answer([&](QMessageBox* box) { text = box->text(); });
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QVERIFY(answer.seen());
    QVERIFY2(text.startsWith(QLatin1String("Something went wrong inside the program")),
             qPrintable(text));
    QVERIFY(atRest(w));
    QVERIFY(!w.MSComm->isOpen());
    QCOMPARE(pty.take(), QByteArray());
}

void TestMainWindow::portTipsNameTheDeviceNow() {
    QList<ListedPort> present;
    Vodrell w({{}, {}, [&] { return present; }});
    const auto tipOf = [&](QWidget* button) {
        QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(button, &hover);
        return asShownByAutoText(button->toolTip());
    };
    QVERIFY2(tipOf(w.Option1).startsWith(QLatin1String("/dev/ttyS0 (no serial port found")),
             qPrintable(w.Option1->toolTip()));
    present = {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")}};
    QCOMPARE(tipOf(w.Option1), QStringLiteral("/dev/ttyUSB0 (FT232R USB UART)"));
    QVERIFY(tipOf(w.Option2).startsWith(QLatin1String("/dev/ttyS1")));
    QCOMPARE(w.Option1->text(), QStringLiteral("COM 1")); // the captions stay
}

void TestMainWindow::deviceStringsShowAsTextInTipsAndDescriptions_data() {
    // What a USB device calls itself is the device's to choose.
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup") << "<b>FT232R</b> &amp; co"
                            << "<b>FT232R</b> &amp; co";
    QTest::newRow("an image of /dev/zero") << "<img src=file:%2Fdev%2Fzero>"
                                           << "<img src=file:%2Fdev%2Fzero>";
    QTest::newRow("a heading") << "<h1>FORGED"
                               << "<h1>FORGED";
    QTest::newRow("escape sequences") << "\x1b[2J\x1b]0;owned\x07"
                                      << "\u241B[2J\u241B]0;owned\u2407";
    QTest::newRow("a line of its own") << "UART\nCOM 2: ttyS1"
                                       << "UART\u240ACOM 2: ttyS1";
    QTest::newRow("C1 and DEL") << "\u009b31m\u007f"
                                << "[U+009B]31m\u2421";
    QTest::newRow("writing turned right to left") << "\u202ETRAU"
                                                  << "[U+202E]TRAU";
    QTest::newRow("broken UTF-16") << QString(QChar(0xDC00)) + "UART"
                                   << "\uFFFDUART";
    QTest::newRow("4 KiB") << QString(4096, QLatin1Char('A'))
                           << QString(255, QLatin1Char('A')) + QChar(0x2026);
}

void TestMainWindow::deviceStringsShowAsTextInTipsAndDescriptions() {
    QFETCH(QString, description);
    QFETCH(QString, shown);
    QList<ListedPort> present{{QStringLiteral("/dev/ttyUSB0"), description}};
    Vodrell w({{}, {}, [&] { return present; }});
    const MemoryWatch watch(1024L * 1024); // the tip is shown for real
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), w.Option1->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w.Option1, &hover);
    const QString expected = QStringLiteral("/dev/ttyUSB0 (%1)").arg(shown);
    QCOMPARE(asShownByAutoText(w.Option1->toolTip()), expected);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.Option1);
    QVERIFY(a != nullptr);
    QCOMPARE(a->text(QAccessible::Description), expected); // read out, never rendered
}

void TestMainWindow::holderIsNamedInTheBoxAsWritten_data() {
    // Any local user starts a program under a name of their choosing and puts its process
    // number in the port's lock file.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("argv0"); // empty: the name
    QTest::addColumn<QString>("shown");
    QTest::newRow("an image of /dev/zero") << QByteArray("<img src=file:%2Fdev%2Fzero>")
                                           << QByteArray() << "<img src=file:%2Fdev%2Fzero>";
    QTest::newRow("a heading") << QByteArray("<h1>FORGED") << QByteArray() << "<h1>FORGED";
    QTest::newRow("escape sequences")
        << QByteArray("\x1b[2J\x1b]0;owned\x07") << QByteArray() << "\u241B[2J\u241B]0;owned\u2407";
    QTest::newRow("a line of its own")
        << QByteArray("x\n\nDevice: ttyS1") << QByteArray() << "x\u240A\u240ADevice: ttyS1";
    QTest::newRow("no UTF-8") << QByteArray("\xff\xfe-holder") << QByteArray()
                              << "\uFFFD\uFFFD-holder";
    QTest::newRow("4 KiB") << QByteArray(200, 'A') << QByteArray(4096, 'A')
                           << QString(127, QLatin1Char('A')) + QChar(0x2026);
}

void TestMainWindow::holderIsNamedInTheBoxAsWritten() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, argv0);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QTemporaryDir locks;
    const NamedProcess holder(dir.path(), name, argv0.isEmpty() ? name : argv0);
    QVERIFY(holder.pid() > 0);
    // Once its exec is through: the kernel gives the new name before the new command line.
    const auto started = [&] {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(holder.pid()));
        return cmdline.open(QIODevice::ReadOnly) &&
               cmdline.readAll().startsWith((argv0.isEmpty() ? name : argv0) + '\0');
    };
    QTRY_VERIFY(started());
    Pty pty;
    QFile lock(QDir(locks.path()).filePath(lockNamesFor(pty.slavePath()).first()));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(holder.pid()).rightJustified(10, ' ') + '\n');
    lock.close();

    Vodrell w({pty.slavePath(), pty.slavePath()});
    w.MSComm->setLockFolders({locks.path()});
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QElapsedTimer clock;
    qint64 boxAfterMs = -1;
    const MemoryWatch watch(1024L * 1024);
    const MessageBoxAnswer answer([&](QMessageBox* box) {
        boxAfterMs = clock.elapsed();
        text = box->text();
        format = box->textFormat();
    });
    clock.start();
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QVERIFY(answer.seen());
    qInfo() << "the box came up after" << boxAfterMs << "ms";
    QCOMPARE(format, Qt::PlainText);
    const QString holding =
        QStringLiteral("is in use by %1 (process %2).\n").arg(shown, QString::number(holder.pid()));
    QVERIFY2(text.contains(holding), qPrintable(text));
    QCOMPARE(pty.take(), QByteArray()); // nothing was sent
    QVERIFY(atRest(w));
}

void TestMainWindow::messagesAndCaptionsAreNeverMarkup() {
    // The box, the prompt, the link and the About texts show their words as they are, under
    // any translation.
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QList<QLabel*> labels = w.findChildren<QLabel*>();
    labels += w.about()->findChildren<QLabel*>();
    QVERIFY(labels.size() >= 7);
    for (const QLabel* label : labels) {
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    }
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

void TestMainWindow::linkOpensTheCaptionShownAtClickTime() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QCOMPARE(w.http->cursor().shape(), Qt::UpArrowCursor);
    QCOMPARE(w.http->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(w.http->font().styleHint(), QFont::Serif);
    QCOMPARE(w.http->font().families().first(), QStringLiteral("MS Serif"));
    QCOMPARE(w.http->font().pointSizeF(), 8.25);

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QTest::mouseClick(w.http, Qt::LeftButton);
    w.http->setText(QStringLiteral("other.example.org/page"));
    QTest::mouseClick(w.http, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    QCOMPARE(catcher.urls.size(), 2);
    QCOMPARE(catcher.urls[0], QUrl(QStringLiteral("http://lumivane.example.org")));
    QCOMPARE(catcher.urls[1], QUrl(QStringLiteral("http://other.example.org/page")));

    // Nobody to open it: nothing is shown and the window carries on.
    w.http->setText(QStringLiteral("gopher-nowhere:"));
    QTest::mouseClick(w.http, Qt::LeftButton);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(atRest(w));
}

void TestMainWindow::everyCaptionFitsItsControl() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    const QString family = QFontInfo(w.Check1->font()).family();
    qInfo() << "captions in" << family << w.Check1->font().pixelSize() << "px";
    if (qEnvironmentVariableIsSet("LUMIVANE_TEST_FALLBACK_FONT")) {
        // This run hides Liberation Sans: the captions must fit in whatever stands in for it.
        QVERIFY2(!family.startsWith(QLatin1String("Liberation")), qPrintable(family));
    }
    Form2* about = w.about();
    about->show();

    // Every control where the layout puts it (no size for the labels, which size themselves to
    // their text), and every caption inside that room less what the style draws beside it (the
    // box of a check box, the frame of a button).
    for (const Placement& c : layout::Controls) {
        QWidget* window = c.window == "Form2" ? static_cast<QWidget*>(about) : &w;
        QVERIFY2(window->objectName() == QLatin1String(c.window.data(), c.window.size()),
                 c.window.data());
        const QString name = QLatin1String(c.name.data(), c.name.size());
        auto* widget = window->findChild<QWidget*>(name);
        QVERIFY2(widget != nullptr, qPrintable(name));
        const QString what = QStringLiteral("%1.%2").arg(window->objectName(), name);
        if (c.in.empty()) { // straight on the window, in no box
            QVERIFY2(!qobject_cast<const QGroupBox*>(widget->parentWidget()), qPrintable(what));
        } else {
            QCOMPARE(widget->parentWidget()->objectName(), QLatin1String(c.in.data(), c.in.size()));
        }
        QCOMPARE(widget->pos(), QPoint(twips(c.left), twips(c.top)));
        if (!c.sizedToText) {
            QVERIFY2(widget->size() == QSize(twips(c.width), twips(c.height)), qPrintable(what));
        }
        const QStyle* style = widget->style();
        const QFontMetrics m(widget->font());
        int beside = 0;
        QString text;
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            beside = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                     style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
            text = box->text();
        } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            beside = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
                     style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio);
            text = radio->text();
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            beside = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            text = button->text();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
        }
        if (!text.isEmpty()) {
            // A label may grow to its text, but it must stay inside what holds it.
            const int room = !c.sizedToText ? twips(c.width) - beside : widget->width();
            QVERIFY2(m.horizontalAdvance(text) <= room && m.height() <= widget->height(),
                     qPrintable(QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                                    .arg(what, text)
                                    .arg(m.horizontalAdvance(text))
                                    .arg(m.height())
                                    .arg(room)
                                    .arg(widget->height())));
            QRect holder = widget->parentWidget()->rect();
            if (widget == w.Label1) {
                holder.setHeight(RunningHeight); // the status row
            }
            QVERIFY2(holder.contains(widget->geometry()), qPrintable(what));
        }
    }
    for (const QGroupBox* g : about->findChildren<QGroupBox*>()) {
        QVERIFY(QFontMetrics(g->font()).horizontalAdvance(g->title()) < g->width() - 16);
    }
    // The link sits inside the client area, clear of the pictures and PROCESS.
    QVERIFY(w.centralWidget()->rect().contains(w.http->geometry()));
    for (const QWidget* other : {static_cast<QWidget*>(w.Image1), static_cast<QWidget*>(w.Image3),
                                 static_cast<QWidget*>(w.Command1)}) {
        QVERIFY2(!w.http->geometry().intersects(other->geometry()),
                 qPrintable(other->objectName()));
    }
    about->hide();
}

void TestMainWindow::rulesAndCaptionsShowAtThisScale() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    qInfo() << "scale" << w.devicePixelRatioF();
    // The rule along the top edge: some row of device pixels across it is drawn in its colour.
    // The whole window is grabbed, so the rule sits where it does on screen, below the menu bar
    // (at a fractional device row when the scale is fractional).
    const QImage shot = w.grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    const int from = qFloor(w.centralWidget()->y() * dpr) - 1;
    const QImage top = shot.copy(0, from, shot.width(), qCeil(dpr) + 2);
    const QColor ground = w.centralWidget()->palette().color(QPalette::Window);
    qInfo() << "rule rows" << from << "and on, of" << shot.height();
    int bestRow = 0;
    for (int y = 0; y < top.height(); ++y) {
        int drawn = 0;
        for (int x = 0; x < top.width(); ++x) {
            drawn += contrastRatio(top.pixelColor(x, y), ground) >= 3.0 ? 1 : 0;
        }
        bestRow = std::max(bestRow, drawn);
    }
    QVERIFY2(
        bestRow >= top.width() * 9 / 10,
        qPrintable(
            QStringLiteral("the rule shows in %1 of %2 pixels").arg(bestRow).arg(top.width())));
    // Every caption leaves ink inside its control.
    const auto inked = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        const QColor corner = image.pixelColor(image.width() - 1, image.height() - 1);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (contrastRatio(image.pixelColor(x, y), corner) >= 3.0) {
                    return true;
                }
            }
        }
        return false;
    };
    for (QWidget* widget : std::initializer_list<QWidget*>{w.Check1, w.Check2, w.Option1, w.Option2,
                                                           w.Command1, w.http, w.Label1}) {
        QVERIFY2(inked(widget), qPrintable(widget->objectName()));
    }
}

void TestMainWindow::atEveryScale_data() {
    QTest::addColumn<QString>("scale");
    for (const char* scale : {"1", "1.25", "1.5", "2"}) {
        QTest::newRow(scale) << QString::fromLatin1(scale);
    }
}

void TestMainWindow::atEveryScale() {
    // The scale is read once, when the application starts: each one gets a process of its own.
    QFETCH(QString, scale);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    runInChild({QStringLiteral("rulesAndCaptionsShowAtThisScale"),
                QStringLiteral("everyCaptionFitsItsControl")},
               env, "scale " + scale.toLatin1());
}

void TestMainWindow::aboutTextsStayReadable() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    Form2* about = w.about();
    // On the light face of the usual palette the phone names are pure blue.
    QCOMPARE(about->Label3->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(about->Label4->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(about->Label2->text(), QStringLiteral("Lumivane activator v2.0Brae"));
    QCOMPARE(about->Label5->text(), QStringLiteral("F R E E W A R E"));
    QVERIFY(about->Label6->text().startsWith(QStringLiteral("Report bug's  Email: ")));
    QVERIFY(about->Label6->text().endsWith(QStringLiteral("@example.org")));
}

void TestMainWindow::textsReadableUnderEveryPalette_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("dark from the start") << "dark";
    QTest::newRow("switched to dark while it runs") << "switch";
}

void TestMainWindow::textsReadableUnderEveryPalette() {
    // A theme, once set, stays for the life of the application: each case gets a process.
    QFETCH(QString, theme);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMIVANE_TEST_THEME"), theme);
    runInChild({QStringLiteral("textsReadableUnderThisPalette")}, env,
               "palette " + theme.toLatin1());
}

void TestMainWindow::textsReadableUnderThisPalette() {
    const QString theme = qEnvironmentVariable("LUMIVANE_TEST_THEME");
    if (theme.isEmpty()) {
        QSKIP("changes the application's palette for good: run by textsReadableUnderEveryPalette "
              "in a process of its own");
    }
    qInfo().noquote() << "palette" << theme;
    const QPalette dark = darkPalette();
    if (theme == QLatin1String("dark")) {
        QApplication::setPalette(dark);
    }
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    Form2* about = w.about();
    if (theme == QLatin1String("switch")) {
        // With the window up and About hidden; Qt hands the new palette on through the event
        // loop.
        QApplication::setPalette(dark);
        QTRY_COMPARE(w.Check1->palette().color(QPalette::Window), dark.color(QPalette::Window));
    }
    w.A->trigger();
    const QColor face = dark.color(QPalette::Button);

    // Every text of both windows, in the colours it is painted in now, not the ones it
    // started with.
    QList<QWidget*> texts{w.menuBar(), w.http, w.Label1};
    for (QWidget* window : {static_cast<QWidget*>(&w), static_cast<QWidget*>(about)}) {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            if (b->isVisibleTo(window)) {
                texts << b;
            }
        }
        for (QLabel* l : window->findChildren<QLabel*>()) {
            texts << l;
        }
    }
    texts << about->Frame1;
    for (const QWidget* text : texts) {
        const auto [fg, bg] = textColours(text);
        const double ratio = contrastRatio(fg, bg);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3, %4:1")
                                              .arg(text->objectName(), fg.name(), bg.name())
                                              .arg(ratio, 0, 'f', 2)));
    }
    // About's ground is the desktop's face, and the phone names stay blue.
    QCOMPARE(about->palette().color(QPalette::Window), face);
    for (const QLabel* blue : {about->Label3, about->Label4}) {
        const QColor c = blue->palette().color(QPalette::WindowText);
        QVERIFY2(c.blue() > c.red() && c.blue() > c.green() &&
                     (std::abs(c.hslHue() - 240) <= 10 || c.hslSaturation() == 0),
                 qPrintable(c.name()));
        QVERIFY(c.hslSaturation() > 0);
    }
    // The prompt, read while the window is locked, is drawn in the new colours then too.
    w.setEnabled(false);
    const QColor prompt = w.Label1->palette().color(QPalette::Disabled, QPalette::WindowText);
    QCOMPARE(prompt, dark.color(QPalette::Active, QPalette::WindowText));
    w.setEnabled(true);
    about->Command1->click();
}

void TestMainWindow::keyboardReachesEveryControl() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QTRY_COMPARE(QApplication::activeWindow(), &w); // the keyboard is in the window at start
    QCOMPARE(w.focusWidget(), w.Command1);

    // Tab goes round every control, left to right and top to bottom, the link included; in
    // the port group it stops at the chosen port, and the arrow keys choose the other.
    QList<QWidget*> order;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    const QList<QWidget*> expected{w.http,     w.Check1, w.Check2, w.Option1,
                                   w.Command1, w.http,   w.Check1};
    QCOMPARE(order, expected);
    w.Option1->setFocus();
    QTest::keyClick(w.Option1, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), w.Option2);
    QVERIFY(w.Option2->isChecked());
    QTest::keyClick(w.Option2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.Command1);

    // The link opens with Space and with Return.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    w.http->setFocus();
    QTest::keyClick(w.http, Qt::Key_Space);
    QTest::keyClick(w.http, Qt::Key_Return);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(catcher.urls.size(), 2);
    QVERIFY(atRest(w)); // Return on the link is the link's, not PROCESS's

    // Return and keypad Enter press PROCESS wherever the focus is (here: no action chosen, so
    // a press shows only in the port it sets).
    w.Check1->setChecked(false);
    const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> presses{
        {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& [key, modifiers] : presses) {
        for (QRadioButton* port : {w.Option2, w.Option1}) {
            port->setChecked(true);
            w.Check2->setFocus();
            QTest::keyClick(w.Check2, key, modifiers);
            QCOMPARE(w.MSComm->port(), port == w.Option1 ? 1 : 2);
            QVERIFY(!w.Check2->isChecked()); // Return is no toggle
        }
    }
    // Space keeps its usual meaning: it toggles the box with the focus.
    w.Check2->setFocus();
    QTest::keyClick(w.Check2, Qt::Key_Space);
    QVERIFY(w.Check2->isChecked());
}

void TestMainWindow::menuBarFromTheKeyboard() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QTRY_COMPARE(QApplication::activeWindow(), &w); // keys reach the window's shortcuts
    QMenuBar* bar = w.menuBar();
    const QImage plain = bar->grab().toImage();
    const auto entryLooks = [&](QAction* action) {
        return bar->grab(bar->actionGeometry(action)).toImage();
    };
    const QImage aboutPlain = entryLooks(w.A);
    const QImage exitPlain = entryLooks(w.E);
    // Highlighted: drawn on the palette's highlight colour, as the menus of the desktop are.
    const auto highlighted = [&](QAction* action) {
        const QImage entry = entryLooks(action);
        const QColor mark = bar->palette().color(QPalette::Highlight);
        int marked = 0;
        for (int y = 0; y < entry.height(); ++y) {
            for (int x = 0; x < entry.width(); ++x) {
                marked += contrastRatio(entry.pixelColor(x, y), mark) < 1.2 ? 1 : 0;
            }
        }
        return marked * 3 >= entry.width() * entry.height(); // a third of it at least
    };
    QVERIFY(!highlighted(w.A));

    QTest::keyClick(&w, Qt::Key_F10);
    QCOMPARE(bar->activeAction(), w.A);
    QVERIFY2(highlighted(w.A), "the entry with the focus is not drawn highlighted");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(bar->activeAction(), w.E);
    QVERIFY(highlighted(w.E));
    QVERIFY(entryLooks(w.E) != exitPlain);
    QCOMPARE(entryLooks(w.A), aboutPlain);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(bar->activeAction(), nullptr);
    QCOMPARE(bar->grab().toImage(), plain);

    // Return chooses the entry. (Alt alone does what F10 does; Qt sees it only through the
    // platform's shortcut handling, which the end-to-end tests drive.)
    QTest::keyClick(&w, Qt::Key_F10);
    QCOMPARE(bar->activeAction(), w.A);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(w.about()->isVisible());
    QVERIFY(!w.isEnabled());
    QTest::keyClick(w.about(), Qt::Key_Escape);
    QVERIFY(w.isEnabled());
}

// The colour most of `image` has.
QColor commonest(const QImage& image) {
    QHash<QRgb, int> seen;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++seen[image.pixel(x, y)];
        }
    }
    QRgb most = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > seen.value(most)) {
            most = it.key();
        }
    }
    return QColor::fromRgb(most);
}

void TestMainWindow::keyboardEntryStandsOut_data() {
    QTest::addColumn<QString>("style");
    for (const QString& key : QStyleFactory::keys()) {
        QTest::newRow(qPrintable(key)) << key;
    }
}

// Under any style the program may be given (a style's own menu bar marks the current entry
// with no more than a faint frame), the entry the keyboard is on stands out from the bar.
void TestMainWindow::keyboardEntryStandsOut() {
    QFETCH(QString, style);
    QApplication::setStyle(QStyleFactory::create(style));
    const auto restore = qScopeGuard([] { setUpApplication(); });
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QTRY_COMPARE(QApplication::activeWindow(), &w);
    QMenuBar* bar = w.menuBar();
    const QColor ground = commonest(bar->grab().toImage());
    QTest::keyClick(&w, Qt::Key_F10);
    QCOMPARE(bar->activeAction(), w.A);
    const QColor mark = commonest(bar->grab(bar->actionGeometry(w.A)).toImage());
    const double ratio = contrast::ratio(mark, ground);
    QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                          .arg(mark.name(), ground.name())
                                          .arg(ratio, 0, 'f', 2)));
}

void TestMainWindow::focusComesBackToTheMainWindow() {
    // After About and after a run; after the failure box see the failure test.
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    QTRY_COMPARE(QApplication::activeWindow(), &w);
    w.A->trigger();
    QTRY_COMPARE(QApplication::activeWindow(), w.about());
    QCOMPARE(QApplication::focusWidget(), w.about()->Command1);
    QTest::keyClick(w.about()->Command1, Qt::Key_Space);
    QTRY_COMPARE(QApplication::activeWindow(), &w);

    QTimer::singleShot(30, &w, [&] { pty.send("\x01"); });
    QTest::keyClick(w.Command1, Qt::Key_Return);
    QCOMPARE(pty.take().size(), 48);
    QTRY_COMPARE(QApplication::activeWindow(), &w);
    QCOMPARE(QApplication::focusWidget(), w.Command1);
}

void TestMainWindow::screenReadersNameEveryControl() {
    QList<ListedPort> present{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")}};
    Vodrell w({{}, {}, [&] { return present; }});
    Form2* about = w.about();
    const auto check = [](QObject* object, QAccessible::Role role, const QString& name) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
        if (a == nullptr) {
            QFAIL(qPrintable(object->objectName() + QStringLiteral(": no interface")));
        }
        QVERIFY2(
            a->role() == role,
            qPrintable(QStringLiteral("%1: role %2").arg(object->objectName()).arg(a->role())));
        const QString said = a->text(QAccessible::Name);
        QVERIFY2(name.isEmpty() ? said.size() >= 4 : said == name,
                 qPrintable(QStringLiteral("%1: \"%2\"").arg(object->objectName(), said)));
    };
    check(w.Check1, QAccessible::CheckBox, QStringLiteral("Enable Netmonitor"));
    check(w.Check2, QAccessible::CheckBox, QStringLiteral("Disable NetMonitor"));
    check(w.Option1, QAccessible::RadioButton, QStringLiteral("COM 1"));
    check(w.Option2, QAccessible::RadioButton, QStringLiteral("COM 2"));
    check(w.Command1, QAccessible::Button, QStringLiteral("PROCESS"));
    check(w.ProgressBar1, QAccessible::ProgressBar, {});
    for (Picture* picture : {w.Image1, w.Image2, w.Image3, about->Image1}) {
        check(picture, QAccessible::Graphic, {});
    }
    check(w.http, QAccessible::Link, QStringLiteral("lumivane.example.org"));
    check(about, QAccessible::Dialog, QStringLiteral("About"));
    check(about->Command1, QAccessible::Button, QStringLiteral("Close"));

    // The menu bar's two entries.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(w.menuBar());
    QCOMPARE(bar->childCount(), 2);
    QCOMPARE(bar->child(0)->role(), QAccessible::MenuItem);
    QCOMPARE(bar->child(0)->text(QAccessible::Name), QStringLiteral("About"));
    QCOMPARE(bar->child(1)->role(), QAccessible::MenuItem);
    QCOMPARE(bar->child(1)->text(QAccessible::Name), QStringLiteral("Exit"));

    // The link: focusable, followed through its action.
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(w.http);
    QVERIFY(link->state().focusable);
    QAccessibleActionInterface* actions = link->actionInterface();
    if (actions == nullptr) {
        QFAIL("the link has no actions");
    }
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    actions->doAction(QAccessibleActionInterface::pressAction());
    w.setEnabled(false); // a locked window is not followed by a screen reader either
    actions->doAction(QAccessibleActionInterface::pressAction());
    w.setEnabled(true);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("http://lumivane.example.org"))});

    // The devices behind COM 1 and COM 2, from the start, with no pointer over them.
    const auto description = [](QWidget* button) {
        return QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description);
    };
    QCOMPARE(description(w.Option1), QStringLiteral("/dev/ttyUSB0 (FT232R USB UART)"));
    QVERIFY2(description(w.Option2).startsWith(QLatin1String("/dev/ttyS1")),
             qPrintable(description(w.Option2)));
    // ...and as they are at the latest run.
    present.clear();
    w.Check1->setChecked(false);
    w.Command1->click();
    QVERIFY2(description(w.Option1).startsWith(QLatin1String("/dev/ttyS0 (no serial port found")),
             qPrintable(description(w.Option1)));
}

namespace {
struct Heard {
    QAccessible::Event type;
    QObject* object;
    QVariant value;
};
QList<Heard>* heard = nullptr;
void listen(QAccessibleEvent* event) {
    if (heard != nullptr) {
        QVariant value;
        if (event->type() == QAccessible::ValueChanged) {
            value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
        } else if (event->type() == QAccessible::ObjectShow &&
                   event->accessibleInterface()->role() == QAccessible::Notification) {
            value = event->accessibleInterface()->text(QAccessible::Name); // what is said
        }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        if (event->type() == QAccessible::Announcement) {
            value = static_cast<QAccessibleAnnouncementEvent*>(event)->message();
        }
#endif
        heard->append({event->type(), event->object(), value});
    }
}
} // namespace

void TestMainWindow::ruleKeepsItsLookDuringTheRun() {
    // The rule is the window's edge: it is drawn alike whether the window is locked or not.
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    const QColor atRest = w.Line1->grab().toImage().pixelColor(2, 0);
    QColor waiting;
    QTimer::singleShot(30, &w, [&] {
        waiting = w.Line1->grab().toImage().pixelColor(2, 0);
        pty.send("\x01");
    });
    w.Command1->click();
    QCOMPARE(waiting.name(), atRest.name());
}

void TestMainWindow::screenReadersHearTheRun() {
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    QAccessible::setActive(true);
    if (!QAccessible::isActive()) {
        QSKIP("no accessibility bridge on this platform (offscreen has none); the end-to-end "
              "AT-SPI test listens on a desktop");
    }
    QList<Heard> events;
    heard = &events;
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(listen);
    bool promptSaidInTheWait = false;
    QTimer::singleShot(30, &w, [&] {
        for (const Heard& e : events) {
            promptSaidInTheWait |= e.value == w.Label1->text();
        }
        pty.send("\x01");
    });
    w.Command1->click();
    QAccessible::installUpdateHandler(before);
    QAccessible::setActive(false);
    heard = nullptr;

    QVERIFY(promptSaidInTheWait);
    QVERIFY(std::any_of(events.cbegin(), events.cend(), [](const Heard& e) {
        return e.value == QStringLiteral("NetMonitor switched on");
    }));
    QList<int> values;
    for (const Heard& e : events) {
        if (e.object == w.ProgressBar1 && e.type == QAccessible::ValueChanged) {
            values << e.value.toInt();
        }
    }
    QCOMPARE(values, (QList<int>{20, 40, 70, 100}));
}

void TestMainWindow::aboutOpensAtOnePlace() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    Form2* about = w.about();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QList<QRect> places;
    for (int i = 0; i < 3; ++i) {
        w.A->trigger();
        places << about->geometry(); // the client area, wherever the frame is
        about->Command1->click();
    }
    const auto centred = [&](const QRect& r) {
        return (r.center() - screen.center()).manhattanLength() <= 2;
    };
    QVERIFY(centred(places[0]));
    QCOMPARE(places[1], places[0]);
    QCOMPARE(places[2], places[0]);
    QVERIFY(centred(w.geometry()));
}

void TestMainWindow::windowManagerCloseDuringTheFailureBoxEndsTheProgram() {
    if (!qEnvironmentVariableIsSet("LUMIVANE_TEST_ENDS_PROGRAM")) {
        QSKIP("ends the application's event loops for good: CTest runs it in a process of its "
              "own");
    }
    Pty pty;
    QTemporaryDir locks;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    w.MSComm->setLockFolders({locks.path()});
    QTimer::singleShot(30, &w, [&] { pty.hangUp(); });
    bool boxUp = false;
    bool lockHeld = false;
    bool windowBlocked = true;
    const MessageBoxAnswer answer([&](QMessageBox* box) {
        boxUp = box->isVisible();
        // A modal box would make Qt drop the window manager's close of the main window (the
        // close below goes round that check, as a real one cannot).
        windowBlocked = QApplication::activeModalWidget() != nullptr;
        lockHeld = !QDir(locks.path()).isEmpty();
        // As the window manager does: through the platform window, as its close button does.
        w.windowHandle()->close();
    });
    QTimer::singleShot(0, &w, [&] { w.Command1->click(); });
    QTimer::singleShot(10000, &w, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(answer.seen());
    QVERIFY(boxUp);
    QVERIFY(!windowBlocked);
    QVERIFY(!w.isVisible());
    QVERIFY(shownMessageBox() == nullptr);
    QVERIFY(!w.MSComm->isOpen());
    qInfo() << "lock held while the box was up:" << lockHeld;
    QVERIFY2(QDir(locks.path()).isEmpty(), "the lock is still there");
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication();
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
