// SPDX-License-Identifier: MIT
#include "framedecoder.h"

#include "busframe.h"

namespace {

// Far more than any command to the phone carries.
constexpr int MaxPayload = 256;

// The whole frame must match, checksum included. Otherwise the name is a null string.
QString knownName(const QByteArray& bytes) {
    for (const NamedFrame& known : KnownFrames) {
        if (known.frame->toByteArray() == bytes) {
            return QLatin1String(known.name);
        }
    }
    return {};
}

} // namespace

// Cuts complete frames off the front of the buffer and keeps an unfinished tail for the next call,
// so input may be split anywhere. The first malformed frame stops decoding for good: later calls
// return nothing, but frames completed before it in the same call are still returned.
std::vector<FrameDecoder::Frame> FrameDecoder::feed(const QByteArray& bytes) {
    std::vector<Frame> out;
    if (m_malformedAt) {
        return out;
    }
    m_buffer += bytes;
    for (;;) {
        if (m_buffer.isEmpty()) {
            return out;
        }
        const auto byte = [&](int i) { return quint8(m_buffer[i]); };
        if (byte(0) != bus::FrameStart) {
            // Counts just the bytes of frames already cut off, so this is the stream offset of the
            // bad frame's first byte.
            m_malformedAt = m_consumed;
            m_problem = QStringLiteral("expected frame start 0x1F, got 0x%1")
                            .arg(byte(0), 2, 16, QLatin1Char('0'));
            return out;
        }
        if (m_buffer.size() < 4) {
            return out;
        }
        qsizetype size = 0;
        if (byte(3) == bus::AckType) {
            size = qsizetype(bus::AckSize);
        } else {
            if (m_buffer.size() < 6) {
                return out;
            }
            const int length = (byte(4) << 8) | byte(5);
            // Checked before waiting for the payload, or a corrupt length could hold the decoder
            // back for up to 65535 bytes. Bytes 01 01 give 257 and are refused.
            if (length > MaxPayload) {
                m_malformedAt = m_consumed;
                m_problem = QStringLiteral("implausible payload length %1").arg(length);
                return out;
            }
            size = 6 + length + 2; // header, payload, sequence, checksum
        }
        if (m_buffer.size() < size) {
            return out;
        }
        const QByteArray frame = m_buffer.first(size);
        if (byte(1) != bus::PhoneAddress || byte(2) != bus::ComputerAddress) {
            m_malformedAt = m_consumed;
            m_problem = QStringLiteral("unexpected addresses 0x%1 -> 0x%2")
                            .arg(byte(2), 2, 16, QLatin1Char('0'))
                            .arg(byte(1), 2, 16, QLatin1Char('0'));
            return out;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(frame.constData());
        // XOR over a frame that ends in the XOR of its other bytes gives zero.
        if (bus::xorChecksum({data, std::size_t(size)}) != 0) {
            m_malformedAt = m_consumed;
            m_problem = QStringLiteral("checksum mismatch");
            return out;
        }
        out.push_back({m_consumed, frame, knownName(frame), byte(3), byte(int(size) - 2)});
        m_buffer.remove(0, size);
        m_consumed += size;
    }
}
