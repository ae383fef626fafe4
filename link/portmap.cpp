// SPDX-License-Identifier: MIT
#include "portmap.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

// Where a USB adapter sorts: ttyUSB* before ttyACM*, each by number, known by its name in
// whichever folder the listing found it; Windows' adapters by their COM number.
std::optional<std::pair<int, int>> usbRank(const ListedPort& port) {
    static const QRegularExpression pattern(QStringLiteral("(^|/)tty(USB|ACM)(\\d+)$"));
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"));
    if (const QRegularExpressionMatch m = pattern.match(port.device); m.hasMatch()) {
        return std::pair{m.captured(2) == QLatin1String("USB") ? 0 : 1, m.captured(3).toInt()};
    }
    if (const QRegularExpressionMatch m = com.match(port.device); port.usbAdapter && m.hasMatch()) {
        return std::pair{0, m.captured(1).toInt()};
    }
    return std::nullopt;
}

QList<ListedPort> usbAdapters(const QList<ListedPort>& present) {
    QList<ListedPort> usb;
    std::copy_if(present.begin(), present.end(), std::back_inserter(usb),
                 [](const ListedPort& p) { return usbRank(p).has_value(); });
    std::sort(usb.begin(), usb.end(),
              [](const ListedPort& a, const ListedPort& b) { return *usbRank(a) < *usbRank(b); });
    return usb;
}

bool isUart(const ListedPort& port) {
    static const QRegularExpression pattern(QStringLiteral("(^|/)ttyS\\d+$"));
    return port.uart || pattern.match(port.device).hasMatch();
}

// The listed port a device name stands for: its own name, or one of its links.
const ListedPort* find(const QList<ListedPort>& ports, const QString& device) {
    const auto it = std::find_if(ports.begin(), ports.end(), [&](const ListedPort& p) {
        return p.device == device || p.links.contains(device);
    });
    return it == ports.end() ? nullptr : &*it;
}

const QString& pinned(PortNumber number, const PortDevices& devices) {
    return number == 2 ? devices.com2 : devices.com1;
}

const QString& conventional(PortNumber number, const PortDevices& devices) {
    return number == 2 ? devices.conventional2 : devices.conventional1;
}

// The listed device a pinned one is, else the device itself, links followed.
QString pinnedDevice(const QString& device, const QList<ListedPort>& present) {
    if (const ListedPort* listed = find(present, device)) {
        return listed->device; // pinned perhaps through a by-id link the listing knows
    }
    return followLinks(device);
}

// The choice for `number` when nothing is pinned, leaving out the device `taken`.
PortChoice findPort(PortNumber number, const PortDevices& devices, const QList<ListedPort>& present,
                    const QString& taken) {
    if (const ListedPort* uart = find(present, conventional(number, devices))) {
        return {uart->device, uart->description, false, PortChoice::Source::Uart};
    }
    for (const ListedPort& usb : usbAdapters(present)) {
        if (usb.device != taken) {
            return {usb.device, usb.description, false, PortChoice::Source::UsbAdapter};
        }
    }
    // Each conventional port belongs to its own number, even where that number is pinned.
    const QList<const ListedPort*> conventionalPorts{find(present, devices.conventional1),
                                                     find(present, devices.conventional2)};
    for (const ListedPort& uart : present) {
        if (isUart(uart) && uart.device != taken && !conventionalPorts.contains(&uart)) {
            return {uart.device, uart.description, false, PortChoice::Source::OtherUart};
        }
    }
    return {conventional(number, devices), {}, true, PortChoice::Source::Fallback};
}

} // namespace

PortChoice choosePort(PortNumber number, const PortDevices& devices,
                      const QList<ListedPort>& present) {
    if (const QString& device = pinned(number, devices); !device.isEmpty()) {
        const ListedPort* listed = find(present, device);
        return {device, listed ? listed->description : QString(), false,
                PortChoice::Source::Pinned};
    }
    QString taken;
    if (number == 2) {
        // COM 2 takes the next port: not the one COM 1 stands for.
        taken = devices.com1.isEmpty() ? findPort(1, devices, present, {}).device
                                       : pinnedDevice(devices.com1, present);
    } else if (!devices.com2.isEmpty()) {
        taken = pinnedDevice(devices.com2, present); // COM 1 goes first, but not onto a pin
    }
    return findPort(number, devices, present, taken);
}

bool mayStandIn(const ListedPort& port) {
    return isUart(port) || usbRank(port).has_value();
}

bool standsFor(const PortChoice& choice, const ListedPort& port) {
    return port.device == choice.device || port.links.contains(choice.device);
}

QString followLinks(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? path : target;
}
