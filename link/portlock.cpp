/*
 * Finds out whether another program has a serial port, from the lock files such programs leave and
 * from the open files listed in /proc. checkPortLocks goes through the given folders, trying the
 * names from lockNamesFor in each, and stops at the first lock that bars the port, returning a
 * text for the user. Locks whose process has ended are deleted on the way, so a check can change
 * the disk. lockFoldersFor supplies folders to search, and processHolding looks for a holder
 * without using locks at all.
 */
#include "portlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace {

// The folders QSerialPort tries, in its order; it takes the first readable one in which the
// lock exists or can be made.
const QStringList& qtLockFolders() {
    static const QStringList folders{
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    return folders;
}

// The name QSerialPort gives a device: its path less /dev/.
QString qtPortName(const QString& device) {
    const QString dev = QStringLiteral("/dev/");
    return device.startsWith(dev) ? device.mid(dev.size()) : device;
}

QString quoted(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// The process number a lock holds: Qt's format ("4711\nlumivane\nhost\n...") or the
// conventional one ("      4711\n"). Nothing when there is none to read.
std::optional<qint64> lockPid(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Trimming takes off the padding of the conventional format as well as the line end, so "
    // 4711\n" and "4711\n" both give 4711.
    const QByteArray firstLine = file.readLine(64).trimmed();
    bool ok = false;
    const qint64 pid = firstLine.toLongLong(&ok);
    if (!ok || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

bool processRuns(qint64 pid) {
#ifdef Q_OS_UNIX
    // Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM means
    // that it exists but belongs to another user, so it counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
    Q_UNUSED(pid);
    // With no way to ask here, each holder counts as alive, so that no lock is taken for stale and
    // deleted.
    return true;
#endif
}

} // namespace

QStringList lockFoldersFor(const QString& device) {
    // Relies on lockNamesFor putting QSerialPort's name first.
    const QString name = lockNamesFor(device).first();
    QStringList folders;
    for (const QString& folder : qtLockFolders()) {
        const QFileInfo info(folder);
        // An existing lock is enough even in a folder that cannot be written to. Only the first
        // match is added, as QSerialPort uses one folder.
        if (info.isReadable() &&
            (QFile::exists(folder + QLatin1Char('/') + name) || info.isWritable())) {
            folders << folder;
            break;
        }
    }
    folders << QStringLiteral("/var/lock");
    // /var/lock is a link to /run/lock on most systems: look in each folder once.
    QStringList unique;
    QStringList seen;
    for (const QString& folder : folders) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        // A folder that does not exist has an empty canonical path and is dropped here. The others
        // keep the spelling under which they were first met.
        if (!real.isEmpty() && !seen.contains(real)) {
            seen << real;
            unique << folder;
        }
    }
    return unique;
}

QStringList lockNamesFor(const QString& device) {
    const QString prefix = QStringLiteral("LCK..");
    // For /dev/pts/3 the names are LCK..pts_3 and LCK..3. For /dev/ttyUSB0 both come out as
    // LCK..ttyUSB0, which is then listed once.
    QStringList names{prefix +
                      QString(qtPortName(device)).replace(QLatin1Char('/'), QLatin1Char('_'))};
    const QString own = prefix + QFileInfo(device).fileName();
    if (!names.contains(own)) {
        names << own;
    }
    return names;
}

std::optional<QString> checkPortLocks(const QString& device, const QStringList& folders,
                                      const QString& port) {
    for (const QString& folder : folders) {
        for (const QString& name : lockNamesFor(device)) {
            const QString path = QDir(folder).filePath(name);
            if (!QFileInfo::exists(path)) {
                continue;
            }
            const std::optional<qint64> pid = lockPid(path);
            // Without a number nobody can tell whether the owner still runs, so the lock is left
            // in place and the decision goes to the user.
            if (!pid) {
                return QStringLiteral(
                           "%1 is locked by %2, which holds no process number that can be "
                           "read.\nIf no other program is using the port, remove the lock:\n"
                           "    sudo rm -f %3")
                    .arg(port, path, quoted(path));
            }
            if (*pid == QCoreApplication::applicationPid()) {
                continue; // our own, from a port this program has open
            }
            if (processRuns(*pid)) {
                return QStringLiteral("%1 is in use by %2.\nClose that program, then try again.")
                    .arg(port, describeProcess(*pid));
            }
            // Left behind by a program that ended without cleaning up.
            if (!QFile::remove(path) && QFileInfo::exists(path)) {
                // A failed removal matters only if the file is still there. If someone else
                // deleted it first, the port is no longer blocked by it and the search goes on.
                return QStringLiteral(
                           "%1 is blocked by a stale lock, %2, left by process %3 which no "
                           "longer runs, and this program may not remove it.\nRemove it, "
                           "then try again:\n    sudo rm -f %4")
                    .arg(port, path)
                    .arg(*pid)
                    .arg(quoted(path));
            }
        }
    }
    return std::nullopt;
}

QString describeProcess(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name = comm.open(QIODevice::ReadOnly)
                             ? QString::fromLocal8Bit(comm.readLine(64).trimmed())
                             : QString();
    // /proc may have no name to give, for instance when the process has just ended; the number
    // alone is shown then.
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                          : QStringLiteral("%1 (process %2)").arg(name).arg(pid);
}

// Returns the first match, or 0 when none is seen. Processes whose fd folder may not be listed,
// usually those of other users, yield no entries and go unnoticed, so 0 does not prove that the
// device is free.
qint64 processHolding(const QString& device) {
    const qint64 self = QCoreApplication::applicationPid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // /proc also holds folders that are not processes, such as "sys"; only names that are
        // wholly a number pass.
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == self) {
            continue;
        }
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        for (const QFileInfo& fd :
             fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // Compares paths as text, so `device` must be the real device path and not a link such
            // as those under /dev/serial/by-id.
            if (fd.symLinkTarget() == device) {
                return pid;
            }
        }
    }
    return 0;
}
