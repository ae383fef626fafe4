// SPDX-License-Identifier: MIT
#include "portlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

PortFailure lockProblem(const QString& path, PortFailure::Lock lock) {
    PortFailure f;
    f.kind = PortFailure::Kind::LockProblem;
    f.lockPath = path;
    f.lock = lock;
    return f;
}

PortFailure::Lock kindOfFile(mode_t mode) {
    using L = PortFailure::Lock;
    if (S_ISREG(mode)) {
        return L::None;
    }
    if (S_ISFIFO(mode)) {
        return L::Fifo;
    }
    if (S_ISDIR(mode)) {
        return L::Folder;
    }
    if (S_ISLNK(mode)) {
        return L::Link;
    }
    if (S_ISSOCK(mode)) {
        return L::Socket;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return L::Device;
    }
    return L::OtherKind;
}

// The user a file belongs to, when that is not the user this program runs as.
QString foreignOwner(const struct stat& info) {
    if (info.st_uid == ::geteuid()) {
        return {};
    }
    if (const passwd* user = ::getpwuid(info.st_uid)) {
        return QString::fromLocal8Bit(user->pw_name);
    }
    return QString::number(info.st_uid);
}

// The process number in a lock's first line: Qt's format ("4711\nlumivane\nhost\n...") or the
// conventional one ("      4711\n"). Nothing when it holds none that a process could have.
std::optional<qint64> parsePid(const QByteArray& content) {
    const qsizetype end = content.indexOf('\n');
    bool ok = false;
    const qint64 pid = content.left(end < 0 ? content.size() : end).trimmed().toLongLong(&ok);
    // Beyond what pid_t holds a number would wrap to a process group, or to every process.
    if (!ok || pid <= 0 || pid > INT_MAX) {
        return std::nullopt;
    }
    return pid;
}

// Whether a process runs; one of another user's counts (EPERM) as running.
bool processRuns(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    return errno == EPERM;
}

// One path under a lock's name, examined without trusting it: nothing when there is no lock
// there, else what it is. `holds` gets the process number of a readable lock.
std::optional<PortFailure> examine(const QString& path, struct stat& info, qint64& holds) {
    using L = PortFailure::Lock;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        PortFailure f = lockProblem(path, L::Unreadable);
        f.systemText = systemText(error);
        return f;
    }
    if (const L kind = kindOfFile(info.st_mode); kind != L::None) {
        PortFailure f = lockProblem(path, kind);
        f.lockOwner = foreignOwner(info);
        return f;
    }
    // O_NOFOLLOW and O_NONBLOCK: should a link or a FIFO be put in its place meanwhile, the
    // open fails or returns at once instead of following or waiting.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt; // gone meanwhile: its owner let go of the port
        }
        PortFailure f = lockProblem(path, error == ELOOP ? L::Link : L::Unreadable);
        f.lockOwner = foreignOwner(info);
        f.systemText = systemText(error);
        return f;
    }
    struct stat opened {};
    char bytes[32];
    ssize_t n = -1;
    int error = 0;
    if (::fstat(fd, &opened) != 0) {
        error = errno;
    } else if (S_ISREG(opened.st_mode) && opened.st_ino == info.st_ino &&
               opened.st_dev == info.st_dev) {
        // A lock's process number is on its first line; a few bytes hold it.
        n = ::read(fd, bytes, sizeof bytes);
        if (n < 0) {
            error = errno;
        }
    }
    ::close(fd);
    if (n < 0) {
        if (error == 0) { // something else was put there between the two looks
            PortFailure f = lockProblem(path, kindOfFile(opened.st_mode));
            if (f.lock == L::None) {
                f.lock = L::OtherKind;
            }
            f.lockOwner = foreignOwner(opened);
            return f;
        }
        PortFailure f = lockProblem(path, L::Unreadable);
        f.lockOwner = foreignOwner(info);
        f.systemText = systemText(error);
        return f;
    }
    const std::optional<qint64> pid = parsePid(QByteArray(bytes, n));
    if (!pid) {
        PortFailure f = lockProblem(path, L::NoPid);
        f.lockOwner = foreignOwner(info);
        return f;
    }
    holds = *pid;
    return std::nullopt;
}

// Removes a stale lock of this program's own user; what stands in the way otherwise.
std::optional<PortFailure> removeStale(const QString& path, const struct stat& info, qint64 pid) {
    using L = PortFailure::Lock;
    const QString owner = foreignOwner(info);
    if (!owner.isEmpty()) {
        // Another user's: not ours to remove, even where the folder would let us.
        PortFailure f = lockProblem(path, L::StaleNotOurs);
        f.lockPid = pid;
        f.lockOwner = owner;
        return f;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat now {};
    if (::lstat(name.constData(), &now) != 0) {
        return std::nullopt; // already gone
    }
    if (now.st_ino != info.st_ino || now.st_dev != info.st_dev) {
        // Replaced since it was read: look at it afresh next time rather than remove it blind.
        PortFailure f = lockProblem(path, L::StaleUndeletable);
        f.lockPid = pid;
        return f;
    }
    if (::unlink(name.constData()) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        PortFailure f = lockProblem(path, L::StaleUndeletable);
        f.lockPid = pid;
        f.systemText = systemText(error);
        return f;
    }
    return std::nullopt;
}

// The kernel's one-line record of a process, less the line's end: a name may hold line breaks
// of its own.
QString recordOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return {};
    }
    QByteArray record = file.read(4096);
    if (record.endsWith('\n')) {
        record.chop(1);
    }
    return QString::fromLocal8Bit(record);
}

// Whether descriptor `fd` of process `pid` was opened for reading: the access mode in the flags
// of /proc/PID/fdinfo/FD, a short file of the kernel's, read a few bytes at most.
bool opensForReading(int proc, const char* pid, const char* fd) {
    const QByteArray path = QByteArray(pid) + "/fdinfo/" + fd;
    const int info = ::openat(proc, path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (info < 0) {
        return true; // cannot tell: say so rather than miss a reader
    }
    char text[128];
    const ssize_t n = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (n <= 0) {
        return true;
    }
    text[n] = '\0';
    const char* flags = std::strstr(text, "flags:");
    if (flags == nullptr) {
        return true;
    }
    const long mode = std::strtol(flags + 6, nullptr, 8);
    return (mode & O_ACCMODE) != O_WRONLY;
}

} // namespace

QStringList lockFoldersFor(const QString& device) {
    // Plain system calls: this runs before every open, between one frame and the next.
    const QByteArray name = QFile::encodeName(lockNamesFor(device).first());
    QStringList folders;
    for (const QString& folder : qtLockFolders()) {
        const QByteArray path = QFile::encodeName(folder);
        if (::access(path.constData(), R_OK) == 0 &&
            (::access((path + '/' + name).constData(), F_OK) == 0 ||
             ::access(path.constData(), W_OK) == 0)) {
            folders << folder;
            break;
        }
    }
    folders << QStringLiteral("/var/lock");
    // /var/lock is a link to /run/lock on most systems: look in each folder once.
    QStringList unique;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const QString& folder : folders) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
            continue;
        }
        const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
        if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
            seen.push_back(id);
            unique << folder;
        }
    }
    return unique;
}

QStringList lockNamesFor(const QString& device) {
    const QString prefix = QStringLiteral("LCK..");
    QStringList names{prefix +
                      QString(qtPortName(device)).replace(QLatin1Char('/'), QLatin1Char('_'))};
    const QString own = prefix + QFileInfo(device).fileName();
    if (!names.contains(own)) {
        names << own;
    }
    return names;
}

std::optional<PortFailure> checkPortLocks(const QString& device, const QStringList& folders) {
    for (const QString& folder : folders) {
        for (const QString& name : lockNamesFor(device)) {
            const QString path = QDir(folder).filePath(name);
            struct stat info {};
            qint64 pid = 0;
            if (auto problem = examine(path, info, pid)) {
                return problem;
            }
            if (pid == 0) {
                continue; // no lock under this name
            }
            // A lock of this very process means the port is open elsewhere in it: the port
            // itself never looks while it has the device open.
            if (processRuns(pid)) {
                PortFailure f;
                f.kind = PortFailure::Kind::HeldByProgram;
                f.holder = holderOf(pid);
                f.lockPath = path;
                return f;
            }
            // Left behind by a program that ended without cleaning up.
            if (auto problem = removeStale(path, info, pid)) {
                return problem;
            }
        }
    }
    return std::nullopt;
}

Holder holderOf(qint64 pid) {
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    // The kernel keeps the name the program was started by, but only its first 15 characters.
    const QString comm = recordOf(proc + QStringLiteral("comm"));
    QString exe = QFileInfo(QFile::symLinkTarget(proc + QStringLiteral("exe"))).fileName();
    exe.remove(QStringLiteral(" (deleted)"));
    QFile cmdline(proc + QStringLiteral("cmdline"));
    QString argv0;
    if (cmdline.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QByteArray args = cmdline.read(4096);
        const qsizetype end = args.indexOf('\0'); // none in a first argument of 4 KiB or more
        argv0 = QFileInfo(QString::fromLocal8Bit(end < 0 ? args : args.left(end))).fileName();
    }
    Holder holder{comm, pid};
    constexpr qsizetype CommLength = 15; // the kernel's TASK_COMM_LEN less its final zero
    if (!comm.isEmpty() && comm.toLocal8Bit().size() < CommLength) {
        return holder; // whole already
    }
    // The executable names a program started through a link by the link's target, and the
    // command line can be rewritten by the program: take whichever goes on from the kernel's
    // record, else that record itself.
    for (const QString& whole : {exe, argv0}) {
        if (!whole.isEmpty() && (comm.isEmpty() || whole.startsWith(comm))) {
            holder.name = whole;
            break;
        }
    }
    return holder;
}

namespace {

// The first process in /proc, other than this one, that `matches` (given /proc's descriptor and
// the process's folder there) says yes to; pid 0 when none does.
qint64 findProcess(const std::function<bool(int proc, const char* pid)>& matches) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    const qint64 self = QCoreApplication::applicationPid();
    qint64 found = 0;
    while (found == 0) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr) {
            break;
        }
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (*end == '\0' && pid > 0 && pid != self && matches(::dirfd(proc), entry->d_name)) {
            found = pid;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace

Holder processHolding(const QString& device, bool readersOnly) {
    // Plain system calls: the wait for the phone looks now and then, and a desktop runs
    // hundreds of processes with dozens of descriptors each.
    const QByteArray wanted = QFile::encodeName(device);
    // The same path may name another terminal in another mount namespace (a container's own
    // /dev/pts): a match counts only where the open file is this very device node.
    struct stat node {};
    const bool known = ::stat(wanted.constData(), &node) == 0;
    const auto sameNode = [&](int fdDir, const char* fd) {
        struct stat open {};
        return !known || (::fstatat(fdDir, fd, &open, 0) == 0 && open.st_dev == node.st_dev &&
                          open.st_ino == node.st_ino);
    };
    const qint64 found = findProcess([&](int proc, const char* pid) {
        const QByteArray fdPath = QByteArray(pid) + "/fd";
        const int fdDir = ::openat(proc, fdPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0) {
            return false; // gone, or another user's
        }
        DIR* fds = ::fdopendir(fdDir);
        if (fds == nullptr) {
            ::close(fdDir);
            return false;
        }
        bool holds = false;
        while (const dirent* fd = ::readdir(fds)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(fdDir, fd->d_name, target, sizeof target);
            if (n == wanted.size() && std::memcmp(target, wanted.constData(), size_t(n)) == 0 &&
                sameNode(fdDir, fd->d_name) &&
                (!readersOnly || opensForReading(proc, pid, fd->d_name))) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        return holds;
    });
    return found != 0 ? holderOf(found) : Holder{};
}

Holder processNamed(const QByteArray& name) {
    const QByteArray record = name + '\n';
    const qint64 found = findProcess([&](int proc, const char* pid) {
        // A regular file of the kernel's, read a few bytes at most: a name is the process's own
        // choice, and anything longer than the one looked for is another name.
        const QByteArray path = QByteArray(pid) + "/comm";
        struct stat info {};
        if (::fstatat(proc, path.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            return false;
        }
        const int comm =
            ::openat(proc, path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (comm < 0) {
            return false; // gone
        }
        char text[64];
        const ssize_t n = ::read(comm, text, sizeof text);
        ::close(comm);
        return n == record.size() && std::memcmp(text, record.constData(), size_t(n)) == 0;
    });
    return found != 0 ? holderOf(found) : Holder{};
}
