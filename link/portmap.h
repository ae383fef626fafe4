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
    // a USB device. /dev/ttyUSB* and /dev/ttyACM* are adapters by name.
    bool usbAdapter = false;
};

// The conventional device of a port number (/dev/ttyS0 and /dev/ttyS1, COM1 and COM2 on Windows),
// from the platform's listing file (portlist_*.cpp).
QString conventionalDevice(PortNumber number);

// The devices behind "COM 1" and "COM 2".
// - A device given here is used as it is.
// - An empty one is looked for, at every run, among the ports `listPorts` returns (the program
//   hands it listSystemPorts(), see portlist.h; tests their own list): COM 1 is
//   /dev/ttyS0 when the system really has it, otherwise the first USB serial adapter; COM 2 is
//   /dev/ttyS1, otherwise the next USB adapter COM 1 did not take. Adapters go ttyUSB* by
//   number, then ttyACM* by number; on Windows COM 1 is COM1 when the system has it, otherwise
//   the USB adapter with the lowest COM number, COM 2 likewise.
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
    // Why this device: pinned by the build, the number's own UART, a USB adapter, or nothing
    // found and the conventional device tried all the same.
    enum class Source { Pinned, Uart, UsbAdapter, Fallback };
    QString device;
    QString description; // empty when the system says nothing about the adapter
    // Nothing found for this number: the conventional device, tried all the same.
    bool fallback = false;
    Source source = Source::Pinned;
};

// Which device stands behind `number`, given what is pinned and what the system lists.
PortChoice choosePort(PortNumber number, const PortDevices& devices,
                      const QList<ListedPort>& present);

// The device a path stands for, links (such as /dev/serial/by-id/...) followed; the path
// itself when it is no link or leads nowhere.
QString followLinks(const QString& path);
