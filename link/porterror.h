#pragma once

#include <QString>

#include <stdexcept>

// A failure reported by the serial port: the device and the port's own text travel with it.
class PortError : public std::runtime_error {
public:
    PortError(const QString& device, const QString& portText);

    const QString& device() const { return m_device; }
    const QString& portText() const { return m_portText; }
    // The text for the user: the port's own words and the device they concern.
    QString message() const;

private:
    QString m_device;
    QString m_portText;
};

// A call made in a state the port does not allow (settings changed while open, a write while
// closed, ...): a mistake in the program, never in the user's hands.
class PreconditionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};
