// SPDX-License-Identifier: MIT
#pragma once

#include "portmap.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <stdexcept>

// A program that has the port: its whole name where the system tells it, and its number.
struct Holder {
    QString name;   // empty when the system does not say
    qint64 pid = 0; // 0 when no process could be seen
};

// During the wait for the phone: other programs on the port, which may take the phone's answer.
struct OtherReaders {
    Q_GADGET // Unseen prints as names (in a failing test, say)
        public : enum class Unseen {
            None,
            Opened,
            Read
        };
    Q_ENUM(Unseen)

    Holder seen; // one seen with the port open now; pid 0 when none is
    // With none seen: another program opened the port, or read from it, during the wait, and
    // neither it nor its descriptor could be seen (another user's, or gone before the look).
    Unseen unseen = Unseen::None;
    Holder likely; // with `unseen`: a ModemManager that runs, the likely one; pid 0 when none
};

// What went wrong with the port, as data: the main window words it (ui/failuretexts.h), tests
// look at the fields. Only the fields the kind speaks of are set.
struct PortFailure {
    Q_GADGET // Kind and Lock print as names (in a failing test, say)
        public : enum class Kind {
            InvalidSettings, // `settings` is not a line-settings text
            NoSuchPort,      // nothing at the device; `fallback`: nothing was found for the number
            NoPermission,    // the user may not use the device; `group` owns it, where known
            HeldByProgram,   // a running program's lock is on the port: `holder`, `lockPath`
            HeldExclusively, // a program has the device open for itself alone: `holder` if seen
            LockProblem,     // something under the lock's name stops the run: `lock`, `lockPath`
            HungUp,          // the line went away while in use; the device is still there
            DeviceGone,      // the line went away, and the device with it
            DrainDeadline,   // the frame had not left the port by the deadline: `deadlineMs`
            SettingRefused,  // the device did not take a line setting: `settings` names it
            PortFailed,      // anything else: the port's own error, in `systemText`
        };
    // What sits under the lock's name (LockProblem).
    enum class Lock {
        None,
        Fifo,             // a named pipe
        Folder,           // a directory
        Link,             // a symbolic link (never followed)
        Socket,           // a socket
        Device,           // a character or block device node
        OtherKind,        // some other kind of file
        Unreadable,       // a regular file that cannot be opened or read: `systemText`
        NoPid,            // a lock file without a process number that can be read
        StaleNotOurs,     // the process `lockPid` no longer runs; the lock is another user's
        StaleUndeletable, // the process `lockPid` no longer runs; removing it failed
    };
    Q_ENUM(Kind)
    Q_ENUM(Lock)

    Kind kind = Kind::PortFailed;
    PortNumber port = 1;
    QString device;     // as configured: possibly a link such as /dev/serial/by-id/...
    QString realDevice; // the device itself, links followed; equal to `device` without a link
    bool fallback = false;
    Holder holder;
    QString lockPath;
    Lock lock = Lock::None;
    qint64 lockPid = 0;
    QString lockOwner; // the user the lock belongs to, when that is not this program's user
    QString group;
    QString settings;
    int deadlineMs = 0;
    int wireMs = 0;     // DrainDeadline: the time the frame takes on the line
    QString systemText; // the system's own words (strerror, QSerialPort::errorString)
};

// A failure reported by the serial port: what happened travels with it as data.
class PortError : public std::runtime_error {
public:
    explicit PortError(PortFailure failure);
    const PortFailure& failure() const { return m_failure; }

private:
    PortFailure m_failure;
};

// A call made in a state the port does not allow (settings changed while open, a write while
// closed, ...): a mistake in the program, never in the user's hands.
class PreconditionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

Q_DECLARE_METATYPE(PortFailure)
