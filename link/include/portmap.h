// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The serial port number chosen in the main window: 1 for "COM 1", 2 for "COM 2".
using PortNumber = int;

// A serial port the system lists: its device and, where known, what the adapter calls itself.
struct ListedPort {
    QString device; // /dev/ttyS0, /dev/ttyUSB0, COM3, ...
    QString description;
    // Other names of the same device that stay put across replugging (/dev/serial/by-id/...).
    QStringList links = {};
    // Set by listings whose names do not tell (Windows calls every port COMn): the port is on
    // a USB device, or it is a UART on the machine's own buses (a PCIe or ExpressCard serial
    // card, the board's own). /dev/ttyUSB* and /dev/ttyACM* are adapters by name, and /dev/ttyS*
    // UARTs: the listing leaves out the ones with no UART behind them.
    bool usbAdapter = false;
    bool uart = false;
};

// The conventional device of a port number (/dev/ttyS0 and /dev/ttyS1, COM1 and COM2 on Windows),
// from the platform's listing file (portlist_*.cpp).
QString conventionalDevice(PortNumber number);

// The devices behind "COM 1" and "COM 2".
// - A device given here is used as it is.
// - An empty one is looked for, at every run, among the ports `listPorts` returns (the program
//   hands it listSystemPorts(), see portlist.h; tests their own list): COM 1 is /dev/ttyS0
//   (COM1 on Windows) when the system really has it, COM 2 /dev/ttyS1 (COM2). A number without
//   its own port takes the first one no other number took: USB serial adapters first (ttyUSB*
//   by number, then ttyACM* by number; on Windows by COM number), then the other UARTs in the
//   listing's order (ttyS4, ...; COM3, ...). The conventional ports are never taken by the
//   other number, and COM 2 never takes what COM 1 stands for, nor COM 1 what COM 2 is pinned
//   to.
// - When none is found the conventional device is tried all the same: a port the listing
//   missed (no udev, a node made by hand) still works.
struct PortDevices {
    QString com1;
    QString com2;
    std::function<QList<ListedPort>()> listPorts = {};
    // The conventional devices of the two numbers; a test stands its own in for them.
    QString conventional1 = conventionalDevice(1);
    QString conventional2 = conventionalDevice(2);
};

struct PortChoice {
    // Why this device: pinned by the build, the number's own UART, a USB adapter, a UART that
    // is no number's own, or nothing found and the conventional device tried all the same.
    enum class Source { Pinned, Uart, UsbAdapter, OtherUart, Fallback };
    QString device;
    QString description; // empty when the system says nothing about the adapter
    // Nothing found for this number: the conventional device, tried all the same.
    bool fallback = false;
    Source source = Source::Pinned;
};

// Which device stands behind `number`, given what is pinned and what the system lists.
PortChoice choosePort(PortNumber number, const PortDevices& devices,
                      const QList<ListedPort>& present);

// Whether `port` may stand for a number without a port of its own: a USB serial adapter or a
// UART. Others (a Bluetooth link, a modem, a virtual port) are used only where pinned.
bool mayStandIn(const ListedPort& port);

// Whether `port` is the device `choice` stands for (by its name or one of its links).
bool standsFor(const PortChoice& choice, const ListedPort& port);

// The device a path stands for, links (such as /dev/serial/by-id/...) followed; the path
// itself when it is no link or leads nowhere.
QString followLinks(const QString& path);
