// SPDX-License-Identifier: MIT
#include "phoneport.h"
#include "portsystem.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Clock = portsystem::Clock;

// Bytes the port keeps from the phone between reads; what comes beyond waits in the driver.
constexpr qint64 ReadBufferSize = 4096;

// How often the wait for the phone looks at the line without being woken: a device node can go
// without a word from the line.
constexpr std::chrono::milliseconds LookAtLineEvery{500};
// How often it looks for another program reading the line: each look reads every process's
// descriptors in /proc, so less often.
constexpr std::chrono::seconds LookForReadersEvery{3};

// How long a frame may take to leave the port before it counts as stuck: twice its time on
// the line, and half a second for the system's own delays.
Clock::duration drainAllowance(double wireMs) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(2 * wireMs + 500));
}

void require(bool condition, const char* what) {
    if (!condition) {
        throw PreconditionError(what);
    }
}

} // namespace

struct PhonePort::Impl {
    explicit Impl(PhonePort* owner) : serial(owner) {}

    // The device as the port's system calls and failures see it.
    static portsystem::Target target(const PhonePort& port) {
        return {port.m_port,       port.m_choice.device,
                port.m_realDevice, port.m_choice.fallback,
                port.m_reached,    port.m_impl->checks.liveLineStatus};
    }

    QSerialPort serial;
    portsystem::OpenChecks checks; // for m_realDevice, found when it was chosen
};

PhonePort::PhonePort(PortDevices devices, QObject* parent)
    : QObject(parent), m_devices(std::move(devices)), m_impl(std::make_unique<Impl>(this)) {
    m_impl->serial.setReadBufferSize(ReadBufferSize);
    // COM 1 until the first run says otherwise; the system's ports are listed only then.
    m_choice = choosePort(1, m_devices, {});
    m_realDevice = followLinks(m_choice.device);
    m_impl->checks = portsystem::prepareChecks(Impl::target(*this), m_lockFolders);
}

PhonePort::~PhonePort() = default;

bool PhonePort::isOpen() const {
    return m_impl->serial.isOpen();
}

void PhonePort::setLockFolders(const QStringList& folders) {
    m_lockFolders = folders;
    m_impl->checks = portsystem::prepareChecks(Impl::target(*this), m_lockFolders);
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
    m_impl->checks = portsystem::prepareChecks(Impl::target(*this), m_lockFolders);
}

void PhonePort::setLineSettings(const LineSettings& settings) {
    require(!isOpen(), "setLineSettings() while the port is open");
    if (!parseLineSettings(settings)) {
        PortFailure f =
            portsystem::failureOf(Impl::target(*this), PortFailure::Kind::InvalidSettings);
        f.settings = settings.text;
        throw PortError(f);
    }
    m_settings = settings;
}

void PhonePort::open() {
    require(!isOpen(), "open() while the port is open");
    const auto config = parseLineSettings(m_settings);
    require(config.has_value(), "the stored line settings are valid");

    if (const auto refused = portsystem::checkBeforeOpen(Impl::target(*this), m_impl->checks)) {
        fail(*refused);
    }
    m_impl->serial.clearError();
    m_impl->serial.setPortName(m_realDevice);
    // Set while closed, QSerialPort applies these as part of open(); a device that refuses
    // them fails the open with its own text. The whole line is set once more right after it,
    // from a known state (see portsystem.h).
    const LineConfig forOpen = portsystem::configForOpen(*config);
    m_impl->serial.setBaudRate(forOpen.baudRate);
    m_impl->serial.setParity(forOpen.parity);
    m_impl->serial.setDataBits(forOpen.dataBits);
    m_impl->serial.setStopBits(forOpen.stopBits);
    m_impl->serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_impl->serial.open(QIODevice::ReadWrite)) {
        fail(portsystem::explainOpenFailure(Impl::target(*this), m_impl->serial.error(),
                                            m_impl->serial.errorString()));
    }
    m_reached = true;
    if (const auto refused =
            portsystem::setLine(Impl::target(*this), m_impl->serial.handle(), *config)) {
        fail(*refused);
    }
    setModemLines();
}

void PhonePort::setModemLines() {
    const bool ok =
        m_impl->serial.setDataTerminalReady(false) && m_impl->serial.setRequestToSend(true);
    if (!ok) {
        if (!portsystem::modemLinesUnsupported(m_impl->serial.handle(), m_impl->serial.error())) {
            failLine();
        }
        // No modem lines on this device: the line works without them.
        m_impl->serial.clearError();
    }
}

void PhonePort::close() {
    require(isOpen(), "close() while the port is closed");
    m_impl->serial.close();
}

void PhonePort::write(const BusFrame& frame) {
    require(isOpen(), "write() while the port is closed");
    const QByteArray data = frame.toByteArray();
    const double wireMs = wireTimeMs(data.size(), *parseLineSettings(m_settings));
    const Clock::time_point deadline = Clock::now() + drainAllowance(wireMs);
    const auto stuck = [&] {
        PortFailure f =
            portsystem::failureOf(Impl::target(*this), PortFailure::Kind::DrainDeadline);
        f.deadlineMs = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(drainAllowance(wireMs)).count());
        f.wireMs = int(std::ceil(wireMs));
        fail(f);
    };
    if (m_impl->serial.write(data) != data.size()) {
        failLine();
    }
    // QSerialPort::close() drops whatever is still buffered, so wait until all of it is out...
    while (m_impl->serial.bytesToWrite() > 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            stuck();
        }
        if (!m_impl->serial.waitForBytesWritten(int(left))) {
            if (m_impl->serial.error() == QSerialPort::TimeoutError) {
                stuck();
            }
            failLine();
        }
    }
    // ...and until the driver has put it on the wire.
    if (auto failure = portsystem::drain(Impl::target(*this), m_impl->serial.handle(), deadline)) {
        if (failure->kind == PortFailure::Kind::DrainDeadline) {
            stuck();
        }
        fail(*failure);
    }
}

QByteArray PhonePort::readAvailable() {
    require(isOpen(), "readAvailable() while the port is closed");
    return m_impl->serial.readAll();
}

WaitResult PhonePort::waitForPhone(const YieldHook& yield) {
    require(!isOpen(), "waitForPhone() while the port is open");
    open();
    // Only what comes from now on counts: a byte from before may be anything, and Qt 6.8 throws
    // such bytes away at every open already.
    m_impl->serial.clear(QSerialPort::Input);
    m_waiting = true;
    m_cancelRequested = false;
    // QSerialPort alone misses a hang-up on some Qt versions: the line is watched here too.
    const std::unique_ptr<QObject> watch =
        portsystem::watchLine(m_impl->serial.handle(), [this] { wakeUp(); });
    // Other programs' opens and reads, from after the port's own open.
    bool used = false;
    const std::unique_ptr<portsystem::DeviceUses> uses =
        portsystem::watchUses(Impl::target(*this), [this, &used] {
            used = true;
            wakeUp();
        });
    QTimer look;
    look.callOnTimeout(this, &PhonePort::wakeUp);
    look.start(LookAtLineEvery);
    const auto done = qScopeGuard([this] {
        m_waiting = false;
        m_cancelRequested = false;
        if (m_readers.seen.pid != 0 || m_readers.unseen != OtherReaders::Unseen::None) {
            m_readers = {};
            emit otherReaderChanged(m_readers);
        }
        if (isOpen()) {
            close();
        }
    });
    // The first look once the wait has lasted a moment: a phone already answering never waits
    // for a walk through /proc.
    Clock::time_point lastReaderLook = Clock::now();
    Clock::time_point nextReaderLook = lastReaderLook + LookAtLineEvery;
    // What was done to the device since the last look, by a process not named yet.
    OtherReaders::Unseen unnamed = OtherReaders::Unseen::None;

    for (;;) {
        yield();
        if (m_cancelRequested) {
            return WaitResult::Cancelled;
        }
        const QSerialPort::SerialPortError error = m_impl->serial.error();
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
            failLine();
        }
        // Only whether anything came matters; the bytes themselves are dropped.
        if (!readAvailable().isEmpty()) {
            return WaitResult::PhoneAnswered;
        }
        const portsystem::LineNews news =
            portsystem::lookAtLine(Impl::target(*this), m_impl->serial.handle());
        if (news.failure) {
            fail(*news.failure);
        }
        if (news.data) {
            return WaitResult::PhoneAnswered;
        }
        // No byte has come to the port, so every read and open up to here was another
        // process's (the port's own open came before the watch).
        if (used) {
            used = false;
            unnamed = std::max(unnamed, uses->take());
            // Looked for soon, while it may still be there; at most once a LookAtLineEvery,
            // however often it reads.
            if (unnamed != OtherReaders::Unseen::None) {
                nextReaderLook = std::min(nextReaderLook, lastReaderLook + LookAtLineEvery);
            }
        }
        if (Clock::now() >= nextReaderLook) {
            lastReaderLook = Clock::now();
            nextReaderLook = lastReaderLook + LookForReadersEvery;
            lookForReaders(std::exchange(unnamed, OtherReaders::Unseen::None));
        }
    }
}

void PhonePort::lookForReaders(OtherReaders::Unseen unnamed) {
    OtherReaders now = m_readers;
    now.seen = portsystem::otherReader(Impl::target(*this));
    // A process seen with the port open is named, and what was done meanwhile is put down to
    // it; with none, whoever did it was another user's (root's, say) or has gone already.
    if (now.seen.pid == 0 && unnamed > now.unseen) {
        now.unseen = unnamed;
        now.likely = portsystem::likelyReader();
    }
    if (now.seen.pid != m_readers.seen.pid || now.unseen != m_readers.unseen ||
        now.likely.pid != m_readers.likely.pid) {
        m_readers = now;
        emit otherReaderChanged(m_readers);
    }
}

void PhonePort::cancelWait() {
    if (!m_waiting) {
        return;
    }
    m_cancelRequested = true;
    wakeUp();
}

void PhonePort::wakeUp() {
    if (m_sleep != nullptr) {
        m_woken = true;
        m_sleep->quit();
    }
}

void PhonePort::waitForNextEvent() {
    if (!isOpen() || m_cancelRequested || m_impl->serial.bytesAvailable() > 0 ||
        m_impl->serial.error() != QSerialPort::NoError) {
        // Nothing to sleep for: one pass of the program's events, as any yield gives.
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop sleep;
    m_sleep = &sleep;
    m_woken = false;
    connect(&m_impl->serial, &QSerialPort::readyRead, &sleep, [this] { wakeUp(); });
    connect(&m_impl->serial, &QSerialPort::errorOccurred, &sleep, [this] { wakeUp(); });
    sleep.exec();
    m_sleep = nullptr;
    if (!m_woken) {
        // Nothing of ours ended the loop: QCoreApplication::exit() or quit() did, and the
        // program is ending.
        m_cancelRequested = true;
    }
}

void PhonePort::failLine() {
    fail(portsystem::explainLineFailure(Impl::target(*this), m_impl->serial.handle(),
                                        m_impl->serial.error(), m_impl->serial.errorString()));
}

void PhonePort::fail(const PortFailure& failure) {
    if (isOpen()) {
        // What is still queued goes, so the close does not wait for a line that is stuck.
        m_impl->serial.clear(QSerialPort::Output);
        m_impl->serial.close();
    }
    throw PortError(failure);
}
