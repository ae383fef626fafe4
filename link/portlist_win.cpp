// SPDX-License-Identifier: MIT
// Windows: the ports Qt's listing finds in the device database (SetupAPI) and the registry;
// neither it nor the USB check here opens a port.
#include "portlist.h"
#include "visibletext.h"

#include <QHash>
#include <QSerialPortInfo>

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

// The node that tells a port's bus is this many levels above it at most (a hub, a composite
// device, a vendor's own bus driver such as FTDIBUS); past it the walk is lost.
constexpr int MaxLevelsUp = 8;

QString instanceId(DEVINST node) {
    std::vector<wchar_t> id(MAX_DEVICE_ID_LEN + 1, 0);
    if (CM_Get_Device_IDW(node, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return {};
    }
    return QString::fromWCharArray(id.data()).toUpper();
}

enum class Bus { Usb, Uart, Other };

// What a port sits on, from the nearest device node at or above it whose enumerator tells:
// USB ("USB\VID_0403&PID_6001\..."), the machine's own buses for a UART (a PCIe or ExpressCard
// card, the board's own port), or something else (a Bluetooth link, a virtual port). A vendor's
// own bus driver (FTDIBUS) or a multifunction card (MF) says nothing: the walk goes on above it.
Bus busOf(DEVINST node) {
    static const QHash<QString, Bus> enumerators{
        {QStringLiteral("USB"), Bus::Usb},     {QStringLiteral("PCI"), Bus::Uart},
        {QStringLiteral("ACPI"), Bus::Uart},   {QStringLiteral("PCMCIA"), Bus::Uart},
        {QStringLiteral("ISAPNP"), Bus::Uart}, {QStringLiteral("BTHENUM"), Bus::Other},
        {QStringLiteral("BTH"), Bus::Other},   {QStringLiteral("ROOT"), Bus::Other},
        {QStringLiteral("SWD"), Bus::Other},
    };
    for (int level = 0; level <= MaxLevelsUp; ++level) {
        const QString enumerator = instanceId(node).section(QLatin1Char('\\'), 0, 0);
        if (const auto it = enumerators.constFind(enumerator); it != enumerators.constEnd()) {
            return *it;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            break;
        }
        node = parent;
    }
    return Bus::Other;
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

// The bus of each present port by its name, from the ports class and from drivers that register
// only the COM port interface.
QHash<QString, Bus> portBuses() {
    QHash<QString, Bus> names;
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
            if (!name.isEmpty() && !names.contains(name.toUpper())) {
                names.insert(name.toUpper(), busOf(device.DevInst));
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    return names;
}

// What the driver and the device say of themselves is shown as it is, its controls made visible.
QString describe(const QSerialPortInfo& info) {
    const QString description = visibleText(info.description());
    const QString manufacturer = visibleText(info.manufacturer());
    const QString serialNumber = visibleText(info.serialNumber());
    QStringList details;
    if (!manufacturer.isEmpty() && !description.isEmpty() && !description.contains(manufacturer)) {
        details << manufacturer;
    }
    if (!serialNumber.isEmpty()) {
        details << QStringLiteral("serial %1").arg(serialNumber);
    }
    QString text = description.isEmpty() ? manufacturer : description;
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
    const QHash<QString, Bus> buses = portBuses();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ListedPort port{info.portName(), describe(info)};
        const Bus bus = buses.value(info.portName().toUpper(), Bus::Other);
        port.usbAdapter = bus == Bus::Usb;
        port.uart = bus == Bus::Uart;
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
