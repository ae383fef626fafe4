// SPDX-License-Identifier: MIT
// The Linux side of the port: lock files, holders in /proc, other users' opens seen by inotify,
// errno, and the drain (see portsystem.h).
#include "portsystem.h"

#include "linestatus_linux.h"
#include "portlock.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#ifndef sigev_notify_thread_id // the public name; glibc up to 2.41 at least has only its own
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace portsystem {

namespace {

using Kind = PortFailure::Kind;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool exists(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// Errors by which the line or the device behind it has gone away.
// What a read or write gets from a line that was hung up or a device that went away.
constexpr int GoneErrors[] = {EIO, ENXIO, ENODEV, ENOENT};

bool lineGone(int error) {
    return std::find(std::begin(GoneErrors), std::end(GoneErrors), error) != std::end(GoneErrors);
}

// The line failed with `error` (an errno just read) after the device was reached.
PortFailure lostLine(const Target& target, int error) {
    PortFailure f = failureOf(target, !exists(target.realDevice) ? Kind::DeviceGone
                                      : lineGone(error)          ? Kind::HungUp
                                                                 : Kind::PortFailed);
    f.systemText = systemText(error);
    return f;
}

QString groupOf(const QString& device) {
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0) {
        return {};
    }
    const group* owner = ::getgrgid(info.st_gid);
    return owner != nullptr ? QString::fromLocal8Bit(owner->gr_name) : QString();
}

// tcdrain() with a deadline. tcdrain has none of its own, and a driver that never reports its
// buffer empty would hold it for ever; a timer aimed at this thread interrupts it instead
// (the handler does nothing, and without SA_RESTART the call returns EINTR). The timer repeats
// after the deadline, so a signal that comes just before the call cannot be missed. This waits
// exactly as long as the kernel's own drain, no more, where polling the output queue could
// close before a USB adapter's own buffer is empty.
std::optional<int> tcdrainUntil(int fd, Clock::time_point deadline) {
    const int signal = SIGRTMIN;
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction before {};
    ::sigaction(signal, &quiet, &before);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event.sigev_notify_thread_id = ::gettid();
    timer_t timer{};
    const bool timed = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    if (timed) {
        const auto left = std::max(deadline - Clock::now(), Clock::duration(1000));
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
        itimerspec when{};
        when.it_value.tv_sec = s.count();
        when.it_value.tv_nsec = std::chrono::nanoseconds(left - s).count();
        when.it_interval.tv_nsec = 5'000'000;
        ::timer_settime(timer, 0, &when, nullptr);
    }
    std::optional<int> result;
    for (;;) {
        if (::tcdrain(fd) == 0) {
            result = 0;
            break;
        }
        const int error = errno;
        if (error != EINTR) {
            result = error;
            break;
        }
        if (Clock::now() >= deadline) {
            break; // nothing: the deadline passed
        }
    }
    if (timed) {
        ::timer_delete(timer);
    }
    ::sigaction(signal, &before, nullptr);
    return result;
}

// A UART whose line status is read live from its register: poll that, so the frame's end is
// seen within a fraction of a millisecond of its last stop bit, where the kernel's own drain
// looks only every few milliseconds. Short naps, as each look is two cheap ioctls and a nap
// ends later than asked. Nothing when the line cannot tell after all.
std::optional<std::optional<PortFailure>> pollTransmitter(const Target& target, int fd,
                                                          Clock::time_point deadline) {
    unsigned int status = 0;
    if (::ioctl(fd, TIOCSERGETLSR, &status) != 0) {
        const int error = errno;
        if (lineGone(error)) {
            return lostLine(target, error);
        }
        return std::nullopt; // no line status here (a USB adapter, a pseudo-terminal)
    }
    constexpr timespec Nap{0, 50'000};
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || ::ioctl(fd, TIOCSERGETLSR, &status) != 0) {
            const int error = errno;
            return lostLine(target, error);
        }
        if (queued == 0 && (status & TIOCSER_TEMT) != 0) {
            return std::optional<PortFailure>();
        }
        if (Clock::now() >= deadline) {
            return failureOf(target, Kind::DrainDeadline);
        }
        ::nanosleep(&Nap, nullptr);
    }
}

} // namespace

OpenChecks prepareChecks(const Target& target, const std::optional<QStringList>& lockFolders) {
    // Other programs lock the device under its own name; one that opened it through the same
    // link may have locked the link's name.
    QStringList paths{target.realDevice};
    if (target.device != target.realDevice) {
        paths << target.device;
    }
    OpenChecks checks;
    for (const QString& path : paths) {
        checks.lockFolders.emplace_back(path, lockFolders ? *lockFolders : lockFoldersFor(path));
    }
    struct stat info {};
    checks.liveLineStatus = ::stat(QFile::encodeName(target.realDevice).constData(), &info) == 0 &&
                            S_ISCHR(info.st_mode) && readsLineStatusLive(info.st_rdev);
    return checks;
}

std::optional<PortFailure> checkBeforeOpen(const Target& target, const OpenChecks& checks) {
    for (const auto& [path, folders] : checks.lockFolders) {
        if (auto found = checkPortLocks(path, folders)) {
            PortFailure f = failureOf(target, found->kind);
            f.holder = found->holder;
            f.lockPath = found->lockPath;
            f.lock = found->lock;
            f.lockPid = found->lockPid;
            f.lockOwner = found->lockOwner;
            f.systemText = found->systemText;
            return f;
        }
    }
    return std::nullopt;
}

LineConfig configForOpen(const LineConfig& config) {
    LineConfig open = config;
    open.parity = QSerialPort::NoParity;
    return open;
}

namespace {

speed_t speedOf(qint32 baudRate) {
    switch (baudRate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// The pseudo-terminal driver clears PARENB and forces CS8 whatever is asked: not a refusal.
bool isPseudoTerminal(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && ::major(info.st_rdev) >= 136 &&
           ::major(info.st_rdev) <= 143; // UNIX98_PTY_SLAVE_MAJOR and the seven after it
}

} // namespace

std::optional<PortFailure> setLine(const Target& target, Handle handle, const LineConfig& config) {
    termios wanted{};
    if (::tcgetattr(handle, &wanted) != 0) {
        return lostLine(target, errno);
    }
    ::cfmakeraw(&wanted); // raw bytes: no echo, no signals, no output processing
    wanted.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | PARMRK);
    wanted.c_iflag |= IGNPAR;
    wanted.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    wanted.c_cflag |= CLOCAL | CREAD;
    wanted.c_cflag |= config.dataBits == QSerialPort::Data5   ? CS5
                      : config.dataBits == QSerialPort::Data6 ? CS6
                      : config.dataBits == QSerialPort::Data7 ? CS7
                                                              : CS8;
    switch (config.parity) {
    case QSerialPort::OddParity:
        wanted.c_cflag |= PARENB | PARODD;
        break;
    case QSerialPort::EvenParity:
        wanted.c_cflag |= PARENB;
        break;
    case QSerialPort::MarkParity:
        wanted.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case QSerialPort::SpaceParity:
        wanted.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (config.stopBits != QSerialPort::OneStop) {
        wanted.c_cflag |= CSTOPB;
    }
    wanted.c_cc[VMIN] = 0;
    wanted.c_cc[VTIME] = 0;
    const speed_t speed = speedOf(config.baudRate);
    if (speed != B0) {
        ::cfsetspeed(&wanted, speed);
    }
    // glibc reads the settings back and fails the call with EINVAL when the device kept none of
    // the change (a pseudo-terminal dropping PARENB, say): what it kept is checked below.
    if (::tcsetattr(handle, TCSANOW, &wanted) != 0 && errno != EINVAL) {
        return lostLine(target, errno);
    }
    termios got{};
    if (::tcgetattr(handle, &got) != 0) {
        return lostLine(target, errno);
    }
    const bool pty = isPseudoTerminal(handle);
    const auto differs = [&](tcflag_t termios::*field, tcflag_t bits) {
        return (got.*field & bits) != (wanted.*field & bits);
    };
    const char* refused = nullptr;
    if (speed != B0 && (::cfgetospeed(&got) != speed || ::cfgetispeed(&got) != speed)) {
        refused = "speed";
    } else if (!pty && differs(&termios::c_cflag, CSIZE)) {
        refused = "data bits";
    } else if (differs(&termios::c_cflag,
                       pty ? tcflag_t(PARODD) : tcflag_t(PARENB | PARODD | CMSPAR))) {
        refused = "parity";
    } else if (differs(&termios::c_cflag, CSTOPB)) {
        refused = "stop bits";
    } else if (differs(&termios::c_cflag, CRTSCTS) || differs(&termios::c_iflag, IXON | IXOFF)) {
        refused = "flow control";
    } else if (differs(&termios::c_cflag, CLOCAL | CREAD) ||
               differs(&termios::c_lflag, ICANON | ECHO | ISIG | IEXTEN) ||
               differs(&termios::c_oflag, OPOST) || got.c_cc[VMIN] != 0 || got.c_cc[VTIME] != 0) {
        refused = "raw mode";
    }
    if (refused == nullptr) {
        return std::nullopt;
    }
    PortFailure f = failureOf(target, Kind::SettingRefused);
    f.settings = QString::fromLatin1(refused);
    return f;
}

PortFailure explainOpenFailure(const Target& target, QSerialPort::SerialPortError error,
                               const QString& errorString) {
    // QSerialPort's errno is long gone. Ask the device once more, with an open of our own whose
    // errno is read at once; O_NONBLOCK, so it never waits for a carrier, and closed at once.
    const QByteArray path = QFile::encodeName(target.realDevice);
    const int probe = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int why = probe < 0 ? errno : 0;
    if (probe >= 0) {
        ::close(probe);
    }
    PortFailure f = failureOf(target, Kind::PortFailed);
    f.systemText = why != 0 ? systemText(why) : errorString;
    if (why == 0) {
        if (error == QSerialPort::PermissionError) {
            // The device lets us in, yet QSerialPort refused: its lock is held.
            f.kind = Kind::HeldByProgram;
            f.holder = processHolding(target.realDevice);
            f.systemText = errorString;
        }
    } else if (target.reached && lineGone(why)) {
        f.kind = exists(target.realDevice) ? Kind::HungUp : Kind::DeviceGone;
    } else if (why == ENOENT || why == ENOTDIR || why == ENXIO || why == ENODEV ||
               (why == EIO && target.fallback)) { // a UART tried anyway that answers nothing
        f.kind = Kind::NoSuchPort;
    } else if (why == EACCES || why == EPERM) {
        f.kind = Kind::NoPermission;
        f.group = groupOf(target.realDevice);
    } else if (why == EBUSY) {
        f.kind = Kind::HeldExclusively;
        f.holder = processHolding(target.realDevice);
    }
    return f;
}

PortFailure explainLineFailure(const Target& target, Handle handle,
                               QSerialPort::SerialPortError error, const QString& errorString) {
    // A read that found the end of the line sets no errno, so what QSerialPort says may be about
    // an earlier call. Ask the line itself what happened.
    if (!exists(target.realDevice)) {
        return failureOf(target, Kind::DeviceGone);
    }
    pollfd p{handle, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        if ((p.revents & (POLLHUP | POLLERR)) != 0) {
            return failureOf(target, Kind::HungUp);
        }
        char byte = 0;
        const ssize_t n = ::read(handle, &byte, 1);
        if (n == 0) {
            return failureOf(target, Kind::HungUp);
        }
        if (n < 0) {
            const int error = errno;
            if (lineGone(error)) {
                return lostLine(target, error);
            }
        }
    }
    // A USB adapter's errors come a moment before its hang-up shows on the line, and Qt keeps
    // only the text of its errno: a device that went away is still told as such.
    const bool gone = error == QSerialPort::DeviceNotFoundError ||
                      std::any_of(std::begin(GoneErrors), std::end(GoneErrors),
                                  [&](int e) { return errorString == systemText(e); });
    PortFailure f = failureOf(target, gone ? Kind::HungUp : Kind::PortFailed);
    f.systemText = errorString;
    return f;
}

LineNews lookAtLine(const Target& target, Handle handle) {
    if (!exists(target.realDevice)) {
        return {false, failureOf(target, Kind::DeviceGone)};
    }
    pollfd p{handle, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return {};
    }
    // A hung-up terminal polls as POLLHUP (a pseudo-terminal's too, once its other end closed).
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return {false, failureOf(target, Kind::HungUp)};
    }
    // Readable: a byte, which is all the wait looks for, or the end of the line.
    char byte = 0;
    const ssize_t n = ::read(handle, &byte, 1);
    if (n > 0) {
        return {true, std::nullopt};
    }
    if (n == 0) {
        return {false, failureOf(target, Kind::HungUp)};
    }
    const int error = errno;
    if (error == EAGAIN || error == EINTR) {
        return {}; // QSerialPort read it first
    }
    return {false, lostLine(target, error)};
}

Holder otherReader(const Target& target) {
    return processHolding(target.realDevice, true); // a writer cannot take the answer
}

namespace {

// The kernel tells inotify of opens and reads per inode, whoever makes them: root's as well.
class WatchedNode : public DeviceUses {
public:
    WatchedNode(int fd, const std::function<void()>& news)
        : m_fd(fd), m_notifier(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this, news] {
                             // Quiet until take(), which the wait calls only once it has looked
                             // for the phone's byte: the port's own read of that byte is an
                             // event too, and must never be taken for another reader's.
                             m_notifier->setEnabled(false);
                             news();
                         });
    }
    ~WatchedNode() override {
        m_notifier.reset();
        ::close(m_fd);
    }
    WatchedNode(const WatchedNode&) = delete;
    WatchedNode& operator=(const WatchedNode&) = delete;

    OtherReaders::Unseen take() override {
        using Unseen = OtherReaders::Unseen;
        Unseen what = Unseen::None;
        char events[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, events, sizeof events);
            if (n <= 0) {
                break; // EAGAIN: all taken
            }
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                inotify_event event{};
                std::memcpy(&event, events + at, sizeof event);
                at += ssize_t(sizeof event + event.len);
                // Events lost to a full queue may have been reads.
                if ((event.mask & (IN_ACCESS | IN_Q_OVERFLOW)) != 0) {
                    what = Unseen::Read;
                } else if ((event.mask & IN_OPEN) != 0 && what == Unseen::None) {
                    what = Unseen::Opened;
                }
            }
        }
        m_notifier->setEnabled(true);
        return what;
    }

private:
    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

std::unique_ptr<DeviceUses> watchUses(const Target& target, const std::function<void()>& news) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return nullptr; // no inotify instance left for this user: the looks through /proc remain
    }
    // A read that takes nothing (an empty line) is no event: only one that may have taken the
    // phone's answer is.
    if (::inotify_add_watch(fd, QFile::encodeName(target.realDevice).constData(),
                            IN_OPEN | IN_ACCESS) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<WatchedNode>(fd, news);
}

Holder likelyReader() {
    return processNamed("ModemManager");
}

std::unique_ptr<QObject> watchLine(Handle handle, const std::function<void()>& news) {
    // A descriptor of its own: one event dispatcher keeps a single read notifier per descriptor,
    // and QSerialPort has that one.
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [news] { news(); });
    QObject::connect(notifier.get(), &QObject::destroyed, [fd] { ::close(fd); });
    return notifier;
}

bool modemLinesUnsupported(Handle /*handle*/, QSerialPort::SerialPortError error) {
    return error == QSerialPort::UnsupportedOperationError; // ENOTTY, EINVAL: no such lines
}

std::optional<PortFailure> drain(const Target& target, Handle handle, Clock::time_point deadline) {
    // Only a live register: other drivers' line status can be stale (see linestatus_linux.h).
    if (target.liveLineStatus) {
        if (auto polled = pollTransmitter(target, handle, deadline)) {
            return *polled;
        }
    }
    const std::optional<int> error = tcdrainUntil(handle, deadline);
    if (!error) {
        return failureOf(target, Kind::DrainDeadline);
    }
    if (*error != 0) {
        return lostLine(target, *error);
    }
    return std::nullopt;
}

} // namespace portsystem
