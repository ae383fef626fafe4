// SPDX-License-Identifier: MIT
#pragma once

#include "phoneline.h"
#include "porterror.h"
#include "portmap.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class QEventLoop;

// The one serial port to the phone, over QSerialPort.
//
// - setPort() picks the device for a port number (see PortDevices) each time it is called, so a
//   cable plugged in after start-up is found at the next run.
// - The port is open only while a caller holds it open; the port number and the line settings
//   may change only while it is closed, and writes happen only while it is open. A call against
//   these rules throws PreconditionError.
// - The device is followed through links when it is chosen, so the port's lock and its failures
//   name the device other programs lock; open() asks the system first whether the port is free
//   (other programs' locks, see portsystem.h).
// - No flow control. Modem lines: DTR is held low and RTS high while the port is open, as the
//   phone's data cables expect on this bus. A device without modem lines (a pseudo-terminal,
//   some USB adapters) rejects the request; that is not a failure, the line works without them.
// - write() returns only after every byte of the frame has left the port (written and drained),
//   so a close() right after it never cuts a frame short; but no later than a deadline from the
//   frame's wire time (twice it, plus half a second), after which the frame is thrown away.
// - Every failure closes the port and throws PortError carrying a PortFailure: what happened
//   (a hang-up, a vanished device, a lock, a holder, the port's own error, ...), the device and
//   the system's own words. What the failure was is found out by portsystem_*.cpp.
class PhonePort : public QObject, public PhoneLine {
    Q_OBJECT
public:
    explicit PhonePort(PortDevices devices, QObject* parent = nullptr);
    ~PhonePort() override;

    void setPort(PortNumber number);
    // The device `number` stands for at this moment, without selecting it.
    PortChoice choiceFor(PortNumber number) const;
    PortNumber port() const { return m_port; }
    // The device the next open() uses, as configured (possibly a link).
    QString device() const { return m_choice.device; }
    // What the system says of that device, if anything.
    QString deviceDescription() const { return m_choice.description; }
    // Where to look for other programs' locks; by default where QSerialPort and other serial
    // programs keep them.
    void setLockFolders(const QStringList& folders);

    void setLineSettings(const LineSettings& settings) override;
    const LineSettings& lineSettings() const { return m_settings; }

    void open() override;
    void close() override;
    bool isOpen() const;
    void write(const BusFrame& frame) override;
    // Everything received and not yet read; possibly nothing.
    QByteArray readAvailable();

    // Opens the port and calls yield until at least one byte has arrived after the open, then
    // closes the port. The content is never looked at. A port failure meanwhile (the line hung
    // up, the device went) ends the wait with PortError; cancelWait(), or the application
    // quitting while waitForNextEvent() is the yield, ends it with Cancelled.
    WaitResult waitForPhone(const YieldHook& yield) override;
    // Abandons a wait in progress (the program is quitting). Does nothing when no wait runs.
    void cancelWait();
    bool isWaiting() const { return m_waiting; }

    // The yield for waitForPhone(): runs the program's events, sleeping until the port has news
    // (data, an error, a hang-up), the wait is cancelled, the application quits or it is time
    // for another look at the line, so a long wait for the phone costs next to no CPU.
    void waitForNextEvent();
    YieldHook sleepingYield() {
        return [this] { waitForNextEvent(); };
    }

signals:
    // During the wait: another program has the device open too and may take the phone's answer
    // (`readers.seen`), or none has any longer (pid 0); or one that could not be seen opened it
    // or read from it meanwhile (`readers.unseen`, told for the rest of the wait). The wait goes
    // on either way; at its end, nothing again.
    void otherReaderChanged(const OtherReaders& readers);

private:
    // The serial port and what the system was asked of the device: the platform's side, kept
    // out of this header.
    struct Impl;

    [[noreturn]] void fail(const PortFailure& failure);
    [[noreturn]] void failLine();
    void setModemLines();
    void wakeUp(); // ends the sleep of waitForNextEvent(), if it sleeps
    // During the wait: looks through /proc for other readers, `unnamed` having been done to the
    // device since the last look, and tells what changed.
    void lookForReaders(OtherReaders::Unseen unnamed);

    PortDevices m_devices;
    PortNumber m_port = 1;
    PortChoice m_choice;
    QString m_realDevice; // m_choice.device with links followed, when it was chosen
    std::optional<QStringList> m_lockFolders;
    LineSettings m_settings = InitialSettings;
    std::unique_ptr<Impl> m_impl;
    bool m_reached = false; // the device opened since setPort(): a later loss is a hang-up
    bool m_waiting = false;
    bool m_cancelRequested = false;
    QEventLoop* m_sleep = nullptr; // the loop waitForNextEvent() runs, while it runs
    bool m_woken = false;
    OtherReaders m_readers; // what the wait has told of other readers
};
