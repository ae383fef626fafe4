// SPDX-License-Identifier: MIT
#include "aboutwindow.h"
#include "appsetup.h"
#include "artwork.h"
#include "fonts.h"
#include "linklabel.h"
#include "mainwindow.h"
#include "picture.h"
#include "testpty.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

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
    return s.clientHeight == Vodrell::RestingClientHeight && s.windowEnabled && s.processEnabled &&
           s.enableBoxEnabled && s.disableBoxEnabled && !s.barVisible &&
           w.height() == w.menuBar()->height() + Vodrell::RestingClientHeight;
}

// Calls `answer` with the message box once one is up, then closes it.
void answerMessageBox(const std::function<void(QMessageBox*)>& answer) {
    QTimer::singleShot(20, [answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answerMessageBox(answer);
            return;
        }
        answer(box);
        box->accept();
    });
}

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
    void portFailureIsShownAndTheWindowComesBack_data();
    void portFailureIsShownAndTheWindowComesBack();
    void aboutLocksTheMainWindowUntilDismissed();
    void programFaultIsShownAndTheWindowComesBack();
    void portTipsNameTheDeviceNow();
    void linkOpensTheCaptionShownAtClickTime();
    void everyCaptionFitsItsControl();
    void aboutTextsStayReadable();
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
    QCOMPARE(w.width(), 304);
    QCOMPARE(w.centralWidget()->height(), 95);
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
    QTest::mouseClick(w.Command1, Qt::LeftButton);

    QCOMPARE(waiting.clientHeight, Vodrell::RunningClientHeight);
    QVERIFY(!waiting.windowEnabled);
    QVERIFY(!waiting.processEnabled);
    QCOMPARE(waiting.enableBoxEnabled, enable); // the chosen box keeps its look
    QCOMPARE(waiting.disableBoxEnabled, !enable);
    QVERIFY(waiting.promptInView);
    QVERIFY(!waiting.barVisible);

    QVERIFY(!sending.empty());
    for (const Snapshot& s : sending) {
        QCOMPARE(s.clientHeight, Vodrell::RunningClientHeight);
        QVERIFY(!s.windowEnabled);
        QVERIFY(s.barVisible);
        QVERIFY(s.barOverPrompt);
    }
    QCOMPARE(w.ProgressBar1->value(), 100);
    QCOMPARE(pty.take().size(), bytes);
    QVERIFY(atRest(w));
    QVERIFY(chosen->isChecked());          // pressing PROCESS again repeats the action
    QCOMPARE(w.focusWidget(), w.Command1); // and Space does it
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
    answerMessageBox([&](QMessageBox* box) {
        text = box->text();
        boxUsable = box->isEnabled() && box->isVisible();
        windowLocked = !w.isEnabled();
    });
    QTest::mouseClick(w.Command1, Qt::LeftButton);

    QVERIFY2(text.contains(device), qPrintable(text));
    QVERIFY2(text.contains(said), qPrintable(text));
    QCOMPARE(barWasShown, hangUpAt != 0);
    QVERIFY(boxUsable);
    QVERIFY(windowLocked);
    QVERIFY(atRest(w)); // the bar hidden among the rest
    QVERIFY(!w.MSComm->isOpen());
    QCOMPARE(w.focusWidget(), w.Command1);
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
    answerMessageBox([&](QMessageBox* box) { text = box->text(); });
    QTest::mouseClick(w.Command1, Qt::LeftButton);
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
        return button->toolTip();
    };
    QVERIFY2(tipOf(w.Option1).startsWith(QLatin1String("/dev/ttyS0 (no serial port found")),
             qPrintable(w.Option1->toolTip()));
    present = {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")}};
    QCOMPARE(tipOf(w.Option1), QStringLiteral("/dev/ttyUSB0 (FT232R USB UART)"));
    QVERIFY(tipOf(w.Option2).startsWith(QLatin1String("/dev/ttyS1")));
    QCOMPARE(w.Option1->text(), QStringLiteral("COM 1")); // the captions stay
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
    for (QWidget* window : {static_cast<QWidget*>(&w), static_cast<QWidget*>(about)}) {
        for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            const QFontMetrics m(b->font());
            const QRect room = fonts::captionRoom(b);
            QVERIFY2(m.horizontalAdvance(b->text()) <= room.width() && m.height() <= room.height(),
                     qPrintable(QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                                    .arg(b->objectName(), b->text())
                                    .arg(m.horizontalAdvance(b->text()))
                                    .arg(m.height())
                                    .arg(room.width())
                                    .arg(room.height())));
        }
        for (const QLabel* l : window->findChildren<QLabel*>()) {
            const QFontMetrics m(l->font());
            QRect parentRect = l->parentWidget()->rect();
            if (l == w.Label1) {
                parentRect.setHeight(Vodrell::RunningClientHeight); // the status row
            }
            QVERIFY2(m.horizontalAdvance(l->text()) <= l->width() && m.height() <= l->height() &&
                         parentRect.contains(l->geometry()),
                     qPrintable(l->objectName()));
        }
        for (const QGroupBox* g : window->findChildren<QGroupBox*>()) {
            QVERIFY(QFontMetrics(g->font()).horizontalAdvance(g->title()) < g->width() - 16);
        }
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

void TestMainWindow::aboutTextsStayReadable() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    Form2* about = w.about();
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const QColor background = about->palette().color(QPalette::Window);
    QCOMPARE(about->Label3->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(about->Label4->palette().color(QPalette::WindowText), QColor(Qt::blue));
    for (const QWidget* text :
         std::initializer_list<const QWidget*>{about->Frame1, about->Label2, about->Label3,
                                               about->Label4, about->Label5, about->Label6}) {
        const QColor fg = text->palette().color(QPalette::WindowText);
        QVERIFY2(contrast(fg, background) >= 3.0, qPrintable(text->objectName()));
    }
    QCOMPARE(about->Label2->text(), QStringLiteral("Lumivane activator v2.0Brae"));
    QCOMPARE(about->Label5->text(), QStringLiteral("F R E E W A R E"));
    QVERIFY(about->Label6->text().startsWith(QStringLiteral("Report bug's  Email: ")));
    QVERIFY(about->Label6->text().endsWith(QStringLiteral("@example.org")));
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication();
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
