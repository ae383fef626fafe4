// SPDX-License-Identifier: MIT
// Other programs' locks and holders on the port. Locks are made in a folder of the test's own
// and the code is pointed at it, so no lock of the machine's is ever touched. What sits under a
// lock's name may have been put there by any local user: each hostile kind must end in a plain
// failure, promptly, with nothing sent and nothing of anyone else's removed.
#include "hangguard.h"
#include "phoneport.h"
#include "porterror.h"
#include "portlock.h"
#include "testpty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Kind = PortFailure::Kind;
using Lock = PortFailure::Lock;

// A process number that no longer runs.
qint64 deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

QString lockName(const QString& device) {
    return QStringLiteral("LCK..") + device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray conventional(qint64 pid) {
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// Runs the open helper as uid and gid 65534, in no groups but `groups`; what it printed, field
// by field.
QMap<QString, QString> openAsNobody(const QString& device, const QString& folder,
                                    const QString& groups = {}) {
    QProcess p;
    QStringList args{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534")};
    args << (groups.isEmpty() ? QStringLiteral("--clear-groups")
                              : QStringLiteral("--groups=") + groups);
    args << QCoreApplication::applicationDirPath() + QStringLiteral("/portopen") << device
         << folder;
    p.start(QStringLiteral("setpriv"), args);
    p.waitForFinished(10000);
    QMap<QString, QString> fields;
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n')) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        fields[space < 0 ? line : line.left(space)] = space < 0 ? QString() : line.mid(space + 1);
    }
    return fields;
}

// A program with a long name (longer than the kernel's 15 characters of /proc/PID/comm),
// started either as a copy of sleep or through a link to it.
struct LongNamedProgram {
    static inline const QString Name = QStringLiteral("serial-terminal-pro");
    QTemporaryDir dir;
    QProcess process;
    LongNamedProgram(bool throughLink, const QString& stdinFile = {}) {
        const QString path = dir.filePath(Name);
        const QString sleep = QStringLiteral("/bin/sleep");
        if (throughLink ? !QFile::link(sleep, path) : !QFile::copy(sleep, path)) {
            qFatal("cannot make %s", qPrintable(path));
        }
        // Only the copy's: through the link this would change the machine's own sleep.
        if (!throughLink) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        }
        if (!stdinFile.isEmpty()) {
            process.setStandardInputFile(stdinFile);
        }
        process.start(path, {QStringLiteral("30")});
        process.waitForStarted();
    }
    ~LongNamedProgram() {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

class TestPortLocks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_sleepMode = QFileInfo(QStringLiteral("/bin/sleep")).permissions(); }
    // The programs the tests start through links are the machine's: they stay as they were.
    void cleanupTestCase() {
        QCOMPARE(QFileInfo(QStringLiteral("/bin/sleep")).permissions(), m_sleepMode);
    }
    void locksOnThePort_data();
    void locksOnThePort();
    void holdersAreNamedInFull_data();
    void holdersAreNamedInFull();
    void aTerminalOfTheSameNameElsewhereHoldsNothing();
    void otherProgramsReadOurLock();
    void ordinaryUser_data();
    void ordinaryUser();

private:
    QFileDevice::Permissions m_sleepMode;
};

void TestPortLocks::locksOnThePort_data() {
    QTest::addColumn<QString>("setup");    // what sits under the lock's name
    QTest::addColumn<bool>("throughLink"); // COM 1 is a link to the device
    QTest::addColumn<int>("kind");         // -1: the frame reaches the line
    QTest::addColumn<int>("lock");
    QTest::addColumn<bool>("lockStays");
    const auto row = [](const char* name, const char* setup, int kind, Lock lock, bool stays,
                        bool link = false) {
        QTest::newRow(name) << setup << link << kind << int(lock) << stays;
    };
    row("no lock", "", -1, Lock::None, false);
    row("stale, Qt's format", "qt-dead", -1, Lock::None, false);
    row("stale, conventional format", "dead", -1, Lock::None, false);
    row("live holder", "live", int(Kind::HeldByProgram), Lock::None, true);
    row("link, the device held", "live", int(Kind::HeldByProgram), Lock::None, true, true);
    row("junk text", "junk", int(Kind::LockProblem), Lock::NoPid, true);
    row("empty file", "empty", int(Kind::LockProblem), Lock::NoPid, true);
    // Wider than pid_t: taken literally it would signal a process group, or every process.
    row("process number beyond pid_t", "huge", int(Kind::LockProblem), Lock::NoPid, true);
    row("a FIFO", "fifo", int(Kind::LockProblem), Lock::Fifo, true);
    row("a folder", "folder", int(Kind::LockProblem), Lock::Folder, true);
    row("a link to /dev/zero", "zero", int(Kind::LockProblem), Lock::Link, true);
    row("a link to a live lock", "link-to-live", int(Kind::LockProblem), Lock::Link, true);
    row("a socket", "socket", int(Kind::LockProblem), Lock::Socket, true);
    row("a device node", "device", int(Kind::LockProblem), Lock::Device, true);
    row("PID 2147483647 of another user", "foreign", int(Kind::LockProblem), Lock::StaleNotOurs,
        true);
}

void TestPortLocks::locksOnThePort() {
    QFETCH(QString, setup);
    QFETCH(bool, throughLink);
    QFETCH(int, kind);
    QFETCH(int, lock);
    QFETCH(bool, lockStays);
    Pty pty;
    QTemporaryDir folder;
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(holder.waitForStarted());
    const qint64 live = holder.processId();

    const QString lockPath = folder.filePath(lockName(pty.slavePath()));
    const QByteArray lockFile = QFile::encodeName(lockPath);
    if (setup == QLatin1String("qt-dead")) {
        writeFile(lockPath, QByteArray::number(deadPid()) + "\nminicom\nthishost\n");
    } else if (setup == QLatin1String("dead")) {
        writeFile(lockPath, conventional(deadPid()));
    } else if (setup == QLatin1String("live")) {
        writeFile(lockPath, conventional(live));
    } else if (setup == QLatin1String("junk")) {
        writeFile(lockPath, "garbage\n");
    } else if (setup == QLatin1String("empty")) {
        writeFile(lockPath, "");
    } else if (setup == QLatin1String("huge")) {
        writeFile(lockPath, "4294967295\n");
    } else if (setup == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(lockFile.constData(), 0644) == 0);
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lockPath));
    } else if (setup == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), lockPath));
    } else if (setup == QLatin1String("link-to-live")) {
        const QString real = folder.filePath(QStringLiteral("real-lock"));
        writeFile(real, conventional(live));
        QVERIFY(QFile::link(real, lockPath));
    } else if (setup == QLatin1String("socket")) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(lockFile.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, lockFile.constData(), size_t(lockFile.size()));
        QVERIFY(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        ::close(s);
    } else if (setup == QLatin1String("device")) {
        if (::geteuid() != 0) {
            QSKIP("making a device node needs root");
        }
        QVERIFY(::mknod(lockFile.constData(), S_IFCHR | 0644, makedev(1, 5)) == 0);
    } else if (setup == QLatin1String("foreign")) {
        if (::geteuid() != 0) {
            QSKIP("a lock of another user needs root to make");
        }
        writeFile(lockPath, conventional(2147483647));
        QVERIFY(::chown(lockFile.constData(), 65534, 65534) == 0);
    }
    QString device = pty.slavePath();
    if (throughLink) {
        device = folder.filePath(QStringLiteral("by-id-usb-cable"));
        QVERIFY(QFile::link(pty.slavePath(), device));
    }

    PhonePort port({device, device});
    port.setLockFolders({folder.path()});
    try {
        const HangGuard guard(5);
        port.open();
        port.write(OpeningFrame);
        port.close();
        QVERIFY2(kind == -1, "the port opened in spite of the lock");
        QCOMPARE(pty.take(), OpeningFrame.toByteArray());
    } catch (const PortError& e) {
        const PortFailure& f = e.failure();
        QVERIFY2(kind != -1, e.what());
        QCOMPARE(int(f.kind), kind);
        QCOMPARE(int(f.lock), lock);
        QCOMPARE(f.lockPath, lockPath);
        QCOMPARE(f.port, 1);
        QCOMPARE(f.device, device);
        QCOMPARE(f.realDevice, pty.slavePath()); // the link followed, both kept
        if (f.kind == Kind::HeldByProgram) {
            QCOMPARE(f.holder.pid, live);
            QCOMPARE(f.holder.name, QStringLiteral("sleep"));
        } else {
            QCOMPARE(f.holder.pid, 0);
        }
        if (f.lock == Lock::StaleNotOurs) {
            QCOMPARE(f.lockPid, 2147483647);
            QCOMPARE(f.lockOwner, QStringLiteral("nobody"));
        }
        QCOMPARE(pty.take(), QByteArray()); // nothing reached the line
        QVERIFY(!port.isOpen());
    }
    QFileInfo after(lockPath);
    after.setCaching(false);
    QCOMPARE(after.exists() || after.isSymLink(), lockStays);
    if (lockStays) {
        // Once the lock is out of the way the port works again: the program lives on.
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), lockPath});
        port.open();
        port.write(AckFrame4);
        port.close();
        QCOMPARE(pty.take(), AckFrame4.toByteArray());
    }
    holder.kill();
    holder.waitForFinished();
}

void TestPortLocks::holdersAreNamedInFull_data() {
    QTest::addColumn<bool>("throughLink"); // started through a link to sleep, not a copy
    QTest::addColumn<bool>("byLock");      // found by its lock, else by its open device
    QTest::newRow("copy, by its lock") << false << true;
    QTest::newRow("started through a link, by its lock") << true << true;
    QTest::newRow("copy, holding the device open") << false << false;
}

void TestPortLocks::holdersAreNamedInFull() {
    QFETCH(bool, throughLink);
    QFETCH(bool, byLock);
    Pty pty;
    QTemporaryDir folder;
    LongNamedProgram program(throughLink, byLock ? QString() : pty.slavePath());
    QVERIFY(program.process.state() == QProcess::Running);
    const qint64 pid = program.process.processId();
    Holder found;
    if (byLock) {
        writeFile(folder.filePath(lockName(pty.slavePath())), conventional(pid));
        PhonePort port({pty.slavePath(), pty.slavePath()});
        port.setLockFolders({folder.path()});
        try {
            port.open();
            QFAIL("opened a port another program holds");
        } catch (const PortError& e) {
            QCOMPARE(e.failure().kind, Kind::HeldByProgram);
            found = e.failure().holder;
        }
    } else {
        found = processHolding(pty.slavePath());
    }
    QCOMPARE(found.pid, pid);
    QCOMPARE(found.name, LongNamedProgram::Name); // not cut to "serial-terminal"
}

void TestPortLocks::aTerminalOfTheSameNameElsewhereHoldsNothing() {
    // A container has pseudo-terminals of its own, numbered from 0 like the machine's: one of
    // its programs holds its own /dev/pts/N while the phone's line is the machine's /dev/pts/N.
    Pty pty;
    const char* other = R"(import os, sys, time
keep = []
while len(keep) < 4096:
    keep.append(os.openpty())
    if os.ttyname(keep[-1][1]) == sys.argv[1]:
        print("holding", flush=True)
        time.sleep(60)
sys.exit(3))";
    QProcess elsewhere;
    elsewhere.start(QStringLiteral("unshare"),
                    {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                     QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t devpts -o newinstance,ptmxmode=0666 devpts "
                                    "/dev/pts && mount --bind /dev/pts/ptmx /dev/ptmx && "
                                    "exec python3 -c \"$0\" \"$1\""),
                     QString::fromUtf8(other), pty.slavePath()});
    const auto kill = qScopeGuard([&] {
        elsewhere.kill();
        elsewhere.waitForFinished();
    });
    QVERIFY(elsewhere.waitForStarted());
    while (!elsewhere.canReadLine() && elsewhere.waitForReadyRead(-1)) {
    }
    if (!elsewhere.canReadLine()) {
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminals of another namespace here: ") +
                         QString::fromLocal8Bit(elsewhere.readAllStandardError())));
    }
    QCOMPARE(processHolding(pty.slavePath()).pid, 0);
}

void TestPortLocks::otherProgramsReadOurLock() {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    port.open();
    // Our own lock, where QSerialPort keeps it: its first line is our process number, as any
    // serial program reads it.
    const QString path =
        QDir(lockFoldersFor(pty.slavePath()).first()).filePath(lockName(pty.slavePath()));
    QFile ours(path);
    QVERIFY2(ours.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(ours.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
    ours.close();
    port.close();
    QVERIFY(!QFileInfo::exists(path));
}

void TestPortLocks::ordinaryUser_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("stale lock of another user") << "stale";
    QTest::newRow("stale lock it may not remove") << "stale-own";
    QTest::newRow("lock it may not read") << "unreadable";
    QTest::newRow("permission denied") << "denied";
    QTest::newRow("held for exclusive use") << "exclusive";
}

void TestPortLocks::ordinaryUser() {
    QFETCH(QString, situation);
    if (::geteuid() != 0) {
        QSKIP("dropping to an ordinary user needs root");
    }
    Pty pty;
    QTemporaryDir folder;
    // A lock folder as systems have it: anyone may add a lock, only its owner may remove it.
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 01777) == 0);
    const QString device = pty.slavePath();
    const QByteArray dev = QFile::encodeName(device);
    const QString lockPath = folder.filePath(lockName(device));
    const QByteArray lockFile = QFile::encodeName(lockPath);
    QVERIFY(::chmod(dev.constData(), 0666) == 0);

    QMap<QString, QString> said;
    if (situation == QLatin1String("stale")) {
        const qint64 dead = deadPid();
        writeFile(lockPath, conventional(dead));
        said = openAsNobody(device, folder.path());
        QCOMPARE(said.value("kind"), QString::number(int(Kind::LockProblem)));
        QCOMPARE(said.value("lock"), QString::number(int(Lock::StaleNotOurs)));
        QCOMPARE(said.value("lockPid"), QString::number(dead));
        QCOMPARE(said.value("lockOwner"), QStringLiteral("root"));
        QVERIFY(QFileInfo::exists(lockPath)); // still root's
    } else if (situation == QLatin1String("stale-own")) {
        // nobody's own stale lock, in a folder where nobody may not remove files.
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
        writeFile(lockPath, conventional(deadPid()));
        QVERIFY(::chown(lockFile.constData(), 65534, 65534) == 0);
        said = openAsNobody(device, folder.path());
        QCOMPARE(said.value("lock"), QString::number(int(Lock::StaleUndeletable)));
        QCOMPARE(said.value("systemText"), QStringLiteral("Permission denied"));
        QVERIFY(QFileInfo::exists(lockPath));
    } else if (situation == QLatin1String("unreadable")) {
        writeFile(lockPath, conventional(deadPid()));
        QVERIFY(::chmod(lockFile.constData(), 0600) == 0);
        said = openAsNobody(device, folder.path());
        QCOMPARE(said.value("lock"), QString::number(int(Lock::Unreadable)));
        QCOMPARE(said.value("lockOwner"), QStringLiteral("root"));
        QCOMPARE(said.value("systemText"), QStringLiteral("Permission denied"));
    } else if (situation == QLatin1String("denied")) {
        QVERIFY(::chmod(dev.constData(), 0620) == 0);
        QVERIFY(::chown(dev.constData(), 0, 5) == 0); // the terminal group, as ptys have it
        said = openAsNobody(device, folder.path());
        QCOMPARE(said.value("kind"), QString::number(int(Kind::NoPermission)));
        QCOMPARE(said.value("systemText"), QStringLiteral("Permission denied"));
        QCOMPARE(said.value("group"), QStringLiteral("tty"));
    } else {
        // Another program holding the line for itself alone, without a lock file.
        const int held = ::open(dev.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(held >= 0);
        QVERIFY(::ioctl(held, TIOCEXCL) == 0);
        said = openAsNobody(device, folder.path());
        ::close(held);
        QCOMPARE(said.value("kind"), QString::number(int(Kind::HeldExclusively)));
        QCOMPARE(said.value("systemText"), QStringLiteral("Device or resource busy"));
    }
    QCOMPARE(pty.take(), QByteArray());
}

QTEST_GUILESS_MAIN(TestPortLocks)
#include "tst_portlocks.moc"
