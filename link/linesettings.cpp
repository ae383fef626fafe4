/*
 * Turns a line-settings text into the values QSerialPort takes, and computes how long bytes need
 * on a line so configured. Parsing goes field by field and gives up with nullopt at the first bad
 * one, so a caller gets a complete configuration or none.
 */
#include "linesettings.h"

#include <QStringList>

std::optional<LineConfig> parseLineSettings(const LineSettings& settings) {
    // Empty fields are kept: "9600,,8,1" still has four and fails at the parity, while a trailing
    // comma makes five and fails here.
    const QStringList fields = settings.text.split(u',');
    if (fields.size() != 4) {
        return std::nullopt;
    }
    LineConfig config{};

    bool ok = false;
    config.baudRate = fields[0].trimmed().toInt(&ok);
    if (!ok || config.baudRate <= 0) {
        return std::nullopt;
    }

    const QString parity = fields[1].trimmed().toLower();
    if (parity == u"n") {
        config.parity = QSerialPort::NoParity;
    } else if (parity == u"o") {
        config.parity = QSerialPort::OddParity;
    } else if (parity == u"e") {
        config.parity = QSerialPort::EvenParity;
    } else if (parity == u"m") {
        config.parity = QSerialPort::MarkParity;
    } else if (parity == u"s") {
        config.parity = QSerialPort::SpaceParity;
    } else {
        return std::nullopt;
    }

    const int dataBits = fields[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8) {
        return std::nullopt;
    }
    // The cast works because the DataBits enumerators equal their bit counts, 5 to 8.
    config.dataBits = static_cast<QSerialPort::DataBits>(dataBits);

    const QString stop = fields[3].trimmed();
    if (stop == u"1") {
        config.stopBits = QSerialPort::OneStop;
    } else if (stop == u"1.5") {
        config.stopBits = QSerialPort::OneAndHalfStop;
    } else if (stop == u"2") {
        config.stopBits = QSerialPort::TwoStop;
    } else {
        return std::nullopt;
    }
    return config;
}

double wireTimeMs(qsizetype bytes, const LineConfig& config) {
    const double stopBits = config.stopBits == QSerialPort::OneStop          ? 1.0
                            : config.stopBits == QSerialPort::OneAndHalfStop ? 1.5
                                                                             : 2.0;
    // With "9600,o,8,1" a byte takes 11 bits, so 12 bytes take 13.75 ms.
    const double bitsPerByte = 1.0 + double(config.dataBits) +
                               (config.parity == QSerialPort::NoParity ? 0.0 : 1.0) + stopBits;
    return double(bytes) * bitsPerByte * 1000.0 / double(config.baudRate);
}
