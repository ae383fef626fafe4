// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Splits the bytes a phone receives into bus frames, checking each as the phone would.
class FrameDecoder {
public:
    struct Frame {
        qsizetype offset; // where it began in everything fed so far
        QByteArray bytes; // the whole frame, checksum included
        QString name;     // OpeningFrame, AckFrame4, ... or empty for a frame not known here
        quint8 type;
        quint8 sequence;
    };

    // Takes more bytes; returns the frames they completed.
    std::vector<Frame> feed(const QByteArray& bytes);

    // Set once a frame was malformed: where it began, and why. Nothing is decoded after that.
    std::optional<qsizetype> malformedAt() const { return m_malformedAt; }
    const QString& problem() const { return m_problem; }
    // Bytes of a frame begun but not finished.
    qsizetype pending() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    qsizetype m_consumed = 0;
    std::optional<qsizetype> m_malformedAt;
    QString m_problem;
};
