// SPDX-License-Identifier: MIT
#include "failuretexts.h"

#include "visibletext.h"

namespace {

// A path as the shell reads it back, inside single quotes.
QString quoted(const QString& path) {
    return QLatin1Char('\'') + QString(path).replace(QLatin1String("'"), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

// The failure with every text from outside made fit to show (see visibletext.h): the holder's
// and the users' names, paths and the system's words are anyone's to choose.
PortFailure shown(PortFailure f) {
    for (QString* path : {&f.device, &f.realDevice, &f.lockPath, &f.settings, &f.systemText}) {
        *path = visibleText(*path, visible::Whole);
    }
    for (QString* name : {&f.holder.name, &f.lockOwner, &f.group}) {
        *name = visibleText(*name);
    }
    return f;
}

} // namespace

QString FailureTexts::deviceLabel(const PortFailure& failure) {
    const PortFailure f = shown(failure);
    if (!f.realDevice.isEmpty() && f.realDevice != f.device) {
        return QStringLiteral("%1 (%2)").arg(f.device, f.realDevice);
    }
    return f.device;
}

QString FailureTexts::text(const PortFailure& failure) {
    const PortFailure f = shown(failure);
    using K = PortFailure::Kind;
    using L = PortFailure::Lock;
    const QString device = deviceLabel(f);
    const QString port = tr("COM %1 (%2)").arg(QString::number(f.port), device);
    const QString holder =
        f.holder.pid == 0 ? tr("another program")
        : f.holder.name.isEmpty()
            ? tr("process %1").arg(f.holder.pid)
            : tr("%1 (process %2)").arg(f.holder.name, QString::number(f.holder.pid));
    const QString removeIt = tr("If no other program is using the port, remove it, then try "
                                "again:\n    %1")
                                 .arg((f.lock == L::Folder ? QStringLiteral("sudo rm -r %1")
                                                           : QStringLiteral("sudo rm -f %1"))
                                          .arg(quoted(f.lockPath)));
    const QString strangerMayHave =
        f.lockOwner.isEmpty()
            ? tr("Another user of this computer may have put it there.")
            : tr("It belongs to the user \"%1\", who may have put it there.").arg(f.lockOwner);
    // Something not a lock file under the lock's name.
    const auto notALock = [&](const QString& what) {
        return tr("%1 cannot be used: in place of its lock there is %2, %3, which is not a lock "
                  "file.\n%4\n%5")
            .arg(port, what, f.lockPath, strangerMayHave, removeIt);
    };

    switch (f.kind) {
    case K::InvalidSettings:
        return tr("Invalid line settings \"%1\": expected baud,parity,data bits,stop bits such "
                  "as \"9600,o,8,1\"")
            .arg(f.settings);
    case K::NoSuchPort:
        if (f.fallback) {
            return tr("COM %1 has no serial port behind it: no UART at %2, and no USB serial "
                      "cable is plugged in.")
                .arg(QString::number(f.port), f.device);
        }
        // The system's words alone ("File not found." on Windows) do not say it is the port.
        return tr("There is no serial port %1 on this computer (%2).").arg(device, f.systemText);
    case K::NoPermission:
        if (f.group.isEmpty()) {
            return f.systemText;
        }
        return f.systemText + QLatin1Char('\n') +
               tr("The device belongs to the group \"%1\": ask for your user to be added to it, "
                  "then log in again.")
                   .arg(f.group);
    case K::HeldByProgram:
        return tr("%1 is in use by %2.\nClose that program, then try again.").arg(port, holder);
    case K::HeldExclusively:
        return tr("%1 is in use by %2, which holds it for itself alone.\nUSB serial adapters are "
                  "often taken by ModemManager or brltty; stop or remove that program, then try "
                  "again.")
            .arg(port, holder);
    case K::LockProblem:
        switch (f.lock) {
        case L::Fifo:
            return notALock(tr("a named pipe (FIFO)"));
        case L::Folder:
            return notALock(tr("a folder"));
        case L::Link:
            return notALock(tr("a symbolic link"));
        case L::Socket:
            return notALock(tr("a socket"));
        case L::Device:
            return notALock(tr("a device"));
        case L::OtherKind:
        case L::None:
            return notALock(tr("a special file"));
        case L::Unreadable:
            return tr("%1 is locked by %2, which this program cannot read (%3).\n%4\n%5")
                .arg(port, f.lockPath, f.systemText, strangerMayHave, removeIt);
        case L::NoPid:
            return tr("%1 is locked by %2, which holds no process number that can be read.\nIf "
                      "no other program is using the port, remove the lock:\n    sudo rm -f %3")
                .arg(port, f.lockPath, quoted(f.lockPath));
        case L::StaleNotOurs:
            return tr("%1 is blocked by a stale lock, %2, left by process %3 which no longer "
                      "runs. It belongs to the user \"%4\", so this program leaves it alone.\n"
                      "Remove it, then try again:\n    sudo rm -f %5")
                .arg(port, f.lockPath, QString::number(f.lockPid), f.lockOwner, quoted(f.lockPath));
        case L::StaleUndeletable:
            return tr("%1 is blocked by a stale lock, %2, left by process %3 which no longer "
                      "runs, and this program may not remove it.\nRemove it, then try again:\n"
                      "    sudo rm -f %4")
                .arg(port, f.lockPath, QString::number(f.lockPid), quoted(f.lockPath));
        }
        break;
    case K::HungUp:
        return tr("The line to %1 was hung up (cable unplugged?).").arg(device);
    case K::DeviceGone:
        return tr("The line to %1 was hung up and the device is gone (cable unplugged?).")
            .arg(device);
    case K::DrainDeadline:
        return tr("%1 did not send the frame: it was still not out after %2 ms, where the line "
                  "needs %3 ms for it. The port was closed and nothing more was sent.\nThe "
                  "adapter may be stuck, or the cable may hold a flow-control line.")
            .arg(port, QString::number(f.deadlineMs), QString::number(f.wireMs));
    case K::SettingRefused:
        return tr("%1 did not take the line setting \"%2\" that the phone needs. The port was "
                  "closed and nothing was sent.\nTry another cable or adapter.")
            .arg(port, f.settings);
    case K::PortFailed:
        break;
    }
    return f.systemText.isEmpty() ? tr("The port failed.") : f.systemText;
}

QString FailureTexts::otherReader(const Holder& holder) {
    const QString name = holder.name.isEmpty() ? tr("Another program") : visibleText(holder.name);
    return tr("%1 (process %2) has the port open too and may take the phone's answer. Close it; "
              "if it is ModemManager: sudo systemctl stop ModemManager")
        .arg(name, QString::number(holder.pid));
}

QString FailureTexts::otherReaders(const OtherReaders& readers) {
    if (readers.seen.pid != 0) {
        return otherReader(readers.seen);
    }
    QString text;
    switch (readers.unseen) {
    case OtherReaders::Unseen::None:
        return {};
    case OtherReaders::Unseen::Opened:
        text = tr("Another program opened the port during the wait and may have taken the "
                  "phone's answer; this account cannot see which.");
        break;
    case OtherReaders::Unseen::Read:
        text = tr("Another program read from the port during the wait and may have taken the "
                  "phone's answer; this account cannot see which.");
        break;
    }
    if (readers.likely.pid != 0) {
        const QString name =
            readers.likely.name.isEmpty() ? tr("ModemManager") : visibleText(readers.likely.name);
        return tr("%1 It is likely %2 (process %3), which is running: sudo systemctl stop "
                  "ModemManager")
            .arg(text, name, QString::number(readers.likely.pid));
    }
    return tr("%1 Close any other program that uses the port.").arg(text);
}

QString FailureTexts::message(const PortFailure& f) {
    // The device gets its own line because some texts, such as a refusal without a group, are the
    // system's words alone and may not name it.
    return tr("%1\n\nDevice: %2").arg(text(f), deviceLabel(f));
}

QString FailureTexts::programFault(const QString& what) {
    return tr("Something went wrong inside the program: %1\n\nNothing more was sent to the "
              "phone.")
        .arg(visibleText(what, visible::Whole));
}
