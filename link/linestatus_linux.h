// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <sys/types.h>

// Linux only. Whether the character device `device` is a UART of the 8250 family, whose line
// status (TIOCSERGETLSR) the 8250 driver reads live from the chip's register. Other drivers
// may answer that call too, but not from the chip: ftdi_sio reports the transmitter-empty bit
// of the last status packet its adapter sent, which can be older than the last write.
//
// Told by the serial core's port type, which it shows in sysfs for its own ports only (USB
// adapters and pseudo-terminals have none). sysfs is read as any outside file: lstat first,
// a regular file only, without blocking, a few bytes at most. `sysfs` is where sysfs is
// mounted.
bool readsLineStatusLive(dev_t device, const QString& sysfs = QStringLiteral("/sys"));
