#include "phoneport.h"

#include "porterror.h"
#include "portlock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Long enough for a frame on the slowest line we could be given; only a stuck device hits it.
constexpr int WriteTimeoutMs = 5000;
// Bytes the port keeps from the phone between reads; what comes beyond waits in the driver.
constexpr qint64 ReadBufferSize = 4096;

void require(bool condition, const char* what) {
    if (!condition) {
        throw PreconditionError(what);
    }
}

bool lineGoneErrno(int error) {
#ifdef Q_OS_UNIX
    return error == EIO || error == ENXIO || error == ENODEV || error == ENOENT;
#else
    Q_UNUSED(error);
    return false;
#endif
}

} // namespace

PhonePort::PhonePort(PortDevices devices, QObject* parent)
    : QObject(parent), m_devices(std::move(devices)), m_serial(this) {
    m_serial.setReadBufferSize(ReadBufferSize);
    // The errno behind a failure, read at once: by the time open() or write() returns, other
    // calls may have changed it.
    connect(&m_serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError) {
            m_errno = errno;
        }
    });
    // COM 1 until the first run says otherwise; the system's ports are listed only then.
    m_choice = choosePort(1, m_devices, {});
    m_realDevice = m_choice.device;
}

PortChoice PhonePort::choiceFor(PortNumber number) const {
    const bool pinned = !(number == 2 ? m_devices.com2 : m_devices.com1).isEmpty();
    return choosePort(number, m_devices,
                      !pinned && m_devices.listPorts ? m_devices.listPorts() : QList<ListedPort>());
}

void PhonePort::setPort(PortNumber number) {
    require(!isOpen(), "setPort() while the port is open");
    require(number == 1 || number == 2, "setPort() takes 1 or 2");
    m_port = number;
    m_choice = choiceFor(number);
    m_realDevice = followLinks(m_choice.device);
    m_reached = false;
}

void PhonePort::setLineSettings(const LineSettings& settings) {
    require(!isOpen(), "setLineSettings() while the port is open");
    if (!parseLineSettings(settings)) {
        throw PortError(label(),
                        QStringLiteral("Invalid line settings \"%1\": expected baud,parity,data "
                                       "bits,stop bits such as \"9600,o,8,1\"")
                            .arg(settings.text));
    }
    m_settings = settings;
}

void PhonePort::open() {
    require(!isOpen(), "open() while the port is open");
    const auto config = parseLineSettings(m_settings);
    require(config.has_value(), "the stored line settings are valid");

    m_realDevice = followLinks(m_choice.device);
#ifdef Q_OS_UNIX
    // Other programs lock the device under its own name; one that opened it through the same
    // link may have locked the link's name.
    QStringList paths{m_realDevice};
    if (m_choice.device != m_realDevice) {
        paths << m_choice.device;
    }
    for (const QString& path : paths) {
        const QStringList folders = m_lockFolders ? *m_lockFolders : lockFoldersFor(path);
        if (const auto refused = checkPortLocks(path, folders, portName())) {
            fail(*refused);
        }
    }
#endif
    m_serial.clearError();
    m_errno = 0;
    m_serial.setPortName(m_realDevice);
    // Set while closed, QSerialPort applies these as part of open(); a device that refuses
    // them fails the open with its own text.
    m_serial.setBaudRate(config->baudRate);
    m_serial.setParity(config->parity);
    m_serial.setDataBits(config->dataBits);
    m_serial.setStopBits(config->stopBits);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_serial.open(QIODevice::ReadWrite)) {
        fail(openFailureText());
    }
    m_reached = true;
    setModemLines();
}

void PhonePort::setModemLines() {
    const bool ok = m_serial.setDataTerminalReady(false) && m_serial.setRequestToSend(true);
    if (!ok) {
        if (m_serial.error() != QSerialPort::UnsupportedOperationError) {
            fail(m_serial.errorString());
        }
        // No modem lines on this device: the line works without them.
        m_serial.clearError();
    }
}

void PhonePort::close() {
    require(isOpen(), "close() while the port is closed");
    m_serial.close();
}

void PhonePort::write(const BusFrame& frame) {
    require(isOpen(), "write() while the port is closed");
    const QByteArray data = frame.toByteArray();
    const auto writeFailed = [this] {
        const QString lost = lineLostText(m_errno);
        fail(lost.isEmpty() ? m_serial.errorString() : lost);
    };
    if (m_serial.write(data) != data.size()) {
        writeFailed();
    }
    // QSerialPort::close() drops whatever is still buffered, so wait until all of it is out.
    while (m_serial.bytesToWrite() > 0) {
        if (!m_serial.waitForBytesWritten(WriteTimeoutMs)) {
            writeFailed();
        }
    }
    if (m_whileSending && stillSending()) {
        m_whileSending();
    }
#ifdef Q_OS_UNIX
    // And until the driver has put it on the wire.
    if (::tcdrain(m_serial.handle()) != 0) {
        const int error = errno;
        const QString lost = lineLostText(error);
        fail(lost.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : lost);
    }
#endif
}

bool PhonePort::stillSending() const {
#ifdef Q_OS_LINUX
    const int fd = m_serial.handle();
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        return true; // bytes wait in the driver
    }
    unsigned int status = 0;
    if (::ioctl(fd, TIOCSERGETLSR, &status) == 0 && (status & TIOCSER_TEMT) == 0) {
        return true; // the UART is still shifting them out
    }
#endif
    return false;
}

QByteArray PhonePort::readAvailable() {
    require(isOpen(), "readAvailable() while the port is closed");
    return m_serial.readAll();
}

WaitResult PhonePort::waitForPhone(const YieldHook& yield) {
    require(!isOpen(), "waitForPhone() while the port is open");
    open();
    m_waiting = true;
    m_cancelRequested = false;
    const auto done = qScopeGuard([this] {
        m_waiting = false;
        m_cancelRequested = false;
        if (isOpen()) {
            close();
        }
    });

    for (;;) {
        yield();
        if (m_cancelRequested) {
            return WaitResult::Cancelled;
        }
        const QSerialPort::SerialPortError error = m_serial.error();
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
            fail(lostDuringWaitText());
        }
        // Only whether anything came matters; the bytes themselves are dropped.
        if (!readAvailable().isEmpty()) {
            return WaitResult::PhoneAnswered;
        }
    }
}

void PhonePort::cancelWait() {
    if (!m_waiting) {
        return;
    }
    m_cancelRequested = true;
    if (m_sleep != nullptr) {
        m_woken = true;
        m_sleep->quit();
    }
}

void PhonePort::waitForNextEvent() {
    if (!isOpen() || m_cancelRequested || m_serial.bytesAvailable() > 0 ||
        m_serial.error() != QSerialPort::NoError) {
        // Nothing to sleep for: one pass of the program's events, as any yield gives.
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop sleep;
    m_sleep = &sleep;
    m_woken = false;
    const auto wake = [this] {
        m_woken = true;
        if (m_sleep != nullptr) {
            m_sleep->quit();
        }
    };
    connect(&m_serial, &QSerialPort::readyRead, &sleep, wake);
    connect(&m_serial, &QSerialPort::errorOccurred, &sleep, wake);
    sleep.exec();
    m_sleep = nullptr;
    if (!m_woken) {
        // Nothing of ours ended the loop: QCoreApplication::exit() or quit() did, and the
        // program is ending.
        m_cancelRequested = true;
    }
}

void PhonePort::fail(const QString& text) {
    if (isOpen()) {
        m_serial.close();
    }
    throw PortError(label(), text);
}

QString PhonePort::label() const {
    if (m_realDevice != m_choice.device) {
        return QStringLiteral("%1 (%2)").arg(m_choice.device, m_realDevice);
    }
    return m_choice.device;
}

QString PhonePort::portName() const {
    return QStringLiteral("COM %1 (%2)").arg(m_port).arg(label());
}

QString PhonePort::lineLostText(int error) const {
#ifdef Q_OS_UNIX
    if (!m_reached) {
        return {};
    }
    if (!QFileInfo::exists(m_realDevice)) {
        return QStringLiteral("The line to %1 was hung up and the device is gone (cable "
                              "unplugged?).")
            .arg(label());
    }
    if (lineGoneErrno(error)) {
        return QStringLiteral("The line to %1 was hung up (cable unplugged?).").arg(label());
    }
#else
    Q_UNUSED(error);
#endif
    return {};
}

QString PhonePort::lostDuringWaitText() const {
#ifdef Q_OS_UNIX
    // A read that found the end of the line sets no errno, so the port's text may be about an
    // earlier call. Ask the line itself what happened.
    if (!QFileInfo::exists(m_realDevice)) {
        return lineLostText(ENOENT);
    }
    const int fd = m_serial.handle();
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        char byte = 0;
        const ssize_t n = ready > 0 ? ::read(fd, &byte, 1) : -1;
        const int error = errno;
        if ((p.revents & (POLLHUP | POLLERR)) != 0 || n == 0 || (n < 0 && lineGoneErrno(error))) {
            return lineLostText(EIO);
        }
    }
#endif
    return m_serial.errorString();
}

QString PhonePort::openFailureText() const {
    QString text = m_serial.errorString();
#ifdef Q_OS_UNIX
    const int error = m_errno;
    if (lineGoneErrno(error) || m_serial.error() == QSerialPort::DeviceNotFoundError) {
        if (QString lost = lineLostText(error); !lost.isEmpty()) {
            return lost;
        }
        if (m_choice.fallback) {
            return QStringLiteral("COM %1 has no serial port behind it: no UART at %2, and no "
                                  "USB serial cable is plugged in.")
                .arg(m_port)
                .arg(m_choice.device);
        }
        return text;
    }
    if (error == EBUSY) {
        const qint64 holder = processHolding(m_realDevice);
        const QString who =
            holder == 0 ? QStringLiteral("another program") : describeProcess(holder);
        return QStringLiteral("%1 is in use by %2, which holds it for itself alone.\nUSB serial "
                              "adapters are often taken by ModemManager or brltty; stop or "
                              "remove that program, then try again.")
            .arg(portName(), who);
    }
    if (m_serial.error() == QSerialPort::PermissionError) {
        struct stat info {};
        const QByteArray path = QFile::encodeName(m_realDevice);
        if (::stat(path.constData(), &info) == 0 && ::access(path.constData(), R_OK | W_OK) != 0) {
            if (const group* owner = ::getgrgid(info.st_gid)) {
                return text +
                       QStringLiteral("\nThe device belongs to the group \"%1\": ask for your user "
                                      "to be added to it, then log in again.")
                           .arg(QString::fromLocal8Bit(owner->gr_name));
            }
        } else {
            // Allowed to use the device, yet refused: its lock is held.
            return text + QStringLiteral("\nAnother program may be using the port.");
        }
    }
#endif
    return text;
}
