// SPDX-License-Identifier: MIT
// Windows: the ports Qt's listing finds in the device database (SetupAPI) and the registry;
// neither it nor the USB check here opens a port.
#include "portlist.h"

#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>
#include <vector>

// The order matters: windows.h first, and initguid.h before devguid.h, so that the class GUIDs
// are defined here.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <winioctl.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

namespace {

// A USB device is this many levels above its port at most (a hub, a composite device, a
// vendor's own bus driver such as FTDIBUS); past it the walk has left the USB tree.
constexpr int MaxLevelsUp = 8;

QString instanceId(DEVINST node) {
    std::vector<wchar_t> id(MAX_DEVICE_ID_LEN + 1, 0);
    if (CM_Get_Device_IDW(node, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return {};
    }
    return QString::fromWCharArray(id.data()).toUpper();
}

// Whether the device node or one of its parents is a USB device ("USB\VID_0403&PID_6001\...").
bool onUsb(DEVINST node) {
    for (int level = 0; level <= MaxLevelsUp; ++level) {
        if (instanceId(node).startsWith(QLatin1String("USB\\"))) {
            return true;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            return false;
        }
        node = parent;
    }
    return false;
}

// The "PortName" the port's driver keeps in the device's registry key (COM3, ...).
QString portName(HDEVINFO set, SP_DEVINFO_DATA* device) {
    const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t name[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(name) - sizeof(wchar_t); // keeps a terminating zero
    const LONG result =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? QString::fromWCharArray(name) : QString();
}

// The names of the present ports that sit on a USB device, from the ports class and from
// drivers that register only the COM port interface.
QSet<QString> usbPortNames() {
    QSet<QString> names;
    const struct {
        const GUID* guid;
        DWORD flags;
    } sets[] = {{&GUID_DEVCLASS_PORTS, DIGCF_PRESENT},
                {&GUID_DEVINTERFACE_COMPORT, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE}};
    for (const auto& [guid, flags] : sets) {
        const HDEVINFO set = SetupDiGetClassDevsW(guid, nullptr, nullptr, flags);
        if (set == INVALID_HANDLE_VALUE) {
            continue;
        }
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            const QString name = portName(set, &device);
            if (!name.isEmpty() && onUsb(device.DevInst)) {
                names.insert(name.toUpper());
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    return names;
}

QString describe(const QSerialPortInfo& info) {
    QStringList details;
    if (!info.manufacturer().isEmpty() && !info.description().isEmpty() &&
        !info.description().contains(info.manufacturer())) {
        details << info.manufacturer();
    }
    if (!info.serialNumber().isEmpty()) {
        details << QStringLiteral("serial %1").arg(info.serialNumber());
    }
    QString text = info.description().isEmpty() ? info.manufacturer() : info.description();
    if (!details.isEmpty()) {
        text += (text.isEmpty() ? QStringLiteral("(%1)") : QStringLiteral(" (%1)"))
                    .arg(details.join(QStringLiteral(", ")));
    }
    return text;
}

int comNumber(const QString& name) {
    return name.startsWith(QLatin1String("COM")) ? name.mid(3).toInt() : 0;
}

} // namespace

PortListing listSystemPorts() {
    PortListing listing;
    const QSet<QString> usb = usbPortNames();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ListedPort port{info.portName(), describe(info)};
        port.usbAdapter = usb.contains(info.portName().toUpper());
        listing.seen.append(port);
    }
    // Qt lists the device classes one after the other; people know ports by number.
    std::stable_sort(listing.seen.begin(), listing.seen.end(),
                     [](const ListedPort& a, const ListedPort& b) {
                         return comNumber(a.device) < comNumber(b.device);
                     });
    return listing;
}

QString conventionalDevice(PortNumber number) {
    return number == 2 ? QStringLiteral("COM2") : QStringLiteral("COM1");
}
