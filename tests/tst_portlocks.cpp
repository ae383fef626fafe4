// Other programs' locks and holders on the port. Locks are made in a folder of the test's own
// and the code is pointed at it, so no lock of the machine's is ever touched.
#include "phoneport.h"
#include "porterror.h"
#include "portlock.h"
#include "testpty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

// Runs the open helper as uid and gid 65534, in no groups but `groups`.
QString openAsNobody(const QString& device, const QString& folder, const QString& groups = {}) {
    QProcess p;
    QStringList args{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534")};
    args << (groups.isEmpty() ? QStringLiteral("--clear-groups")
                              : QStringLiteral("--groups=") + groups);
    args << QCoreApplication::applicationDirPath() + QStringLiteral("/portopen") << device
         << folder;
    p.start(QStringLiteral("setpriv"), args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

class TestPortLocks : public QObject {
    Q_OBJECT
private slots:
    void locksOnThePort_data();
    void locksOnThePort();
    void otherProgramsReadOurLock();
    void ordinaryUser_data();
    void ordinaryUser();
};

void TestPortLocks::locksOnThePort_data() {
    QTest::addColumn<QString>("lock");     // what the lock file holds; empty: no lock
    QTest::addColumn<bool>("throughLink"); // COM 1 is a link to the device
    QTest::addColumn<QString>("refusal");  // empty: the frame reaches the line
    QTest::addColumn<bool>("lockStays");
    QTest::newRow("no lock") << QString() << false << QString() << false;
    QTest::newRow("stale, Qt's format") << "DEAD\nminicom\nthishost\n"
                                        << false << QString() << false;
    QTest::newRow("stale, conventional format") << "%10 DEAD\n" << false << QString() << false;
    QTest::newRow("live holder") << "%10 LIVE\n"
                                 << false << "is in use by sleep (process LIVE)" << true;
    QTest::newRow("no readable process number") << "garbage\n"
                                                << false << "holds no process number" << true;
    QTest::newRow("link, the device held") << "%10 LIVE\n"
                                           << true << "is in use by sleep (process LIVE)" << true;
}

void TestPortLocks::locksOnThePort() {
    QFETCH(QString, lock);
    QFETCH(bool, throughLink);
    QFETCH(QString, refusal);
    QFETCH(bool, lockStays);
    Pty pty;
    QTemporaryDir folder;
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(holder.waitForStarted());
    const QString live = QString::number(holder.processId());
    const QString dead = QString::number(deadPid());

    const QString lockPath = folder.filePath(lockName(pty.slavePath()));
    if (!lock.isEmpty()) {
        lock.replace(QLatin1String("LIVE"), live).replace(QLatin1String("DEAD"), dead);
        if (lock.startsWith(QLatin1String("%10 "))) {
            const QString pid = lock.mid(4).trimmed();
            lock = pid.rightJustified(10, QLatin1Char(' ')) + QLatin1Char('\n');
        }
        writeFile(lockPath, lock.toLatin1());
    }
    QString device = pty.slavePath();
    if (throughLink) {
        device = folder.filePath(QStringLiteral("by-id-usb-cable"));
        QVERIFY(QFile::link(pty.slavePath(), device));
    }

    PhonePort port({device, device});
    port.setLockFolders({folder.path()});
    try {
        port.open();
        port.write(OpeningFrame);
        port.close();
        QVERIFY2(refusal.isEmpty(), "the port opened in spite of the lock");
        QCOMPARE(pty.take(), OpeningFrame.toByteArray());
    } catch (const PortError& e) {
        QVERIFY2(!refusal.isEmpty(), qPrintable(e.message()));
        refusal.replace(QLatin1String("LIVE"), live);
        QVERIFY2(e.portText().contains(refusal), qPrintable(e.portText()));
        QVERIFY2(e.portText().startsWith(QStringLiteral("COM 1 (")), qPrintable(e.portText()));
        if (refusal.contains(QLatin1String("no process number"))) {
            QVERIFY2(e.portText().contains(lockPath), qPrintable(e.portText()));
        }
        if (throughLink) {
            // Both names, so the user can tell what the link stands for.
            QCOMPARE(e.device(), QStringLiteral("%1 (%2)").arg(device, pty.slavePath()));
        }
        QCOMPARE(pty.take(), QByteArray()); // nothing reached the line
        QVERIFY(!port.isOpen());
    }
    QCOMPARE(QFileInfo::exists(lockPath), lockStays);
    holder.kill();
    holder.waitForFinished();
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
    // And this program, checking again, does not take it for a stranger's.
    port.close();
    QVERIFY(!QFileInfo::exists(path));
}

void TestPortLocks::ordinaryUser_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("stale lock it may not remove") << "stale";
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

    if (situation == QLatin1String("stale")) {
        const QString lockPath = folder.filePath(lockName(device));
        writeFile(lockPath, QString::number(deadPid()).rightJustified(10).toLatin1() + '\n');
        const QString said = openAsNobody(device, folder.path());
        QVERIFY2(said.contains(QStringLiteral("stale lock, %1").arg(lockPath)), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("sudo rm -f '%1'").arg(lockPath)), qPrintable(said));
        QVERIFY(QFileInfo::exists(lockPath)); // still root's
    } else if (situation == QLatin1String("denied")) {
        QVERIFY(::chmod(dev.constData(), 0620) == 0);
        QVERIFY(::chown(dev.constData(), 0, 5) == 0); // the terminal group, as ptys have it
        const QString said = openAsNobody(device, folder.path());
        QVERIFY2(said.contains(QLatin1String("Permission denied")), qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("belongs to the group \"tty\"")), qPrintable(said));
    } else {
        QVERIFY(::chmod(dev.constData(), 0666) == 0);
        // Another program holding the line for itself alone, without a lock file.
        const int held = ::open(dev.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(held >= 0);
        QVERIFY(::ioctl(held, TIOCEXCL) == 0);
        const QString said = openAsNobody(device, folder.path());
        ::close(held);
        QVERIFY2(said.contains(QLatin1String("is in use by")), qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("ModemManager or brltty")), qPrintable(said));
    }
    QCOMPARE(pty.take(), QByteArray());
}

QTEST_GUILESS_MAIN(TestPortLocks)
#include "tst_portlocks.moc"
