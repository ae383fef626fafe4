// SPDX-License-Identifier: MIT
// The words the main window has for each failure, once, as a table.
#include "failuretexts.h"

#include <QTest>

namespace {

using Kind = PortFailure::Kind;
using Lock = PortFailure::Lock;

// Builds a failure on COM 1 with just the fields that every row needs; a row adds the rest itself.
// Without a realDevice the two paths are equal, which stands for a device that is not reached
// through a link.
PortFailure at(Kind kind, const QString& device = QStringLiteral("/dev/ttyUSB0"),
               const QString& realDevice = {}) {
    PortFailure f;
    f.kind = kind;
    f.port = 1;
    f.device = device;
    f.realDevice = realDevice.isEmpty() ? device : realDevice;
    return f;
}

// Keeps the default device of at(), because the lock path here and the expected texts below all
// name ttyUSB0. An empty owner stands for one that is not known, and the text then falls back on
// the Stranger sentence.
PortFailure lockAt(Lock lock, const QString& owner = {}) {
    PortFailure f = at(Kind::LockProblem);
    f.lock = lock;
    f.lockPath = QStringLiteral("/run/lock/LCK..ttyUSB0");
    f.lockOwner = owner;
    return f;
}

// The expected words are spelled out in this file instead of being taken from FailureTexts, so a
// change of wording there fails the rows until both sides agree.
const QString Port = QStringLiteral("COM 1 (/dev/ttyUSB0)");
const QString Remove = QStringLiteral("If no other program is using the port, remove it, then try "
                                      "again:\n    sudo rm -f '/run/lock/LCK..ttyUSB0'");
const QString Stranger = QStringLiteral("Another user of this computer may have put it there.");

// Joins three lines: what is in the lock's place, who may have put it there, and how to remove it.
// The defaults suit an unknown owner and a plain rm -f; the folder row replaces the last line and
// the link row the middle one.
QString notALock(const QString& what, const QString& stranger = Stranger,
                 const QString& remove = Remove) {
    return Port + QStringLiteral(" cannot be used: in place of its lock there is ") + what +
           QStringLiteral(", /run/lock/LCK..ttyUSB0, which is not a lock file.\n") + stranger +
           QLatin1Char('\n') + remove;
}

} // namespace

class TestFailureTexts : public QObject {
    Q_OBJECT
private slots:
    void wordsEachFailure_data();
    void wordsEachFailure();
    void messageNamesTheDevice();
};

// One variable f serves many rows. Streaming it into a row stores a copy, so later changes do not
// reach rows already added, while fields set earlier stay in f until at() or lockAt() builds a new
// one.
void TestFailureTexts::wordsEachFailure_data() {
    QTest::addColumn<PortFailure>("failure");
    QTest::addColumn<QString>("text");

    PortFailure f = at(Kind::InvalidSettings);
    f.settings = QStringLiteral("9600,q,8,1");
    QTest::newRow("invalid settings") << f
                                      << "Invalid line settings \"9600,q,8,1\": expected "
                                         "baud,parity,data bits,stop bits such as \"9600,o,8,1\"";
    f = at(Kind::NoSuchPort, QStringLiteral("/dev/ttyS0"));
    // With fallback set, the text explains that neither a UART nor a USB cable was found, and the
    // system's own words are left out.
    f.fallback = true;
    f.systemText = QStringLiteral("No such file or directory");
    QTest::newRow("nothing behind the number")
        << f
        << "COM 1 has no serial port behind it: no UART at /dev/ttyS0, and no USB serial cable "
           "is plugged in.";
    // Only the flag changes: systemText is still set from the row above, and this time it must
    // appear in the brackets.
    f.fallback = false;
    QTest::newRow("a pinned device missing")
        << f << "There is no serial port /dev/ttyS0 on this computer (No such file or directory).";
    f = at(Kind::NoPermission);
    f.systemText = QStringLiteral("Permission denied");
    f.group = QStringLiteral("dialout");
    QTest::newRow("no permission")
        << f
        << "Permission denied\nThe device belongs to the group \"dialout\": ask for your user to "
           "be added to it, then log in again.";
    f = at(Kind::HeldByProgram);
    f.holder = {QStringLiteral("serial-terminal-pro"), 4711};
    QTest::newRow("held by a program")
        << f
        << Port + " is in use by serial-terminal-pro (process 4711).\nClose that program, "
                  "then try again.";
    // The process number 4711 stays, so the text must name the process by number alone, without
    // empty brackets or a gap where the name was.
    f.holder.name.clear();
    QTest::newRow("held by a process without a name")
        << f << Port + " is in use by process 4711.\nClose that program, then try again.";
    f = at(Kind::HeldExclusively);
    QTest::newRow("held for itself alone, holder unseen")
        << f
        << Port + " is in use by another program, which holds it for itself alone.\nUSB serial "
                  "adapters are often taken by ModemManager or brltty; stop or remove that "
                  "program, then try again.";
    // The two paths differ here, so the text must give the link first and the real device in
    // brackets. The next row has equal paths and must show the device once.
    f = at(Kind::HungUp, QStringLiteral("/dev/serial/by-id/usb-cable"),
           QStringLiteral("/dev/ttyUSB0"));
    QTest::newRow("hung up, through a link")
        << f
        << "The line to /dev/serial/by-id/usb-cable (/dev/ttyUSB0) was hung up (cable "
           "unplugged?).";
    QTest::newRow("device gone") << at(Kind::DeviceGone)
                                 << "The line to /dev/ttyUSB0 was hung up and the device is gone "
                                    "(cable unplugged?).";
    f = at(Kind::DrainDeadline);
    // The two times differ so that swapping them would show: 525 must appear as the time waited
    // and 13 as the time the line needs.
    f.deadlineMs = 525;
    f.wireMs = 13;
    QTest::newRow("drain deadline")
        << f
        << Port + " did not send the frame: it was still not out after 525 ms, where the line "
                  "needs 13 ms for it. The port was closed and nothing more was sent.\nThe "
                  "adapter may be stuck, or the cable may hold a flow-control line.";
    // The system's words stand alone here, with no port name and no advice around them.
    f = at(Kind::PortFailed);
    f.systemText = QStringLiteral("Input/output error");
    QTest::newRow("the port's own error") << f << "Input/output error";

    QTest::newRow("lock: a FIFO") << lockAt(Lock::Fifo) << notALock("a named pipe (FIFO)");
    // A folder needs rm -r, since rm -f does not remove directories, so the usual Remove text
    // cannot serve.
    QTest::newRow("lock: a folder")
        << lockAt(Lock::Folder)
        << notALock("a folder", Stranger,
                    QStringLiteral("If no other program is using the port, remove it, then try "
                                   "again:\n    sudo rm -r '/run/lock/LCK..ttyUSB0'"));
    // A known owner takes the place of the Stranger sentence; the removal advice stays the same.
    QTest::newRow("lock: a link, another user's")
        << lockAt(Lock::Link, QStringLiteral("mallory"))
        << notALock("a symbolic link",
                    QStringLiteral("It belongs to the user \"mallory\", who may have put it "
                                   "there."));
    QTest::newRow("lock: a socket") << lockAt(Lock::Socket) << notALock("a socket");
    QTest::newRow("lock: a device") << lockAt(Lock::Device) << notALock("a device");
    f = lockAt(Lock::Unreadable);
    f.systemText = QStringLiteral("Permission denied");
    QTest::newRow("lock: unreadable")
        << f
        << Port +
               " is locked by /run/lock/LCK..ttyUSB0, which this program cannot read "
               "(Permission denied).\n" +
               Stranger + "\n" + Remove;
    // Written out in full because this advice says "remove the lock" and does not end in "then try
    // again", so Remove does not match it.
    QTest::newRow("lock: no process number")
        << lockAt(Lock::NoPid)
        << Port + " is locked by /run/lock/LCK..ttyUSB0, which holds no process number that "
                  "can be read.\nIf no other program is using the port, remove the lock:\n    "
                  "sudo rm -f '/run/lock/LCK..ttyUSB0'";
    f = lockAt(Lock::StaleNotOurs, QStringLiteral("mallory"));
    // The largest value of a signed 32-bit integer: it must come out with all ten digits and no
    // group separators.
    f.lockPid = 2147483647;
    QTest::newRow("lock: stale, another user's")
        << f
        << Port + " is blocked by a stale lock, /run/lock/LCK..ttyUSB0, left by process "
                  "2147483647 which no longer runs. It belongs to the user \"mallory\", so this "
                  "program leaves it alone.\nRemove it, then try again:\n    sudo rm -f "
                  "'/run/lock/LCK..ttyUSB0'";
    // No owner is given, so the text says that the program may not remove the lock instead of
    // naming a user.
    f = lockAt(Lock::StaleUndeletable);
    f.lockPid = 4711;
    QTest::newRow("lock: stale, cannot be removed")
        << f
        << Port + " is blocked by a stale lock, /run/lock/LCK..ttyUSB0, left by process 4711 "
                  "which no longer runs, and this program may not remove it.\nRemove it, then "
                  "try again:\n    sudo rm -f '/run/lock/LCK..ttyUSB0'";
}

// Runs once for each row of the table and compares the whole text, so line breaks and the indent
// before a command count too.
void TestFailureTexts::wordsEachFailure() {
    QFETCH(PortFailure, failure);
    QFETCH(QString, text);
    QCOMPARE(FailureTexts::text(failure), text);
}

// Checks what message() adds to text(): a blank line and a device line with both paths. The
// wording of text() itself is left to the table, which is why it can be called here to build the
// expected value.
void TestFailureTexts::messageNamesTheDevice() {
    const PortFailure f = at(Kind::DeviceGone, QStringLiteral("/dev/serial/by-id/usb-cable"),
                             QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(FailureTexts::message(f),
             FailureTexts::text(f) +
                 QStringLiteral("\n\nDevice: /dev/serial/by-id/usb-cable (/dev/ttyUSB0)"));
    QCOMPARE(FailureTexts::programFault(QStringLiteral("bad_alloc")),
             QStringLiteral("Something went wrong inside the program: bad_alloc\n\nNothing more "
                            "was sent to the phone."));
}

QTEST_GUILESS_MAIN(TestFailureTexts)
#include "tst_failuretexts.moc"
