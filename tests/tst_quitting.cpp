// SPDX-License-Identifier: MIT
// Each case ends the application's event loops for good, so CTest runs each in its own process.
#include "aboutwindow.h"
#include "appsetup.h"
#include "mainwindow.h"
#include "testpty.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestQuitting : public QObject {
    Q_OBJECT
private slots:
    void exitEndsTheProgram();
    void closingTheWindowEndsTheProgram();
    void closingTheWindowDuringTheWaitEndsTheProgram();
    void quittingDuringTheWaitEndsTheWait();
};

void TestQuitting::exitEndsTheProgram() {
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    QEventLoop loop;
    QTimer::singleShot(0, &w, [&] { w.E->trigger(); });
    QTimer::singleShot(5000, &loop, [&] { loop.exit(99); });
    QCOMPARE(loop.exec(), 0);
}

void TestQuitting::closingTheWindowEndsTheProgram() {
    // About was opened and closed once: its hidden window must not keep the program alive.
    Vodrell w({QStringLiteral("/nonexistent/1"), QStringLiteral("/nonexistent/2")});
    w.A->trigger();
    w.about()->close();
    QEventLoop loop;
    QTimer::singleShot(0, &w, [&] { w.close(); });
    QTimer::singleShot(5000, &loop, [&] { loop.exit(99); });
    QCOMPARE(loop.exec(), 0);
}

void TestQuitting::closingTheWindowDuringTheWaitEndsTheProgram() {
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    bool waited = false;
    QEventLoop loop;
    QTimer::singleShot(0, &w, [&] { w.Command1->click(); });
    QTimer::singleShot(50, &w, [&] {
        waited = w.MSComm->isWaiting();
        w.close(); // the phone never comes
    });
    QTimer::singleShot(5000, &loop, [&] { loop.exit(99); });
    QCOMPARE(loop.exec(), 0);
    QVERIFY(waited);
    QVERIFY(!w.MSComm->isOpen());
    QVERIFY(!w.isVisible());
    QCOMPARE(pty.take(), QByteArray()); // nothing was sent
}

void TestQuitting::quittingDuringTheWaitEndsTheWait() {
    // Not through the window: any quit of the application (a signal handler's, say).
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    bool waited = false;
    bool returned = false;
    QTimer::singleShot(0, &w, [&] {
        w.Command1->click();
        returned = true; // the PROCESS handler came back, its wait over
    });
    QTimer::singleShot(50, &w, [&] {
        waited = w.MSComm->isWaiting();
        QCoreApplication::quit();
    });
    QTimer::singleShot(5000, &w, [] { QCoreApplication::exit(99); });
    // quit() acts only on a running application, so run it as the program does.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(waited);
    QVERIFY(returned);
    QVERIFY(!w.MSComm->isWaiting());
    QVERIFY(!w.MSComm->isOpen());
    QCOMPARE(pty.take(), QByteArray());
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication();
    TestQuitting test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitting.moc"
