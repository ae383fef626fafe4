// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// One frame for the phone's bus, put on the line exactly as stored: no terminator, no encoding.
class BusFrame {
public:
    static constexpr std::size_t MaxSize = 12;

    constexpr BusFrame(const std::array<std::uint8_t, MaxSize>& bytes, std::size_t size)
        : m_bytes(bytes), m_size(size) {}

    constexpr std::span<const std::uint8_t> bytes() const { return {m_bytes.data(), m_size}; }
    constexpr std::size_t size() const { return m_size; }
    QByteArray toByteArray() const {
        return {reinterpret_cast<const char*>(m_bytes.data()), static_cast<qsizetype>(m_size)};
    }

    friend constexpr bool operator==(const BusFrame& a, const BusFrame& b) {
        if (a.m_size != b.m_size) {
            return false;
        }
        for (std::size_t i = 0; i < a.m_size; ++i) {
            if (a.m_bytes[i] != b.m_bytes[i]) {
                return false;
            }
        }
        return true;
    }

private:
    std::array<std::uint8_t, MaxSize> m_bytes;
    std::size_t m_size;
};

namespace bus {

inline constexpr std::uint8_t FrameStart = 0x1F;
inline constexpr std::uint8_t PhoneAddress = 0x00;
inline constexpr std::uint8_t ComputerAddress = 0x10;
inline constexpr std::uint8_t CommandType = 0x40;
inline constexpr std::uint8_t AckType = 0x7F;
inline constexpr std::size_t CommandSize = 12;
inline constexpr std::size_t AckSize = 6;

// XOR of every byte given; appended as the last byte, it makes the XOR of a whole frame zero.
constexpr std::uint8_t xorChecksum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        sum ^= b;
    }
    return sum;
}

constexpr BusFrame commandFrame(const std::array<std::uint8_t, 4>& payload, std::uint8_t sequence) {
    std::array<std::uint8_t, BusFrame::MaxSize> b{
        FrameStart, PhoneAddress, ComputerAddress, CommandType, 0x00,     0x04,
        payload[0], payload[1],   payload[2],      payload[3],  sequence, 0};
    b[11] = xorChecksum({b.data(), 11});
    return {b, CommandSize};
}

constexpr BusFrame ackFrame(std::uint8_t sequence) {
    std::array<std::uint8_t, BusFrame::MaxSize> b{FrameStart, PhoneAddress, ComputerAddress,
                                                  AckType, sequence};
    b[5] = xorChecksum({b.data(), 5});
    return {b, AckSize};
}

} // namespace bus

inline constexpr BusFrame OpeningFrame = bus::commandFrame({0x00, 0x01, 0x64, 0x01}, 0x01);
inline constexpr BusFrame MonitorOnFrame = bus::commandFrame({0x00, 0x01, 0x7E, 0xF3}, 0x02);
inline constexpr BusFrame MonitorOffFrame = bus::commandFrame({0x00, 0x01, 0x7E, 0xF1}, 0x02);
inline constexpr BusFrame AckFrame4 = bus::ackFrame(0x04);
inline constexpr BusFrame AckFrame5 = bus::ackFrame(0x05);

// The frames above by name, for reading back what went on the line.
struct NamedFrame {
    const BusFrame* frame;
    const char* name;
};
inline constexpr std::array<NamedFrame, 5> KnownFrames{{{&OpeningFrame, "OpeningFrame"},
                                                        {&MonitorOnFrame, "MonitorOnFrame"},
                                                        {&MonitorOffFrame, "MonitorOffFrame"},
                                                        {&AckFrame4, "AckFrame4"},
                                                        {&AckFrame5, "AckFrame5"}}};
