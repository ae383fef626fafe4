// SPDX-License-Identifier: MIT
// The words the main window has for each failure, once, as a table.
#include "failuretexts.h"

#include <QTest>

#include <algorithm>

namespace {

using Kind = PortFailure::Kind;
using Lock = PortFailure::Lock;

// Builds a failure of COM 1. Without a realDevice the two names are equal, and the texts then show
// one name; a different realDevice stands for a link, and the texts show both, as in
// "/dev/serial/by-id/usb-cable (/dev/ttyUSB0)".
PortFailure at(Kind kind, const QString& device = QStringLiteral("/dev/ttyUSB0"),
               const QString& realDevice = {}) {
    PortFailure f;
    f.kind = kind;
    f.port = 1;
    f.device = device;
    f.realDevice = realDevice.isEmpty() ? device : realDevice;
    return f;
}

// The path is the one written out in Remove and notALock(), so they have to change together. An
// empty owner means that the user who made the lock is unknown, which the texts word differently
// from a named one.
PortFailure lockAt(Lock lock, const QString& owner = {}) {
    PortFailure f = at(Kind::LockProblem);
    f.lock = lock;
    f.lockPath = QStringLiteral("/run/lock/LCK..ttyUSB0");
    f.lockOwner = owner;
    return f;
}

const QString Port = QStringLiteral("COM 1 (/dev/ttyUSB0)");
const QString Remove = QStringLiteral("If no other program is using the port, remove it, then try "
                                      "again:\n    sudo rm -f '/run/lock/LCK..ttyUSB0'");
const QString Stranger = QStringLiteral("Another user of this computer may have put it there.");

// Puts together the text for something that is not a lock file. The defaults fit an unknown owner
// and an object that plain rm can remove; a row passes its own sentence where one of these does
// not hold.
QString notALock(const QString& what, const QString& stranger = Stranger,
                 const QString& remove = Remove) {
    return Port + QStringLiteral(" cannot be used: in place of its lock there is ") + what +
           QStringLiteral(", /run/lock/LCK..ttyUSB0, which is not a lock file.\n") + stranger +
           QLatin1Char('\n') + remove;
}

} // namespace

// Lets Qt's meta-type system handle OtherReaders, which the test table uses to store a column and
// QFETCH to read it back. The macro has to stand outside any namespace, hence its place after the
// anonymous one.
Q_DECLARE_METATYPE(OtherReaders)

class TestFailureTexts : public QObject {
    Q_OBJECT
private slots:
    void wordsEachFailure_data();
    void wordsEachFailure();
    void messageNamesTheDevice();
    void namesFromOutsideAreShownAsText_data();
    void namesFromOutsideAreShownAsText();
    void lockPathIsQuotedForTheShell();
    void wordsOtherReaders_data();
    void wordsOtherReaders();
};

// One variable f serves many rows. Streaming it into a row stores a copy, so later changes do not
// reach rows already made. Calling at() or lockAt() starts afresh, while changing a single field
// keeps the others from the row before; moving or removing a row can therefore alter the one after
// it.
void TestFailureTexts::wordsEachFailure_data() {
    QTest::addColumn<PortFailure>("failure");
    QTest::addColumn<QString>("text");

    PortFailure f = at(Kind::InvalidSettings);
    f.settings = QStringLiteral("9600,q,8,1");
    QTest::newRow("invalid settings") << f
                                      << "Invalid line settings \"9600,q,8,1\": expected "
                                         "baud,parity,data bits,stop bits such as \"9600,o,8,1\"";
    // With fallback set, the device is only the conventional guess for the number. The text then
    // speaks of the missing cable as well and leaves out systemText, although it is filled in
    // here.
    f = at(Kind::NoSuchPort, QStringLiteral("/dev/ttyS0"));
    f.fallback = true;
    f.systemText = QStringLiteral("No such file or directory");
    QTest::newRow("nothing behind the number")
        << f
        << "COM 1 has no serial port behind it: no UART at /dev/ttyS0, and no USB serial cable "
           "is plugged in.";
    // Only the flag changes: /dev/ttyS0 and the system's words carry over from the row above, and
    // now the words do appear, in parentheses.
    f.fallback = false;
    QTest::newRow("a pinned device missing")
        << f << "There is no serial port /dev/ttyS0 on this computer (No such file or directory).";
    // The system's words open this text, with no port name in front; the advice about the group
    // follows on its own line.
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
    // Process 4711 stays set from the row above. Without a name the number moves out of the
    // parentheses and stands for the program.
    f.holder.name.clear();
    QTest::newRow("held by a process without a name")
        << f << Port + " is in use by process 4711.\nClose that program, then try again.";
    // No holder is filled in, so the text cannot name a program and suggests likely ones instead.
    f = at(Kind::HeldExclusively);
    QTest::newRow("held for itself alone, holder unseen")
        << f
        << Port + " is in use by another program, which holds it for itself alone.\nUSB serial "
                  "adapters are often taken by ModemManager or brltty; stop or remove that "
                  "program, then try again.";
    // The device and the real device differ, so both must appear; the next row has them equal and
    // expects the name once.
    f = at(Kind::HungUp, QStringLiteral("/dev/serial/by-id/usb-cable"),
           QStringLiteral("/dev/ttyUSB0"));
    QTest::newRow("hung up, through a link")
        << f
        << "The line to /dev/serial/by-id/usb-cable (/dev/ttyUSB0) was hung up (cable "
           "unplugged?).";
    QTest::newRow("device gone") << at(Kind::DeviceGone)
                                 << "The line to /dev/ttyUSB0 was hung up and the device is gone "
                                    "(cable unplugged?).";
    // The two times differ so that swapping them in the text would fail the row: 525 ms is the
    // time waited, 13 ms what the line needs.
    f = at(Kind::DrainDeadline);
    f.deadlineMs = 525;
    f.wireMs = 13;
    QTest::newRow("drain deadline")
        << f
        << Port + " did not send the frame: it was still not out after 525 ms, where the line "
                  "needs 13 ms for it. The port was closed and nothing more was sent.\nThe "
                  "adapter may be stuck, or the cable may hold a flow-control line.";
    // Here settings holds the name of the one setting refused, not a whole line such as the
    // "9600,q,8,1" of the first row.
    f = at(Kind::SettingRefused);
    f.settings = QStringLiteral("parity");
    QTest::newRow("a line setting refused")
        << f
        << Port + " did not take the line setting \"parity\" that the phone needs. The port "
                  "was closed and nothing was sent.\nTry another cable or adapter.";
    // The system's words are the whole text. The port is not named in it; message() adds the
    // device below.
    f = at(Kind::PortFailed);
    f.systemText = QStringLiteral("Input/output error");
    QTest::newRow("the port's own error") << f << "Input/output error";

    QTest::newRow("lock: a FIFO") << lockAt(Lock::Fifo) << notALock("a named pipe (FIFO)");
    // rm -f does not remove a directory, so this row expects rm -r in the command.
    QTest::newRow("lock: a folder")
        << lockAt(Lock::Folder)
        << notALock("a folder", Stranger,
                    QStringLiteral("If no other program is using the port, remove it, then try "
                                   "again:\n    sudo rm -r '/run/lock/LCK..ttyUSB0'"));
    // A known owner replaces the sentence about "another user" with one that names the user.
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
    // The closing advice is worded differently here ("remove the lock", with no "then try again"),
    // so the shared Remove text does not fit.
    QTest::newRow("lock: no process number")
        << lockAt(Lock::NoPid)
        << Port + " is locked by /run/lock/LCK..ttyUSB0, which holds no process number that "
                  "can be read.\nIf no other program is using the port, remove the lock:\n    "
                  "sudo rm -f '/run/lock/LCK..ttyUSB0'";
    // 2147483647 is the largest signed 32-bit number, and it has to be printed in full, without
    // digit grouping.
    f = lockAt(Lock::StaleNotOurs, QStringLiteral("mallory"));
    f.lockPid = 2147483647;
    QTest::newRow("lock: stale, another user's")
        << f
        << Port + " is blocked by a stale lock, /run/lock/LCK..ttyUSB0, left by process "
                  "2147483647 which no longer runs. It belongs to the user \"mallory\", so this "
                  "program leaves it alone.\nRemove it, then try again:\n    sudo rm -f "
                  "'/run/lock/LCK..ttyUSB0'";
    // No owner is given and none is mentioned: what matters is that the removal is not allowed, so
    // the user gets the command to run.
    f = lockAt(Lock::StaleUndeletable);
    f.lockPid = 4711;
    QTest::newRow("lock: stale, cannot be removed")
        << f
        << Port + " is blocked by a stale lock, /run/lock/LCK..ttyUSB0, left by process 4711 "
                  "which no longer runs, and this program may not remove it.\nRemove it, then "
                  "try again:\n    sudo rm -f '/run/lock/LCK..ttyUSB0'";
}

void TestFailureTexts::wordsEachFailure() {
    QFETCH(PortFailure, failure);
    QFETCH(QString, text);
    QCOMPARE(FailureTexts::text(failure), text);
}

// message() is the text, a blank line and the device, with the real device in parentheses when it
// differs. programFault() has no port to name and ends by saying that nothing more was sent.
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

void TestFailureTexts::namesFromOutsideAreShownAsText_data() {
    // Any local user names a program as they like, and a lock file's owner is any user.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // Markup comes back character for character: only characters that act in plain text are
    // replaced, and angle brackets are not among them.
    QTest::newRow("an image of /dev/zero") << "<img src=file:%2Fdev%2Fzero>"
                                           << "<img src=file:%2Fdev%2Fzero>";
    QTest::newRow("a heading") << "<h1>FORGED"
                               << "<h1>FORGED";
    // Control characters turn into their visible symbols at 0x2400 plus the code: the line feed
    // 0x0A gives U+240A and the carriage return 0x0D gives U+240D, so the name cannot start a line
    // of its own.
    QTest::newRow("a line of its own") << "x\n\nDevice: /dev/ttyS1\r"
                                       << "x\u240A\u240ADevice: /dev/ttyS1\u240D";
    // U+2028 breaks a line too but has no symbol of its own, so its code is written out in
    // brackets.
    QTest::newRow("a line separator") << "x\u2028Close"
                                      << "x[U+2028]Close";
    QTest::newRow("escape sequences") << "\x1b[2J\x1b]0;owned\x07"
                                      << "\u241B[2J\u241B]0;owned\u2407";
    // C1 controls are written as a code padded to four digits, 9B becoming 009B. DEL lies outside
    // the range that is shifted by 0x2400 and has its own symbol, U+2421.
    QTest::newRow("C1 and DEL") << "\u009b31m\u007f"
                                << "[U+009B]31m\u2421";
    QTest::newRow("writing turned right to left") << "\u202Eexe.txt"
                                                  << "[U+202E]exe.txt";
    // Neither byte can occur in UTF-8, so under a UTF-8 locale the decoding already turns them
    // into two U+FFFD, and these must come through unchanged.
    QTest::newRow("no UTF-8") << QString::fromLocal8Bit("\xff\xfeprog") << "\uFFFD\uFFFDprog";
    // A high surrogate with no low one after it is replaced by U+FFFD, and the "x" that follows is
    // kept.
    QTest::newRow("half a surrogate pair") << QString(QChar(0xD800)) + "x"
                                           << "\uFFFDx";
    // The limit is 128 characters with the ellipsis counted in: 127 letters are kept and U+2026
    // takes the last place.
    QTest::newRow("4 KiB") << QString(4096, QLatin1Char('A'))
                           << QString(127, QLatin1Char('A')) + QChar(0x2026);
}

// Tries one name in four places: as the program that holds the port, as the owner of a stale lock,
// as part of the device and as the system's words.
void TestFailureTexts::namesFromOutsideAreShownAsText() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    PortFailure f = at(Kind::HeldByProgram);
    f.holder = {name, 4711};
    QCOMPARE(FailureTexts::text(f), Port + " is in use by " + shown +
                                        " (process 4711).\nClose that program, then try again.");
    // Only the sentence about the owner is checked, with its quotes and the ", so" after it, which
    // shows that the name ends where it should.
    f = lockAt(Lock::StaleNotOurs, name);
    f.lockPid = 4711;
    QVERIFY2(FailureTexts::text(f).contains("It belongs to the user \"" + shown + "\", so"),
             qPrintable(FailureTexts::text(f)));
    // The device and the system's words come from outside too; they are shown whole, and the
    // message keeps its own lines: the text, a blank line, the device.
    f = at(Kind::PortFailed, "/dev/" + name);
    f.systemText = name;
    const QString message = FailureTexts::message(f);
    // The text of a PortFailed is systemText alone, so the only line breaks are the two before
    // "Device:". One that got through from the name would raise the count.
    QCOMPARE(message.count(QLatin1Char('\n')), 2);
    QVERIFY2(std::none_of(message.begin(), message.end(),
                          [](QChar c) {
                              // Other_Control covers the C0 and C1 controls and DEL; the line feed
                              // is let through because it was counted above. U+2028 and U+202E
                              // belong to other Unicode categories and have to be named one by
                              // one.
                              return (c.category() == QChar::Other_Control &&
                                      c != QLatin1Char('\n')) ||
                                     c == QChar::LineSeparator || c == QChar(0x202E);
                          }),
             qPrintable(message));
}

// Nothing can be escaped inside single quotes in a shell, so a quote in the path has to close the
// string, add \' and open it again: it's becomes 'it'\''s'.
void TestFailureTexts::lockPathIsQuotedForTheShell() {
    PortFailure f = lockAt(Lock::NoPid);
    f.lockPath = QStringLiteral("/run/lock/LCK..it's");
    QVERIFY2(FailureTexts::text(f).endsWith(QStringLiteral("sudo rm -f '/run/lock/LCK..it'\\''s'")),
             qPrintable(FailureTexts::text(f)));
}

QTEST_GUILESS_MAIN(TestFailureTexts)
#include "tst_failuretexts.moc"

void TestFailureTexts::wordsOtherReaders_data() {
    using Unseen = OtherReaders::Unseen;
    // A row holds the reader that was seen, what an unseen one did, and the program likely to be
    // behind it, in that order.
    QTest::addColumn<OtherReaders>("readers");
    QTest::addColumn<QString>("text");
    const Holder manager{QStringLiteral("ModemManager"), 612};
    // With nothing to report the text is empty, not a sentence saying so.
    QTest::newRow("none") << OtherReaders{} << QString();
    // A reader that was seen outranks the rest: Unseen::Read and process 612 are set as well, yet
    // the text names only minicom and keeps ModemManager as a condition.
    QTest::newRow("one seen, named as it is")
        << OtherReaders{{QStringLiteral("minicom"), 4711}, Unseen::Read, manager}
        << "minicom (process 4711) has the port open too and may take the phone's answer. Close "
           "it; if it is ModemManager: sudo systemctl stop ModemManager";
    // Nobody is seen and nobody is likely, so the advice stays general.
    QTest::newRow("opened unseen")
        << OtherReaders{{}, Unseen::Opened, {}}
        << "Another program opened the port during the wait and may have taken the phone's "
           "answer; this account cannot see which. Close any other program that uses the port.";
    // Unseen::Read changes "opened" to "read from", and the likely program takes the place of the
    // general advice, with its process number and the command that stops it.
    QTest::newRow("read unseen, ModemManager running")
        << OtherReaders{{}, Unseen::Read, manager}
        << "Another program read from the port during the wait and may have taken the phone's "
           "answer; this account cannot see which. It is likely ModemManager (process 612), "
           "which is running: sudo systemctl stop ModemManager";
}

void TestFailureTexts::wordsOtherReaders() {
    QFETCH(OtherReaders, readers);
    QFETCH(QString, text);
    QCOMPARE(FailureTexts::otherReaders(readers), text);
}
