// SPDX-License-Identifier: MIT
#include "phoneport.h"
#include "porterror.h"
#include "scripts.h"
#include "testpty.h"

#include <QMetaEnum>
#include <QTest>
#include <QTimer>

namespace {

// Matches by content, and the first match wins. A frame outside the table logs as "unknown frame",
// which no expected list contains, so the order test fails on it.
QString frameName(const BusFrame& f) {
    for (const NamedFrame& known : KnownFrames) {
        if (*known.frame == f) {
            return QLatin1String(known.name);
        }
    }
    return QStringLiteral("unknown frame");
}

// A port and progress bar that only write down what is done to them, in one log.
class Recorder : public PhoneLine, public ProgressSink {
public:
    QStringList log;
    void setLineSettings(const LineSettings& s) override { log << "settings " + s.text; }
    void open() override { log << "open"; }
    void close() override { log << "close"; }
    void write(const BusFrame& f) override { log << "send " + frameName(f); }
    // Yields exactly once and then reports an answer, so the script never blocks here. The count
    // of one yield in runsEveryStepInOrder rests on this.
    WaitResult waitForPhone(const YieldHook& yield) override {
        yield();
        log << "wait";
        return WaitResult::PhoneAnswered;
    }
    void showProgress() override { log << "show"; }
    void hideProgress() override { log << "hide"; }
    void setProgress(int percent) override { log << QStringLiteral("progress %1").arg(percent); }
};

// Progress that samples the line settings each time the bar moves.
class SamplingSink : public ProgressSink {
public:
    // Keeps references, so the terminal and the port must outlive the sink. The tests declare them
    // first for that reason.
    SamplingSink(const Pty& pty, const PhonePort& port) : m_pty(pty), m_port(port) {}
    // One entry for each bar step taken with the port open, so its size also tells where the port
    // was closed. Enable sets 20 before its first open, which leaves three samples out of four
    // steps.
    std::vector<termios> whileOpen;
    std::vector<int> percents;
    bool shown = false;
    void showProgress() override { shown = true; }
    void hideProgress() override { shown = false; }
    void setProgress(int percent) override {
        percents.push_back(percent);
        if (m_port.isOpen()) {
            whileOpen.push_back(m_pty.lineSettings());
        }
    }

private:
    const Pty& m_pty;
    const PhonePort& m_port;
};

QByteArray concat(std::initializer_list<BusFrame> frames) {
    QByteArray out;
    for (const BusFrame& f : frames) {
        out += f.toByteArray();
    }
    return out;
}

// The frames follow the "send" entries of runsEveryStepInOrder_data with nothing between them:
// four frames for enable, six for disable.
const QByteArray EnableBytes = concat({OpeningFrame, OpeningFrame, MonitorOnFrame, MonitorOnFrame});
const QByteArray DisableBytes =
    concat({OpeningFrame, OpeningFrame, AckFrame4, MonitorOffFrame, MonitorOffFrame, AckFrame5});

// The timer fires after this function has returned, so hello is captured by value, while pty is a
// reference and must still exist then. The default is built by count because a "\x00" literal
// would convert to an empty array.
void powerOnSoon(Pty& pty, const QByteArray& hello = QByteArray(1, '\x00')) {
    QTimer::singleShot(20, [&pty, hello] { pty.send(hello); });
}

// What a pseudo-terminal keeps of "9600,o,8,1": its driver clears PARENB and forces CS8.
bool isBusSetting(const termios& t) {
    // With PARENB cleared, PARODD is what still shows odd parity. A clear CSTOPB means one stop
    // bit.
    return cfgetospeed(&t) == B9600 && (t.c_cflag & PARODD) && !(t.c_cflag & CSTOPB);
}

} // namespace

class TestScripts : public QObject {
    Q_OBJECT
private slots:
    void runsEveryStepInOrder_data();
    void runsEveryStepInOrder();
    void putsExactlyTheScriptsBytesOnTheLine_data();
    void putsExactlyTheScriptsBytesOnTheLine();
    void enableSendsAtTheBusSettings();
    void disableKeepsTheSettingsThePortHolds();
    void enableRunsWhateverStateTheLineWasLeftIn_data();
    void enableRunsWhateverStateTheLineWasLeftIn();
    void aFailureStopsTheScriptWithThePortClosed();
    void hangUpMidScriptIsReportedAsSuch_data();
    void hangUpMidScriptIsReportedAsSuch();
    void cancelledWaitSendsNothing();
};

void TestScripts::runsEveryStepInOrder_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("expected");
    // The settings are applied after the wait and before the first open, so every frame of this
    // script goes out with them. The step to 20 also comes while the port is still closed.
    // Script(...) gives the cell the same type as its column, which QTest requires.
    QTest::newRow("enable") << Script(EnableScript)
                            << QStringList{"wait",
                                           "show",
                                           "settings 9600,o,8,1",
                                           "progress 20",
                                           "open",
                                           "send OpeningFrame",
                                           "close",
                                           "open",
                                           "progress 40",
                                           "send OpeningFrame",
                                           "close",
                                           "open",
                                           "progress 70",
                                           "send MonitorOnFrame",
                                           "close",
                                           "open",
                                           "send MonitorOnFrame",
                                           "progress 100",
                                           "close",
                                           "hide"};
    // There is no "settings" entry: this script uses what the port already holds. Its end differs
    // from enable too: one more frame follows progress 100, and the bar is hidden before the port
    // closes.
    QTest::newRow("disable") << Script(DisableScript)
                             << QStringList{"wait",
                                            "show",
                                            "open",
                                            "progress 20",
                                            "send OpeningFrame",
                                            "close",
                                            "open",
                                            "progress 40",
                                            "send OpeningFrame",
                                            "close",
                                            "open",
                                            "progress 60",
                                            "send AckFrame4",
                                            "close",
                                            "open",
                                            "progress 80",
                                            "send MonitorOffFrame",
                                            "close",
                                            "open",
                                            "send MonitorOffFrame",
                                            "progress 100",
                                            "close",
                                            "open",
                                            "send AckFrame5",
                                            "hide",
                                            "close"};
}

void TestScripts::runsEveryStepInOrder() {
    QFETCH(Script, script);
    QFETCH(QStringList, expected);
    Recorder recorder;
    int yields = 0;
    // The recorder serves as both port and bar, which is how their calls end up interleaved in one
    // log.
    QCOMPARE(runScript(script, recorder, recorder, [&] { ++yields; }), RunResult::Completed);
    QCOMPARE(recorder.log, expected);
    QCOMPARE(yields, 1); // events run during the wait and nowhere else
}

void TestScripts::putsExactlyTheScriptsBytesOnTheLine_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("phoneSays");
    QTest::newRow("enable") << Script(EnableScript) << EnableBytes << QByteArray(1, '\x00');
    QTest::newRow("disable") << Script(DisableScript) << DisableBytes << QByteArray(1, '\xFF');
    // What the phone says after its first sign of life changes nothing.
    QTest::newRow("enable, chatty phone")
        << Script(EnableScript) << EnableBytes << QByteArray(3000, '\x1F');
}

void TestScripts::putsExactlyTheScriptsBytesOnTheLine() {
    QFETCH(Script, script);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, phoneSays);
    Pty pty;
    // Both port numbers lead to the same terminal, so the bytes arrive here whichever number is in
    // use.
    PhonePort port({pty.slavePath(), pty.slavePath()});
    SamplingSink sink(pty, port);
    powerOnSoon(pty, phoneSays);
    QCOMPARE(runScript(script, port, sink, port.sleepingYield()), RunResult::Completed);
    // The whole output is compared, so an extra or repeated byte fails as surely as a missing one.
    // Hex keeps a mismatch readable.
    QCOMPARE(pty.take().toHex(' '), expected.toHex(' '));
    QVERIFY(!port.isOpen());
    QVERIFY(!sink.shown);
    QCOMPARE(sink.percents.back(), 100);
}

void TestScripts::enableSendsAtTheBusSettings() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    SamplingSink sink(pty, port);
    powerOnSoon(pty);
    runScript(EnableScript, port, sink, port.sleepingYield());
    // The settings outlast the run. disableKeepsTheSettingsThePortHolds builds on this.
    QCOMPARE(port.lineSettings().text, QStringLiteral("9600,o,8,1"));
    QCOMPARE(sink.whileOpen.size(), std::size_t{3}); // at 40, 70 and 100
    for (const termios& t : sink.whileOpen) {
        QVERIFY(isBusSetting(t));
    }
}

void TestScripts::disableKeepsTheSettingsThePortHolds() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    {
        // First action of the program: the initial settings, no parity.
        SamplingSink first(pty, port);
        powerOnSoon(pty);
        runScript(DisableScript, port, first, port.sleepingYield());
        QCOMPARE(port.lineSettings(), InitialSettings);
        QCOMPARE(first.whileOpen.size(), std::size_t{5}); // at every point
        for (const termios& t : first.whileOpen) {
            QCOMPARE(cfgetospeed(&t), speed_t(B9600));
            // A clear PARODD is what tells these settings from the bus settings here, since the
            // speed and stop bits are the same.
            QVERIFY(!(t.c_cflag & PARODD));
            QVERIFY(!(t.c_cflag & CSTOPB));
        }
    }
    // This run serves to leave the port at "9600,o,8,1". Its samples are not looked at.
    SamplingSink ignored(pty, port);
    powerOnSoon(pty);
    runScript(EnableScript, port, ignored, port.sleepingYield());
    // Throws away the bytes of the enable run, so that the next take() holds those of disable
    // alone.
    pty.take();

    SamplingSink after(pty, port);
    powerOnSoon(pty);
    runScript(DisableScript, port, after, port.sleepingYield());
    QCOMPARE(pty.take().toHex(' '), DisableBytes.toHex(' '));
    QCOMPARE(after.whileOpen.size(), std::size_t{5});
    for (const termios& t : after.whileOpen) {
        QVERIFY(isBusSetting(t));
    }
}

// A line is left in whatever state the last program to use it put it in; a run sets up the line
// from scratch. Each row changes the raw state this fixture starts from.
void TestScripts::enableRunsWhateverStateTheLineWasLeftIn_data() {
    QTest::addColumn<tcflag_t>("iflagOn");
    QTest::addColumn<tcflag_t>("cflagOn");
    QTest::addColumn<tcflag_t>("lflagOn");
    QTest::addColumn<tcflag_t>("oflagOn");
    QTest::addColumn<int>("speed");
    // What a program killed at "9600,o,8,1" leaves behind (stty ignpar parodd clocal 9600).
    QTest::newRow("ignpar parodd clocal 9600")
        << tcflag_t(IGNPAR) << tcflag_t(PARODD | CLOCAL) << tcflag_t(0) << tcflag_t(0) << B9600;
    QTest::newRow("ignpar") << tcflag_t(IGNPAR) << tcflag_t(0) << tcflag_t(0) << tcflag_t(0)
                            << B38400;
    QTest::newRow("parodd") << tcflag_t(0) << tcflag_t(PARODD) << tcflag_t(0) << tcflag_t(0)
                            << B38400;
    QTest::newRow("a terminal: canonical, echo, output processing")
        << tcflag_t(ICRNL | IXON) << tcflag_t(HUPCL) << tcflag_t(ICANON | ECHO | ISIG | IEXTEN)
        << tcflag_t(OPOST | ONLCR) << B38400;
    QTest::newRow("parity marked and checked, stripped")
        << tcflag_t(PARMRK | INPCK | ISTRIP) << tcflag_t(PARODD) << tcflag_t(0) << tcflag_t(0)
        << B115200;
    QTest::newRow("hardware flow control, two stop bits, 7 bits")
        << tcflag_t(0) << tcflag_t(CRTSCTS | CSTOPB | CS7) << tcflag_t(0) << tcflag_t(0) << B1200;
    QTest::newRow("software flow control, no receiver")
        << tcflag_t(IXON | IXOFF | IXANY) << tcflag_t(0) << tcflag_t(0) << tcflag_t(0) << B4800;
    QTest::newRow("mark parity") << tcflag_t(0) << tcflag_t(CMSPAR | PARODD) << tcflag_t(0)
                                 << tcflag_t(0) << B9600;
}

void TestScripts::enableRunsWhateverStateTheLineWasLeftIn() {
    QFETCH(tcflag_t, iflagOn);
    QFETCH(tcflag_t, cflagOn);
    QFETCH(tcflag_t, lflagOn);
    QFETCH(tcflag_t, oflagOn);
    QFETCH(int, speed);
    Pty pty;
    termios t = pty.lineSettings();
    t.c_iflag |= iflagOn;
    t.c_cflag = (t.c_cflag & ~CSIZE) | cflagOn | ((cflagOn & CSIZE) != 0 ? 0 : CS8);
    t.c_lflag |= lflagOn;
    t.c_oflag |= oflagOn;
    cfsetspeed(&t, speed_t(speed));
    pty.setLineSettings(t);
    PhonePort port({pty.slavePath(), pty.slavePath()});
    SamplingSink sink(pty, port);
    powerOnSoon(pty);
    try {
        QCOMPARE(runScript(EnableScript, port, sink, port.sleepingYield()), RunResult::Completed);
    } catch (const PortError& e) {
        QFAIL(qPrintable(QStringLiteral("the run failed: %1, %2")
                             .arg(QLatin1String(QMetaEnum::fromType<PortFailure::Kind>().valueToKey(
                                      int(e.failure().kind))),
                                  e.failure().systemText)));
    }
    QCOMPARE(pty.take().toHex(' '), EnableBytes.toHex(' '));
    for (const termios& open : sink.whileOpen) {
        QVERIFY(isBusSetting(open));
    }
}

void TestScripts::aFailureStopsTheScriptWithThePortClosed() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    Recorder progress;
    // The line is hung up instead of the phone answering, so the failure falls inside the wait.
    QTimer::singleShot(20, [&] { pty.hangUp(); });
    QVERIFY_THROWS_EXCEPTION(PortError,
                             runScript(EnableScript, port, progress, port.sleepingYield()));
    QVERIFY(!port.isOpen());
    QVERIFY(progress.log.isEmpty()); // stopped at the wait
}

// The phone's end goes away when the bar reaches `percent`.
class HangingUpSink : public ProgressSink {
public:
    HangingUpSink(Pty& pty, int percent) : m_pty(pty), m_percent(percent) {}
    QList<int> seen;
    void showProgress() override {}
    void hideProgress() override {}
    // Notes the value before hanging up, so the last one seen is the step at which the line went.
    // The hang-up happens inside the call, and the script's next port operation already meets a
    // dead line.
    void setProgress(int percent) override {
        seen << percent;
        if (percent == m_percent) {
            m_pty.hangUp();
        }
    }

private:
    Pty& m_pty;
    int m_percent;
};

void TestScripts::hangUpMidScriptIsReportedAsSuch_data() {
    QTest::addColumn<int>("percent");
    QTest::newRow("before an open") << 20; // the next step opens the port
    // In the enable script 40 comes straight after an open and before a send, so here the write is
    // what fails.
    QTest::newRow("between open and write") << 40;
}

void TestScripts::hangUpMidScriptIsReportedAsSuch() {
    QFETCH(int, percent);
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    HangingUpSink progress(pty, percent);
    // The phone has to answer first, or the script would stay in its wait and never reach the
    // percentage.
    QTimer::singleShot(20, [&] { pty.send("\x01"); });
    try {
        runScript(EnableScript, port, progress, port.sleepingYield());
        QFAIL("the script went on after the line was hung up");
    } catch (const PortError& e) {
        // A pseudo-terminal's device node goes with its other end.
        QCOMPARE(e.failure().kind, PortFailure::Kind::DeviceGone);
        QCOMPARE(e.failure().realDevice, pty.slavePath());
    }
    QVERIFY(!port.isOpen());
    // Enable would go on to 40 after 20, or to 70 after 40. A later value here would mean that the
    // script ran past the failure.
    QCOMPARE(progress.seen.last(), percent); // it stopped right there
}

void TestScripts::cancelledWaitSendsNothing() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    Recorder progress;
    // Runs from the event loop while runScript is still waiting. Cancelling comes back as a
    // result, not as a PortError.
    QTimer::singleShot(20, [&] { port.cancelWait(); });
    QCOMPARE(runScript(DisableScript, port, progress, port.sleepingYield()), RunResult::Cancelled);
    QVERIFY(!port.isOpen());
    // "show" is the first bar call after the wait, so an empty log proves that the script got no
    // further.
    QVERIFY(progress.log.isEmpty());
    QCOMPARE(pty.take(), QByteArray());
}

QTEST_GUILESS_MAIN(TestScripts)
#include "tst_scripts.moc"
