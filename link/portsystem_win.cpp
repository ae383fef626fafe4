// SPDX-License-Identifier: MIT
// The Windows side of the port (see portsystem.h). A first cut that keeps to what QSerialPort
// reports; the Windows build refines it.
#include "portsystem.h"

#include <windows.h>

namespace portsystem {

std::optional<PortFailure> checkBeforeOpen(const Target& /*target*/,
                                           const std::optional<QStringList>& /*lockFolders*/) {
    return std::nullopt; // Windows itself refuses a second open of a COM port
}

PortFailure explainOpenFailure(const Target& target, QSerialPort::SerialPortError error,
                               const QString& errorString) {
    PortFailure f = failureOf(
        target, error == QSerialPort::DeviceNotFoundError ? PortFailure::Kind::NoSuchPort
                : error == QSerialPort::PermissionError   ? PortFailure::Kind::HeldExclusively
                                                          : PortFailure::Kind::PortFailed);
    f.systemText = errorString;
    return f;
}

PortFailure explainLineFailure(const Target& target, Handle /*handle*/,
                               QSerialPort::SerialPortError error, const QString& errorString) {
    PortFailure f =
        failureOf(target, error == QSerialPort::ResourceError ? PortFailure::Kind::DeviceGone
                                                              : PortFailure::Kind::PortFailed);
    f.systemText = errorString;
    return f;
}

std::optional<PortFailure> drain(const Target& target, Handle handle,
                                 Clock::time_point /*deadline*/) {
    if (!::FlushFileBuffers(handle)) {
        const DWORD error = ::GetLastError();
        PortFailure f = failureOf(target, PortFailure::Kind::PortFailed);
        f.systemText = qt_error_string(static_cast<int>(error));
        return f;
    }
    return std::nullopt;
}

} // namespace portsystem
