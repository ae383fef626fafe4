// SPDX-License-Identifier: MIT
// Every step of the progress bar reaches the screen when it is set, the last one too, on a line
// that reports nothing queued (a pseudo-terminal): the bar paints its value itself, not only
// while a frame is still leaving the port.
#include "mainwindow.h"
#include "testpty.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Writes down the value the bar shows at each of its paints, and when it is hidden.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QProgressBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
    QStringList log;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_bar && event->type() == QEvent::Paint) {
            const QString value = QString::number(m_bar->value());
            if (log.isEmpty() || log.last() != value) {
                log << value;
            }
        } else if (watched == m_bar && event->type() == QEvent::Hide) {
            log << QStringLiteral("hidden");
        }
        return false;
    }

private:
    QProgressBar* m_bar;
};

} // namespace

class TestProgressPaint : public QObject {
    Q_OBJECT
private slots:
    void everyStepIsPainted_data();
    void everyStepIsPainted();
};

void TestProgressPaint::everyStepIsPainted_data() {
    QTest::addColumn<bool>("disable");
    QTest::addColumn<QStringList>("painted");
    QTest::newRow("enable") << false << QStringList{"20", "40", "70", "100", "hidden"};
    QTest::newRow("disable") << true << QStringList{"20", "40", "60", "80", "100", "hidden"};
}

void TestProgressPaint::everyStepIsPainted() {
    QFETCH(bool, disable);
    QFETCH(QStringList, painted);
    Pty pty;
    Vodrell w({pty.slavePath(), pty.slavePath()});
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (disable) {
        w.Check2->setChecked(true);
    }
    PaintRecorder recorder(w.ProgressBar1);
    QTimer phone; // the phone is switched on a moment after PROCESS
    phone.setSingleShot(true);
    connect(&phone, &QTimer::timeout, &w, [&] { pty.send("\x01"); });
    phone.start(30);
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QVERIFY(!pty.take().isEmpty());
    QCOMPARE(recorder.log, painted);
}

QTEST_MAIN(TestProgressPaint)
#include "tst_progresspaint.moc"
