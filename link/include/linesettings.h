// SPDX-License-Identifier: MIT
#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

// Line settings as one text of four fields: baud, parity letter, data bits, stop bits.
// "9600,o,8,1" is 9600 baud, odd parity, 8 data bits, 1 stop bit.
struct LineSettings {
    QString text;
    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// What the port was at start-up and keeps until an enable run changes it.
inline const LineSettings InitialSettings{QStringLiteral("9600,n,8,1")};

struct LineConfig {
    qint32 baudRate;
    QSerialPort::Parity parity;
    QSerialPort::DataBits dataBits;
    QSerialPort::StopBits stopBits;
};

// The serial configuration the text describes, or nothing when it is not a valid text.
std::optional<LineConfig> parseLineSettings(const LineSettings& settings);

// The time `bytes` bytes take on a line at `config`, in milliseconds: each byte is a start
// bit, its data bits, a parity bit unless there is no parity, and its stop bits. The one
// formula the port's drain deadline and the benchmarks use.
double wireTimeMs(qsizetype bytes, const LineConfig& config);
