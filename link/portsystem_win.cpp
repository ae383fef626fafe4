// SPDX-License-Identifier: MIT
// The Windows side of the port (see portsystem.h). Windows opens a COM port for one program at
// a time and has no lock files; what a failure was is told by the Win32 error QSerialPort got
// (its errorString is Windows' own text for it) and by whether the port is still listed.
#include "portsystem.h"

#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <string>

#include <windows.h>

namespace portsystem {

namespace {

using Kind = PortFailure::Kind;

// Whether Windows still lists the port: a USB adapter pulled out is gone from the list.
bool listed(const QString& device) {
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    return std::any_of(ports.begin(), ports.end(), [&](const QSerialPortInfo& p) {
        return p.portName().compare(device, Qt::CaseInsensitive) == 0;
    });
}

// The Win32 error of opening `device` and asking for its settings now, or ERROR_SUCCESS. A COM
// name left behind by a device that is gone opens on nothing, or on something that is no serial
// port any more ("Invalid function.").
DWORD probe(const QString& device) {
    const std::wstring path = L"\\\\.\\" + device.toStdWString();
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ::GetLastError();
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    const DWORD why = ::GetCommState(h, &settings) ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(h);
    return why;
}

// The errors of a name with no serial port behind it.
bool nothingThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_DEV_NOT_EXIST ||
           error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_UNIT;
}

// Whether the open port still answers questions about itself.
bool answers(HANDLE handle) {
    DWORD errors = 0;
    COMSTAT status{};
    DCB settings{};
    settings.DCBlength = sizeof settings;
    return ::ClearCommError(handle, &errors, &status) && ::GetCommState(handle, &settings);
}

PortFailure withText(PortFailure f, const QString& text) {
    f.systemText = text;
    return f;
}

// Bytes still queued in the driver for sending, or the Win32 error that stopped the question.
struct Queue {
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
};

Queue queued(HANDLE handle) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status)) {
        return {0, ::GetLastError()};
    }
    return {status.cbOutQue, ERROR_SUCCESS};
}

} // namespace

OpenChecks prepareChecks(const Target& /*target*/,
                         const std::optional<QStringList>& /*lockFolders*/) {
    return {}; // no lock files on Windows
}

std::optional<PortFailure> checkBeforeOpen(const Target& /*target*/, const OpenChecks& /*checks*/) {
    return std::nullopt; // Windows itself refuses a second open of a COM port
}

LineConfig configForOpen(const LineConfig& config) {
    return config;
}

std::optional<PortFailure> setLine(const Target& /*target*/, Handle /*handle*/,
                                   const LineConfig& /*config*/) {
    return std::nullopt; // QSerialPort sets the whole DCB at the open
}

PortFailure explainOpenFailure(const Target& target, QSerialPort::SerialPortError error,
                               const QString& errorString) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        // Opened before in this run and gone now: the adapter was pulled out between frames.
        return withText(failureOf(target, target.reached ? Kind::DeviceGone : Kind::NoSuchPort),
                        errorString);
    case QSerialPort::PermissionError:
        // ERROR_ACCESS_DENIED: another program has the port open. Windows does not say which.
        return withText(failureOf(target, Kind::HeldByProgram), errorString);
    default:
        // The name may be left over from a port that went away (a pseudo-terminal closed under
        // Wine, a driver that keeps the name): no port, as for a name never there.
        if (!listed(target.device) || nothingThere(probe(target.device))) {
            return withText(failureOf(target, target.reached ? Kind::DeviceGone : Kind::NoSuchPort),
                            errorString);
        }
        return withText(failureOf(target, Kind::PortFailed), errorString);
    }
}

PortFailure explainLineFailure(const Target& target, Handle handle,
                               QSerialPort::SerialPortError /*error*/, const QString& errorString) {
    // An adapter pulled out fails the pending read or write with one of several errors
    // (ERROR_DEVICE_REMOVED, ERROR_GEN_FAILURE, ERROR_ACCESS_DENIED, ...), depending on its
    // driver: whether Windows still lists the port says what happened. A port that is listed
    // but no longer answers on its handle was hung up. Any other failure (a wait the driver
    // refuses, as Wine's does on a line without modem lines) is told in the system's words.
    if (!listed(target.device)) {
        return withText(failureOf(target, Kind::DeviceGone), errorString);
    }
    return withText(failureOf(target, answers(handle) ? Kind::PortFailed : Kind::HungUp),
                    errorString);
}

LineNews lookAtLine(const Target& /*target*/, Handle /*handle*/) {
    return {}; // QSerialPort reports a pulled adapter as an error here
}

Holder otherReader(const Target& /*target*/) {
    return {};
}

std::unique_ptr<DeviceUses> watchUses(const Target& /*target*/,
                                      const std::function<void()>& /*news*/) {
    return nullptr; // a second open of a COM port fails: nothing can read the phone's answer
}

Holder likelyReader() {
    return {};
}

std::unique_ptr<QObject> watchLine(Handle /*handle*/, const std::function<void()>& /*news*/) {
    return nullptr;
}

bool modemLinesUnsupported(Handle handle, QSerialPort::SerialPortError /*error*/) {
    // QSerialPort reports ERROR_NOT_SUPPORTED as an unknown error, and its text of the error has
    // made other calls since: ask the driver again, and read its answer right away.
    for (const DWORD function : {CLRDTR, SETRTS}) {
        if (!::EscapeCommFunction(handle, function)) {
            const DWORD why = ::GetLastError();
            return why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION;
        }
    }
    return true; // the lines are set now, as they should be
}

std::optional<PortFailure> drain(const Target& target, Handle handle, Clock::time_point deadline) {
    // The driver's queue, asked until it is empty: FlushFileBuffers would wait the same way,
    // but without an end.
    for (;;) {
        const Queue q = queued(handle);
        if (q.error != ERROR_SUCCESS) {
            return withText(
                failureOf(target, listed(target.device) ? Kind::PortFailed : Kind::DeviceGone),
                qt_error_string(static_cast<int>(q.error)));
        }
        if (q.bytes == 0) {
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            return failureOf(target, Kind::DrainDeadline);
        }
        QThread::usleep(500);
    }
}

} // namespace portsystem
