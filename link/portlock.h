#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Serial programs on Unix mark a port as theirs with a lock file LCK..<name> in a shared folder,
// holding the owner's process number. QSerialPort writes and honours such a lock itself, but
// only in its own folder and under its own name for the device, and it takes a lock it cannot
// read for its own to replace. The check here runs before QSerialPort opens the port, so a port
// another program holds is never written to and a stale lock never blocks for good.

// The folders to look in for `device`: the one QSerialPort uses and /var/lock, where other
// programs keep theirs.
QStringList lockFoldersFor(const QString& device);

// The names a lock for `device` goes by: QSerialPort's (LCK..pts_3 for /dev/pts/3) and the
// conventional one after the device's own name (LCK..ttyUSB0).
QStringList lockNamesFor(const QString& device);

// Looks for a lock on `device` (a real device, links already followed) in `folders`.
// - A lock whose process no longer runs is removed.
// - Returns, for the user, why the port cannot be used: a live holder (named from /proc), a
//   stale lock that cannot be removed, a lock with no readable process number.
// - Returns nothing when the port is free, or held by this process itself.
// `port` names the port in the texts ("COM 1 (/dev/ttyUSB0)").
std::optional<QString> checkPortLocks(const QString& device, const QStringList& folders,
                                      const QString& port);

// A process for the user: "minicom (process 4711)", or "process 4711" when /proc does not
// tell its program.
QString describeProcess(qint64 pid);

// A process other than this one that has `device` open, from /proc; 0 when none can be seen.
qint64 processHolding(const QString& device);
