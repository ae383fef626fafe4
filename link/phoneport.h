#pragma once

#include "phoneline.h"

#include <QObject>
#include <QSerialPort>

// The serial port number chosen in the main window: 1 for "COM 1", 2 for "COM 2".
using PortNumber = int;

// The devices behind the two port numbers (on Linux /dev/ttyS0 and /dev/ttyS1 unless the build
// says otherwise).
struct PortDevices {
    QString com1;
    QString com2;
};

// The one serial port to the phone, over QSerialPort.
//
// - The port is open only while a caller holds it open; the port number and the line settings
//   may change only while it is closed, and writes happen only while it is open. A call against
//   these rules throws PreconditionError.
// - No flow control. Modem lines: DTR is held low and RTS high while the port is open, as the
//   phone's data cables expect on this bus. A device without modem lines (a pseudo-terminal,
//   some USB adapters) rejects the request; that is not a failure, the line works without them.
// - write() returns only after every byte of the frame has left the port (written and drained),
//   so a close() right after it never cuts a frame short.
// - Every failure closes the port and throws PortError with the port's own text and the device.
class PhonePort : public QObject, public PhoneLine {
    Q_OBJECT
public:
    explicit PhonePort(PortDevices devices, QObject* parent = nullptr);

    void setPort(PortNumber number);
    PortNumber port() const { return m_port; }
    // The device the next open() uses.
    QString device() const;

    void setLineSettings(const LineSettings& settings) override;
    const LineSettings& lineSettings() const { return m_settings; }

    void open() override;
    void close() override;
    bool isOpen() const { return m_serial.isOpen(); }
    void write(const BusFrame& frame) override;
    // Everything received and not yet read; possibly nothing.
    QByteArray readAvailable();

    // Opens the port and calls yield until at least one byte has arrived, then closes the port.
    // The content is never looked at. A port failure meanwhile (the line hung up, say) ends the
    // wait with PortError; cancelWait() from inside yield ends it with Cancelled.
    WaitResult waitForPhone(const YieldHook& yield) override;
    // Abandons a wait in progress (the program is quitting). Does nothing when no wait runs.
    void cancelWait();
    bool isWaiting() const { return m_waiting; }

    // A yield that sleeps until the next event of the program (the port's incoming data is one)
    // and runs it, so a long wait for the phone costs next to no CPU.
    static void waitForNextEvent();

private:
    [[noreturn]] void fail(const QString& text);
    QString openFailureText() const;
    void setModemLines();

    PortDevices m_devices;
    PortNumber m_port = 1;
    LineSettings m_settings = InitialSettings;
    QSerialPort m_serial;
    bool m_waiting = false;
    bool m_cancelRequested = false;
};
