// SPDX-License-Identifier: MIT
#include "linestatus_linux.h"
#include "otherreader.h"
#include "phoneport.h"
#include "porterror.h"
#include "portsystem.h"
#include "testpty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Runs the real event-driven wait, counting how often it yielded.
struct CountingYield {
    // Held by reference, so the port has to outlive this object.
    PhonePort& port;
    // Runs on across waits, since nothing here sets it back to zero: a test that takes two hooks
    // from one object gets the sum of both waits.
    int calls = 0;
    // The lambda keeps `this`, so the object must stay where it is until the wait has returned. It
    // counts before it waits, so a yield that ends in a failure is counted too.
    YieldHook hook() {
        return [this] {
            ++calls;
            port.waitForNextEvent();
        };
    }
};

// Nearly all tests give the port a pseudo-terminal's path for both of its numbers and play the
// phone from the other end, with send() for what it says and take() for what reached it. Qt Test
// runs the private slots as tests, and a slot named with _data fills the table for the slot it is
// named after.
class TestPhonePort : public QObject {
    Q_OBJECT
private slots:
    void parsesLineSettings_data();
    void parsesLineSettings();
    void rejectsSettingsItCannotTake();
    void wireTimeCountsEveryBit_data();
    void wireTimeCountsEveryBit();
    void enforcesPreconditions();
    void anyByteEndsTheWait_data();
    void anyByteEndsTheWait();
    void dataAlreadyWaitingEndsTheWaitAfterOneYield();
    void aByteFromBeforeTheWaitIsNoSignOfLife();
    void hangUpDuringTheWaitIsAFailure();
    void aDeviceGoneIsToldByQtsErrorBeforeTheLineShowsIt_data();
    void aDeviceGoneIsToldByQtsErrorBeforeTheLineShowsIt();
    void cancellingTheWaitClosesThePort();
    void anotherReaderIsNamedAndTheWaitGoesOn();
    void aReaderGoneBeforeTheLookIsToldUnseen_data();
    void aReaderGoneBeforeTheLookIsToldUnseen();
    void thePortsOwnReadOfTheAnswerIsNoOtherReader_data();
    void thePortsOwnReadOfTheAnswerIsNoOtherReader();
    void writePutsEveryByteOnTheLineBeforeClose();
    void aFrameThatNeverLeavesFailsAtItsDeadline();
    void onlyAnInternalUartIsDrainedByItsLineStatus_data();
    void onlyAnInternalUartIsDrainedByItsLineStatus();
    void missingDeviceFailsWithThePortsText();
    void portHeldByAnotherOpenFailsWithThePortsText();
    void modemLinesDoNotFailADeviceWithoutThem();
};

// The enum columns are stored as int, and the test casts the parsed values the same way before it
// compares them.
void TestPhonePort::parsesLineSettings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("bus") << "9600,o,8,1" << true << 9600 << int(QSerialPort::OddParity) << 8
                         << int(QSerialPort::OneStop);
    QTest::newRow("initial") << "9600,n,8,1" << true << 9600 << int(QSerialPort::NoParity) << 8
                             << int(QSerialPort::OneStop);
    QTest::newRow("even 7 2") << "19200,E,7,2" << true << 19200 << int(QSerialPort::EvenParity) << 7
                              << int(QSerialPort::TwoStop);
    // Qt's OneAndHalfStop has the value 3, so the stop bits have to be matched by their text. A
    // plain cast of the number would turn this row's 1.5 into something else.
    QTest::newRow("mark 5 1.5") << "1200,m,5,1.5" << true << 1200 << int(QSerialPort::MarkParity)
                                << 5 << int(QSerialPort::OneAndHalfStop);
    QTest::newRow("space") << "9600,s,8,1" << true << 9600 << int(QSerialPort::SpaceParity) << 8
                           << int(QSerialPort::OneStop);
    // One fault to a text: too few fields or too many, a baud rate that is no number or below
    // zero, an unknown parity letter, data bits just outside 5 to 8, and 3 stop bits, which a cast
    // to Qt's enum would have taken for 1.5.
    for (const char* bad : {"", "9600", "9600,o,8", "9600,o,8,1,1", "fast,o,8,1", "-9600,o,8,1",
                            "9600,x,8,1", "9600,o,9,1", "9600,o,4,1", "9600,o,8,3"}) {
        // The text doubles as the row's name, and the empty one gets a word to be told by. The
        // zeros are fillers that the test does not fetch for an invalid row.
        QTest::newRow(bad[0] ? bad : "empty") << bad << false << 0 << 0 << 0 << 0;
    }
}

void TestPhonePort::parsesLineSettings() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto config = parseLineSettings({text});
    QCOMPARE(config.has_value(), valid);
    // An invalid text gives an empty optional, so the fields may be looked at in valid rows alone.
    if (valid) {
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QCOMPARE(config->baudRate, baud);
        QCOMPARE(int(config->parity), parity);
        QCOMPARE(int(config->dataBits), dataBits);
        QCOMPARE(int(config->stopBits), stopBits);
    }
}

void TestPhonePort::wireTimeCountsEveryBit_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<double>("ms");
    QTest::newRow("a frame, no parity") << "9600,n,8,1" << 12 << 12.5;            // 10 bits a byte
    QTest::newRow("the enable script, odd parity") << "9600,o,8,1" << 48 << 55.0; // 11 bits
    // A start bit, 7 data bits, a parity bit and 2 stop bits make 11 bits a byte: 12 bytes are 132
    // bits, which take 110 ms at 1200 baud.
    QTest::newRow("7 data bits, even parity, 2 stop bits") << "1200,e,7,2" << 12 << 110.0;
    // The start bit counts here as well: 1 + 5 + 1.5 = 7.5 bits a byte, so 32 bytes are 240 bits,
    // or 100 ms at 2400 baud. Rounding the stop bits either way would miss this.
    QTest::newRow("5 data bits, 1.5 stop bits") << "2400,n,5,1.5" << 32 << 100.0; // 7.5 bits
}

void TestPhonePort::wireTimeCountsEveryBit() {
    QFETCH(QString, settings);
    QFETCH(int, bytes);
    QFETCH(double, ms);
    // The optional is dereferenced unchecked, so the table may hold only settings the parser
    // takes. QCOMPARE allows doubles a tiny relative difference.
    QCOMPARE(wireTimeMs(bytes, *parseLineSettings({settings})), ms);
}

void TestPhonePort::rejectsSettingsItCannotTake() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    try {
        port.setLineSettings({QStringLiteral("9600,q,8,1")});
        // QFAIL records the failure and leaves the test function, so it does not end up in the
        // catch below.
        QFAIL("bad settings were taken");
    } catch (const PortError& e) {
        QCOMPARE(e.failure().kind, PortFailure::Kind::InvalidSettings);
        // The failure carries the refused text as it was given, with the device it was meant for,
        // so a message can name both.
        QCOMPARE(e.failure().settings, QStringLiteral("9600,q,8,1"));
        QCOMPARE(e.failure().device, pty.slavePath());
    }
    // The refused text must not have replaced the settings in force, not even in part.
    QCOMPARE(port.lineSettings(), InitialSettings);
    port.open(); // the port still works with what it had
    port.close();
}

// Misuse by the caller is told by PreconditionError, apart from the PortError that a failing
// device gives. The first four calls are made on a closed port, the next four on an open one.
void TestPhonePort::enforcesPreconditions() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.write(OpeningFrame));
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.close());
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.readAvailable());
    // The port is closed at this point, so it is the number 3 that is refused, and not the moment
    // of the call as with setPort(2) below.
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.setPort(3));
    port.open();
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.open());
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.setPort(2));
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.setLineSettings({"9600,o,8,1"}));
    // waitForPhone() opens the port itself, so it has to start from a closed one.
    QVERIFY_THROWS_EXCEPTION(PreconditionError, port.waitForPhone([] {}));
    // The refused calls have left no trace: still the port number and the settings from the
    // construction.
    QCOMPARE(port.port(), 1);
    QCOMPARE(port.lineSettings(), InitialSettings);
    port.close();
}

void TestPhonePort::anyByteEndsTheWait_data() {
    QTest::addColumn<char>("byte");
    // Values that careless code would lose: zero, which ends a C string, control characters, DEL,
    // and two bytes with the top bit set, which are negative where char is signed.
    for (int b : {0x00, 0x01, 0x1F, 0x7F, 0x80, 0xFF}) {
        QTest::addRow("0x%02X", b) << char(b);
    }
}

void TestPhonePort::anyByteEndsTheWait() {
    QFETCH(char, byte);
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    CountingYield yield{port};
    // The wait blocks this thread, so the timer can fire only while the yield hook lets events
    // run. The byte therefore arrives in the middle of the wait.
    QTimer::singleShot(30, [&] { pty.send(QByteArray(1, byte)); });
    QCOMPARE(port.waitForPhone(yield.hook()), WaitResult::PhoneAnswered);
    QVERIFY(!port.isOpen());
    // No exact count, as how many events wake the hook before the byte comes is not fixed.
    QVERIFY(yield.calls >= 1);
}

void TestPhonePort::dataAlreadyWaitingEndsTheWaitAfterOneYield() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    // The phone's byte comes after the wait's open, and before its first read.
    int calls = 0;
    // The byte is sent from within the first yield, before the hook waits for events, so the data
    // is there already when the event wait begins. A wait that missed it would need a second
    // yield, or not end.
    const YieldHook yield = [&] {
        if (++calls == 1) {
            pty.send("\x55");
        }
        port.waitForNextEvent();
    };
    QCOMPARE(port.waitForPhone(yield), WaitResult::PhoneAnswered);
    QCOMPARE(calls, 1);
    QVERIFY(!port.isOpen());
}

void TestPhonePort::aByteFromBeforeTheWaitIsNoSignOfLife() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    pty.send("\x55"); // the phone was on before the run began, or the line had noise
    bool sentDuringTheWait = false;
    // The stale byte is on the line before the port is opened. Were it taken for the phone's
    // answer, the wait would end long before these 50 ms and the flag would still be false.
    QTimer::singleShot(50, [&] {
        sentDuringTheWait = true;
        pty.send("\x55");
    });
    CountingYield yield{port};
    QCOMPARE(port.waitForPhone(yield.hook()), WaitResult::PhoneAnswered);
    QVERIFY(sentDuringTheWait);
}

void TestPhonePort::hangUpDuringTheWaitIsAFailure() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    CountingYield yield{port};
    QElapsedTimer sinceHangUp;
    // The clock starts right after the hang-up, so the time logged below is how long the port took
    // to notice, without the 30 ms before it.
    QTimer::singleShot(30, [&] {
        pty.hangUp();
        sinceHangUp.start();
    });
    try {
        port.waitForPhone(yield.hook());
        QFAIL("the wait ended without a failure");
    } catch (const PortError& e) {
        qInfo("the failure came %.2f ms after the hang-up, after %d yields",
              sinceHangUp.nsecsElapsed() / 1e6, yield.calls);
        // What happened, not an errno left over from an earlier call.
        // A pseudo-terminal's device node goes with its other end.
        QCOMPARE(e.failure().kind, PortFailure::Kind::DeviceGone);
        // The device is still named although its node has gone by now, so the name must have been
        // kept from before the hang-up.
        QCOMPARE(e.failure().realDevice, pty.slavePath());
    }
    // A failing wait has to clean up as a successful one does: the port closed and the waiting
    // state cleared, or the next call would meet a broken precondition.
    QVERIFY(!port.isOpen());
    QVERIFY(!port.isWaiting());
}

void TestPhonePort::aDeviceGoneIsToldByQtsErrorBeforeTheLineShowsIt_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("errnoOfText");
    QTest::addColumn<int>("kind");
    // The terminal's other end stays up in this test and its node stays in place, so the rows for
    // a lost device expect HungUp and not the DeviceGone of the test above.
    const auto hungUp = int(PortFailure::Kind::HungUp);
    // As Qt reports a USB adapter pulled during the wait, before its hang-up reaches the line.
    QTest::newRow("read, no device") << int(QSerialPort::ReadError) << ENODEV << hungUp;
    QTest::newRow("ioctl, no device") << int(QSerialPort::DeviceNotFoundError) << ENODEV << hungUp;
    QTest::newRow("i/o error") << int(QSerialPort::ResourceError) << EIO << hungUp;
    // The counterpart to the rows above: an error that does not speak of a lost device has to stay
    // a plain port failure.
    QTest::newRow("anything else")
        << int(QSerialPort::WriteError) << ENOSPC << int(PortFailure::Kind::PortFailed);
}

void TestPhonePort::aDeviceGoneIsToldByQtsErrorBeforeTheLineShowsIt() {
    QFETCH(int, error);
    QFETCH(int, errnoOfText);
    QFETCH(int, kind);
    Pty pty;
    // Opened without a PhonePort, to hand the function a healthy descriptor. O_NOCTTY keeps the
    // terminal from becoming the test's controlling one, O_NONBLOCK keeps calls on it from
    // blocking, and O_CLOEXEC keeps it out of child processes.
    const int line = ::open(QFile::encodeName(pty.slavePath()).constData(),
                            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(line >= 0);
    // Filled in by hand as if the port had been opened under its real name, with no link in
    // between.
    portsystem::Target target;
    target.device = target.realDevice = pty.slavePath();
    target.reached = true;
    // The line itself shows no hang-up, so the kind can come only from Qt's error code and text.
    // strerror() words the text in the current locale, as the system would.
    const PortFailure f =
        portsystem::explainLineFailure(target, line, QSerialPort::SerialPortError(error),
                                       QString::fromLocal8Bit(std::strerror(errnoOfText)));
    ::close(line);
    QCOMPARE(int(f.kind), kind);
    QCOMPARE(f.realDevice, pty.slavePath());
}

void TestPhonePort::cancellingTheWaitClosesThePort() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    port.cancelWait(); // outside a wait: no effect on the next one
    CountingYield yield{port};
    // The cancel comes from inside a yield, while waitForPhone() is still on the stack. That the
    // port is open here shows that the wait opened it.
    QTimer::singleShot(30, [&] {
        QVERIFY(port.isOpen());
        port.cancelWait();
    });
    QCOMPARE(port.waitForPhone(yield.hook()), WaitResult::Cancelled);
    QVERIFY(!port.isOpen());

    QTimer::singleShot(30, [&] { pty.send("x"); }); // and the port is usable again
    // The same port and the same hook serve a second wait: the earlier cancel must not linger and
    // end this one as well.
    QCOMPARE(port.waitForPhone(yield.hook()), WaitResult::PhoneAnswered);
}

void TestPhonePort::anotherReaderIsNamedAndTheWaitGoesOn() {
    Pty pty;
    // Started before the wait, so that the other process has the line open when the port opens it
    // and can be found by name and pid.
    OtherReader reader(pty.slavePath());
    QVERIFY(reader.holdsTheLine());
    const qint64 pid = reader.pid();
    PhonePort port({pty.slavePath(), pty.slavePath()});
    QList<Holder> seen;
    // The signal comes during the wait, on this thread, and drives the test on: the first report
    // kills the reader, its going brings the second report, and that one sends the byte that ends
    // the wait.
    connect(&port, &PhonePort::otherReaderChanged, this, [&](const OtherReaders& r) {
        QCOMPARE(r.unseen, OtherReaders::Unseen::None); // it had the port open all along
        seen << r.seen;
        if (seen.size() == 1) {
            reader.kill(); // the user closes it...
        } else if (seen.size() == 2) {
            pty.send("\x55"); // ...and the wait still takes the phone's answer
        }
    });
    QTimer::singleShot(20000, [&] { pty.send("\x55"); }); // ends the wait should nothing be seen
    CountingYield yield{port};
    QCOMPARE(port.waitForPhone(yield.hook()), WaitResult::PhoneAnswered);
    reader.waitGone();
    // Exactly two reports: the reader is told once and not again at later looks, and then its
    // going is told once.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].name, QStringLiteral("sleep"));
    QCOMPARE(seen[0].pid, pid);
    // A pid of 0 stands for nobody, as after the reader has closed the line.
    QCOMPARE(seen[1].pid, 0); // gone
}

void TestPhonePort::aReaderGoneBeforeTheLookIsToldUnseen_data() {
    // A short probe, as a modem manager makes of a new adapter: open, perhaps read, close, all
    // between two looks through /proc, as also any of root's opens looks to this account.
    QTest::addColumn<QString>("probe"); // a shell command, the line its standard input
    QTest::addColumn<bool>("phoneSays");
    QTest::addColumn<bool>("modemManager"); // a process named so runs meanwhile
    QTest::addColumn<OtherReaders::Unseen>("unseen");
    // The colon is the shell's command that does nothing. The probe is then just the opening of
    // the line as standard input and its closing when the shell exits.
    QTest::newRow("opens and closes") << ":" << false << false << OtherReaders::Unseen::Opened;
    // The line is raw, and a read returns at once: read until the byte is there.
    const QString takeByte = QStringLiteral("until [ -n \"$(head -c 1)\" ]; do :; done");
    // The byte sent is 0x55, the letter U, which the shell's -n test sees. A zero byte or a
    // newline would be dropped by the command substitution, and the loop would go on.
    QTest::newRow("takes the phone's byte")
        << takeByte << true << false << OtherReaders::Unseen::Read;
    // The probe is the same as in the row before. What differs is that a process with a telling
    // name runs, which the report may then name as likely though it was not seen at the line.
    QTest::newRow("takes the byte, ModemManager running")
        << takeByte << true << true << OtherReaders::Unseen::Read;
}

void TestPhonePort::aReaderGoneBeforeTheLookIsToldUnseen() {
    QFETCH(QString, probe);
    QFETCH(bool, phoneSays);
    QFETCH(bool, modemManager);
    QFETCH(OtherReaders::Unseen, unseen);
    Pty pty;
    QTemporaryDir dir;
    QProcess manager;
    if (modemManager) {
        // A process goes by the name of the file it was started from, so a copy of sleep under
        // this name passes for the manager without touching a modem.
        const QString copy = dir.filePath(QStringLiteral("ModemManager"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy));
        manager.start(copy, {QStringLiteral("60")});
        QVERIFY(manager.waitForStarted());
    }
    PhonePort port({pty.slavePath(), pty.slavePath()});
    QList<OtherReaders> told;
    connect(&port, &PhonePort::otherReaderChanged, this, [&](const OtherReaders& r) {
        told << r;
        // The first report has to come before this byte, which ends the wait. The second report
        // belongs to that end.
        if (told.size() == 1) {
            pty.send("\x55"); // the wait goes on, and takes the phone's answer
        }
    });
    QTimer::singleShot(20000, [&] { pty.send("\x55"); }); // ends the wait should nothing be told
    int calls = 0;
    const YieldHook yield = [&] {
        // The whole probe runs inside one yield and blocks it until the shell has exited, so the
        // wait cannot look through /proc while the prober holds the line.
        if (++calls == 2) { // the port open and watched, in the program's own thread
            // Sent before the prober starts, so that its read finds the byte. The port cannot take
            // it first, as its events do not run until waitForNextEvent() below.
            if (phoneSays) {
                pty.send("\x55");
            }
            // Has to come before the prober starts, since that opens the line while the port still
            // holds it.
            pty.allowSecondOpen();
            QProcess prober;
            prober.setStandardInputFile(pty.slavePath());
            prober.start(QStringLiteral("sh"), {QStringLiteral("-c"), probe});
            QVERIFY(prober.waitForFinished());
            QCOMPARE(prober.exitCode(), 0);
        }
        port.waitForNextEvent();
    };
    QCOMPARE(port.waitForPhone(yield), WaitResult::PhoneAnswered);
    // Does nothing in the rows without a manager, where the process was not started.
    manager.kill();
    manager.waitForFinished();
    QCOMPARE(told.size(), 2);
    // Nobody was caught with the line open, so the report has no holder and says just what was
    // done unseen: opened, or read as well.
    QCOMPARE(told[0].seen.pid, 0);
    QCOMPARE(told[0].unseen, unseen);
    if (modemManager) {
        QCOMPARE(told[0].likely.name, QStringLiteral("ModemManager"));
        QVERIFY(told[0].likely.pid != 0); // this one, or the machine's own
    }
    QCOMPARE(told[1].unseen, OtherReaders::Unseen::None); // the wait over
}

void TestPhonePort::thePortsOwnReadOfTheAnswerIsNoOtherReader_data() {
    QTest::addColumn<int>("at"); // the yield at which the phone answers: 4 comes after a look
    QTest::newRow("at once") << 1;
    QTest::newRow("after a look through /proc") << 4;
}

void TestPhonePort::thePortsOwnReadOfTheAnswerIsNoOtherReader() {
    QFETCH(int, at);
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    int told = 0;
    connect(&port, &PhonePort::otherReaderChanged, this, [&] { ++told; });
    // Five waits on the same port, so that the opening, reading and closing of one run is not
    // taken for another reader's in the next either.
    for (int run = 0; run < 5; ++run) {
        int calls = 0;
        const YieldHook yield = [&] {
            if (++calls == at) {
                pty.send("\x55");
            }
            port.waitForNextEvent();
        };
        QCOMPARE(port.waitForPhone(yield), WaitResult::PhoneAnswered);
    }
    QCOMPARE(told, 0);
}

// close() follows write() at once, so write() may not return while bytes are still queued, or the
// close could throw them away. Four rounds give a lost tail several chances to show.
void TestPhonePort::writePutsEveryByteOnTheLineBeforeClose() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    QByteArray expected;
    for (int i = 0; i < 4; ++i) {
        port.open();
        port.write(OpeningFrame);
        port.write(AckFrame4);
        port.close();
        expected += OpeningFrame.toByteArray() + AckFrame4.toByteArray();
    }
    // Compared as spaced hex, so that a failure shows which byte is missing.
    QCOMPARE(pty.take().toHex(' '), expected.toHex(' '));
}

void TestPhonePort::aFrameThatNeverLeavesFailsAtItsDeadline() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    // Stopped before the port opens, so that not a single byte of the frame gets out.
    pty.stopOutput(); // as a stuck adapter, or a cable holding a flow-control line
    port.open();
    QElapsedTimer took;
    took.start();
    try {
        port.write(OpeningFrame);
        QFAIL("a frame that could not leave the port was taken as sent");
    } catch (const PortError& e) {
        const PortFailure& f = e.failure();
        QCOMPARE(f.kind, PortFailure::Kind::DrainDeadline);
        QCOMPARE(f.realDevice, pty.slavePath());
        // 12 bytes at 9600 baud, 10 bits each: 12.5 ms; twice that and half a second.
        QCOMPARE(f.wireMs, 13);
        // Reckoned from the unrounded time: 2 x 12.5 + 500 = 525. The 13 ms shown above would have
        // given 526.
        QCOMPARE(f.deadlineMs, 525);
    }
    qInfo("the failure came %lld ms after the write", took.elapsed());
    // The failed write has closed the port by itself, which is why the test does not call close().
    QVERIFY(!port.isOpen());
    // With the output running again, a frame still queued somewhere would now come through and be
    // seen.
    pty.resumeOutput();
    QCOMPARE(pty.take(), QByteArray()); // thrown away, not sent late

    port.open(); // and the port is at rest, ready for the next run
    port.write(AckFrame4);
    port.close();
    // Just the new frame, with nothing of the failed one in front of it.
    QCOMPARE(pty.take(), AckFrame4.toByteArray());
}

// The drain trusts a line status only where it comes live from an 8250-family UART: a fake
// sysfs with the serial core's port type for a device, or something else in its place.
void TestPhonePort::onlyAnInternalUartIsDrainedByItsLineStatus_data() {
    QTest::addColumn<QString>("type"); // the file's content; "fifo", "folder", "none" otherwise
    QTest::addColumn<bool>("live");
    QTest::newRow("16550A") << "4\n" << true;
    QTest::newRow("8250") << "1\n" << true;
    // The upper end of the range. With 1 above and 0 and 32 below, the table holds both sides of
    // it.
    QTest::newRow("last 8250 type") << "30\n" << true;
    QTest::newRow("unknown port (no UART found)") << "0\n" << false;
    QTest::newRow("another driver's UART (AMBA)") << "32\n" << false;
    // The content has to be a number as a whole, apart from the newline at its end. A parser that
    // stopped at the first odd character would read 4 here and trust the port.
    QTest::newRow("not a number") << "4x\n" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a long file") << QString(4096, QLatin1Char('4')) << false;
    QTest::newRow("no type: a USB adapter") << "none" << false;
    // Opening a FIFO for reading blocks until someone writes to it, so the check must turn it down
    // without waiting.
    QTest::newRow("a FIFO") << "fifo" << false;
    QTest::newRow("a folder") << "folder" << false;
}

void TestPhonePort::onlyAnInternalUartIsDrainedByItsLineStatus() {
    QFETCH(QString, type);
    QFETCH(bool, live);
    QTemporaryDir sysfs;
    // As in sysfs, /sys/dev/char/MAJOR:MINOR is a link to the device's folder.
    QVERIFY(QDir(sysfs.path()).mkpath(QStringLiteral("devices/ttyS1")));
    QVERIFY(QDir(sysfs.path()).mkpath(QStringLiteral("dev/char")));
    // Serial ports ttyS0 onwards have major 4 and minors from 64, so 4:65 is ttyS1.
    QVERIFY(QFile::link(sysfs.filePath(QStringLiteral("devices/ttyS1")),
                        sysfs.filePath(QStringLiteral("dev/char/4:65"))));
    const QString file = sysfs.filePath(QStringLiteral("devices/ttyS1/type"));
    if (type == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (type == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(file));
    } else if (type != QLatin1String("none")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(type.toLatin1());
    }
    // The device number alone leads to the file: 4 and 65 give dev/char/4:65, the link gives
    // devices/ttyS1, and the type is read there.
    QCOMPARE(readsLineStatusLive(::makedev(4, 65), sysfs.path()), live);
    QVERIFY(!readsLineStatusLive(::makedev(4, 66), sysfs.path())); // nothing there at all

    // A pseudo-terminal, in the machine's own sysfs.
    Pty pty;
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(pty.slavePath()).constData(), &info), 0);
    // st_rdev is the number of the device the node stands for. st_dev would be that of the file
    // system the node lies in.
    QVERIFY(!readsLineStatusLive(info.st_rdev));
}

void TestPhonePort::missingDeviceFailsWithThePortsText() {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyNothing"));
    PhonePort port({missing, missing});
    try {
        port.open();
        QFAIL("opened a missing device");
    } catch (const PortError& e) {
        QCOMPARE(e.failure().kind, PortFailure::Kind::NoSuchPort);
        QVERIFY(!e.failure().fallback); // a device given at build time: no "nothing found"
        QCOMPARE(e.failure().device, missing);
        QCOMPARE(e.failure().systemText, QStringLiteral("No such file or directory"));
    }
    QVERIFY(!port.isOpen());
    CountingYield yield{port};
    QVERIFY_THROWS_EXCEPTION(PortError, port.waitForPhone(yield.hook()));
    // The wait failed at its own open, before it reached the first yield.
    QCOMPARE(yield.calls, 0);
}

void TestPhonePort::portHeldByAnotherOpenFailsWithThePortsText() {
    Pty pty;
    // A plain QSerialPort plays the other program. It takes the lock file for the device when it
    // opens, and the port runs into that lock.
    QSerialPort other(pty.slavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
    PhonePort port({pty.slavePath(), pty.slavePath()});
    try {
        port.open();
        QFAIL("opened a port that another program holds");
    } catch (const PortError& e) {
        // The other open's lock names this very process: the port is open elsewhere in it.
        const PortFailure& f = e.failure();
        QCOMPARE(f.kind, PortFailure::Kind::HeldByProgram);
        QCOMPARE(f.realDevice, pty.slavePath());
        QCOMPARE(f.holder.pid, QCoreApplication::applicationPid());
        QVERIFY2(QFileInfo(f.lockPath).fileName().startsWith(QLatin1String("LCK..")),
                 qPrintable(f.lockPath));
    }
    QVERIFY(!port.isOpen());
    other.close();
    // Once the other open has ended, the same object works again: the refusal has left nothing
    // behind in it.
    port.open();
    port.close();
}

// A pseudo-terminal has no DTR or RTS, so requests to set or read them fail. The port has to carry
// on and still deliver its bytes.
void TestPhonePort::modemLinesDoNotFailADeviceWithoutThem() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    port.open();
    port.write(AckFrame5);
    port.close();
    QCOMPARE(pty.take(), AckFrame5.toByteArray());
}

// No window system is needed, but the timers and the port's events need the application object
// that this macro sets up.
QTEST_GUILESS_MAIN(TestPhonePort)
#include "tst_phoneport.moc"
