#include "phoneport.h"

#include "porterror.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <grp.h>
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

} // namespace

PhonePort::PhonePort(PortDevices devices, QObject* parent)
    : QObject(parent), m_devices(std::move(devices)), m_serial(this) {
    m_serial.setReadBufferSize(ReadBufferSize);
}

void PhonePort::setPort(PortNumber number) {
    require(!isOpen(), "setPort() while the port is open");
    require(number == 1 || number == 2, "setPort() takes 1 or 2");
    m_port = number;
}

QString PhonePort::device() const {
    return m_port == 2 ? m_devices.com2 : m_devices.com1;
}

void PhonePort::setLineSettings(const LineSettings& settings) {
    require(!isOpen(), "setLineSettings() while the port is open");
    if (!parseLineSettings(settings)) {
        throw PortError(device(),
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

    m_serial.clearError();
    m_serial.setPortName(device());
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
    if (m_serial.write(data) != data.size()) {
        fail(m_serial.errorString());
    }
    // QSerialPort::close() drops whatever is still buffered, so wait until all of it is out.
    while (m_serial.bytesToWrite() > 0) {
        if (!m_serial.waitForBytesWritten(WriteTimeoutMs)) {
            fail(m_serial.errorString());
        }
    }
#ifdef Q_OS_UNIX
    // And until the driver has put it on the wire.
    if (::tcdrain(m_serial.handle()) != 0) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
#endif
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
            fail(m_serial.errorString());
        }
        // Only whether anything came matters; the bytes themselves are dropped.
        if (!readAvailable().isEmpty()) {
            return WaitResult::PhoneAnswered;
        }
    }
}

void PhonePort::cancelWait() {
    if (m_waiting) {
        m_cancelRequested = true;
    }
}

void PhonePort::waitForNextEvent() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void PhonePort::fail(const QString& text) {
    if (isOpen()) {
        m_serial.close();
    }
    throw PortError(device(), text);
}

QString PhonePort::openFailureText() const {
    QString text = m_serial.errorString();
#ifdef Q_OS_UNIX
    if (m_serial.error() == QSerialPort::PermissionError) {
        struct stat info {};
        const QByteArray path = QFile::encodeName(device());
        if (::stat(path.constData(), &info) == 0 && ::access(path.constData(), R_OK | W_OK) != 0) {
            if (const group* owner = ::getgrgid(info.st_gid)) {
                text += QStringLiteral(
                            "\nThe device belongs to the group \"%1\": ask for your user to be "
                            "added to it, then log in again.")
                            .arg(QString::fromLocal8Bit(owner->gr_name));
            }
        } else {
            // Allowed to use the device, yet refused: its lock is held.
            text += QStringLiteral("\nAnother program may be using the port.");
        }
    }
#endif
    return text;
}
