// SPDX-License-Identifier: MIT
#pragma once

#include "porterror.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Unix only. Serial programs mark a port as theirs with a lock file LCK..<name> in a shared
// folder, holding the owner's process number. QSerialPort writes and honours such a lock
// itself, but only in its own folder and under its own name for the device, and it takes a lock
// it cannot read for its own to replace. The check here runs before QSerialPort opens the port,
// so a port another program holds is never written to and a stale lock never blocks for good.
//
// The lock folders may be written by any local user, so whatever sits there is hostile input:
// it is looked at with lstat() first, only a regular file is read (never following a link,
// never waiting on a FIFO, a few bytes at most), and only a stale lock of this program's own
// user is removed.

// The folders to look in for `device`: the one QSerialPort uses and /var/lock, where other
// programs keep theirs.
QStringList lockFoldersFor(const QString& device);

// The names a lock for `device` goes by: QSerialPort's (LCK..pts_3 for /dev/pts/3) and the
// conventional one after the device's own name (LCK..ttyUSB0).
QStringList lockNamesFor(const QString& device);

// Looks for locks on `device` (a real device, links already followed) in `folders`.
// - A lock whose process no longer runs and that belongs to this program's user is removed.
// - Returns why the port cannot be used: HeldByProgram (a live holder, named from /proc, this
//   process included: the port is then open elsewhere in it), or LockProblem with what the
//   lock is (a FIFO, a folder, a link, unreadable, no process number, stale but another
//   user's or not removable). Only the lock and holder fields are filled in.
// - Returns nothing when the port is free.
std::optional<PortFailure> checkPortLocks(const QString& device, const QStringList& folders);

// A process for the user: its whole name (from its executable or its command line; the
// kernel's own record of it, /proc/PID/comm, is cut at 15 characters) and its number. The name
// is empty when /proc does not tell it.
Holder holderOf(qint64 pid);

// A process other than this one that has `device` open, from /proc; pid 0 when none is seen.
// `readersOnly`: only one that opened it for reading.
Holder processHolding(const QString& device, bool readersOnly = false);

// A running process whose name in the kernel (/proc/PID/comm, which every user may read, cut at
// 15 characters) is `name` exactly; pid 0 when none runs.
Holder processNamed(const QByteArray& name);
