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

// The choice for `number` when nothing is pinned, leaving out the adapter `taken`.
PortChoice findPort(PortNumber number, const PortDevices& devices, const QList<ListedPort>& present,
                    const QString& taken) {
    const QString& conventional = number == 2 ? devices.conventional2 : devices.conventional1;
    if (const ListedPort* uart = find(present, conventional)) {
        return {uart->device, uart->description, false, PortChoice::Source::Uart};
    }
    for (const ListedPort& usb : usbAdapters(present)) {
        if (usb.device != taken) {
            return {usb.device, usb.description, false, PortChoice::Source::UsbAdapter};
        }
    }
    return {conventional, {}, true, PortChoice::Source::Fallback};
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
        // COM 2 takes the next adapter: not the one COM 1 stands for.
        if (devices.com1.isEmpty()) {
            taken = findPort(1, devices, present, {}).device;
        } else if (const ListedPort* listed = find(present, devices.com1)) {
            taken = listed->device; // pinned perhaps through a by-id link the listing knows
        } else {
            taken = followLinks(devices.com1);
        }
    }
    return findPort(number, devices, present, taken);
}

QString followLinks(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? path : target;
}
