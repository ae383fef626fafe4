// SPDX-License-Identifier: MIT
#pragma once

#include "portlist.h"

// Where the Linux listing reads. The system's own places by default; tests hand it a tree of
// their own, so they never read the machine's.
struct SysfsRoots {
    QString ttyClass = QStringLiteral("/sys/class/tty");
    QString dev = QStringLiteral("/dev");
    QString udevData = QStringLiteral("/run/udev/data");
};

// The serial ports sysfs records, read from attribute files only; no device is opened.
// - ttyS*: a UART only when its `type` attribute is not 0 (PORT_UNKNOWN). The kernel keeps
//   ttyS0 to ttyS3 on most PCs with nothing behind them; where such a port sits (platform or
//   PNP bus before Linux 6.5, the serial-base bus after) and which driver holds it say nothing.
// - ttyUSB*, ttyACM*: described from the USB device above the tty (product, manufacturer,
//   serial number, interface) and, for what sysfs lacks, udev's record of the tty.
// - Links under <dev>/serial/by-id are gathered as each port's `links`.
// - A port whose device file is missing under `dev` is left out.
// The ones seen come ttyS*, ttyUSB*, ttyACM*, each by number.
PortListing listSysfsPorts(const SysfsRoots& roots);
