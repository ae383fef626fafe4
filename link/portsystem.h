// SPDX-License-Identifier: MIT
#pragma once

#include "linesettings.h"
#include "porterror.h"

#include <QSerialPort>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What PhonePort asks of the operating system beyond QSerialPort: other programs' claims on a
// device before it is opened, what a failure really was, and draining a frame with a deadline.
// One file per platform implements it (portsystem_linux.cpp, portsystem_win.cpp), picked by the
// build. All of it runs on the calling thread, with the rules below:
// - Every function that returns a PortFailure fills in what it found (kind, holder, lock,
//   systemText, ...) and copies the target's fields (port, device, realDevice, fallback) into
//   it; PhonePort throws it as it comes.
// - A system error code (errno, GetLastError()) is read right after the call that set it, and
//   only then. Where QSerialPort made the failing call, its error and errorString() are all
//   there is; a function that needs more asks the system itself again.
// - Nothing here builds text for the user: `systemText` carries the system's own words.
namespace portsystem {

using Clock = std::chrono::steady_clock;
// What QSerialPort::handle() gives: a file descriptor on Unix, a HANDLE on Windows.
using Handle = decltype(std::declval<QSerialPort&>().handle());

// The device a call is about, as PhonePort knows it at that moment.
struct Target {
    PortNumber port = 1;
    QString device;        // as configured, possibly a link
    QString realDevice;    // links followed (Windows: the same as `device`)
    bool fallback = false; // nothing was found for the number; the conventional device is tried
    bool reached = false;  // opened since the number was chosen: a later loss is a hang-up
    bool liveLineStatus = false; // see OpenChecks
};

// A failure of `kind` about `target`, the other fields empty.
inline PortFailure failureOf(const Target& target, PortFailure::Kind kind) {
    PortFailure f;
    f.kind = kind;
    f.port = target.port;
    f.device = target.device;
    f.realDevice = target.realDevice;
    f.fallback = target.fallback;
    return f;
}

// What checkBeforeOpen() and drain() look at, worked out once when the device is chosen, so
// that the opens between one frame and the next stay as cheap as a plain writer's. Unix: for
// the device, and for the link it is reached through, the folders to look for lock files in.
// Windows: nothing.
struct OpenChecks {
    std::vector<std::pair<QString, QStringList>> lockFolders; // a name of the device, its folders
    // The device's line status comes live from its UART (Linux: an 8250-family chip), so
    // drain() can watch the transmitter itself; the caller copies it into its Target.
    bool liveLineStatus = false;
};

// `lockFolders`: where to look for lock files; nothing means the system's usual folders.
OpenChecks prepareChecks(const Target& target, const std::optional<QStringList>& lockFolders);

// Before the port is opened: anything that forbids the open, such as another program's claim
// on the device (Unix: its lock files, see portlock.h). Nothing when the port may be opened.
// Windows: the system itself refuses a second open, so there is nothing to look at first.
std::optional<PortFailure> checkBeforeOpen(const Target& target, const OpenChecks& checks);

// What QSerialPort is to open the port with, for `config`: on Unix without parity, which
// setLine() sets after the open. (glibc's tcsetattr() reads the settings back and fails with
// EINVAL when the device kept none of the change: a pseudo-terminal, which drops PARENB, left
// at odd parity without it made QSerialPort's open fail.) Windows: `config` itself.
LineConfig configForOpen(const LineConfig& config);

// Right after QSerialPort::open(): sets every line setting the run relies on (speed, framing,
// no flow control, raw bytes, no echo) explicitly, whatever the last program left, and checks
// that the device took them. Nothing when it did; SettingRefused with the setting's name
// otherwise, or what a failing line gave. Windows: QSerialPort has set them all already.
std::optional<PortFailure> setLine(const Target& target, Handle handle, const LineConfig& config);

// QSerialPort::open() failed with `error` and `errorString`; the port is closed. What happened:
// NoSuchPort, DeviceGone, HungUp (the target was reached before), NoPermission (with the
// device's group), HeldExclusively (with the holder where the system shows it), or PortFailed
// with `errorString`.
PortFailure explainOpenFailure(const Target& target, QSerialPort::SerialPortError error,
                               const QString& errorString);

// The open port reported `error` (a write failed, or an error came during the wait for the
// phone); `handle` is QSerialPort::handle(), still open. What happened: DeviceGone, HungUp,
// or PortFailed with `errorString`.
PortFailure explainLineFailure(const Target& target, Handle handle,
                               QSerialPort::SerialPortError error, const QString& errorString);

// During the wait for the phone: what the open line says of itself, asked directly, since
// QSerialPort does not report a hang-up on every version (Qt 6.8 takes the end-of-file read of
// a hung-up line for "no data" and tries again at once).
struct LineNews {
    bool data = false;                  // a byte came (and may have been read here)
    std::optional<PortFailure> failure; // the line went: HungUp or DeviceGone
};
LineNews lookAtLine(const Target& target, Handle handle);

// Calls `news` whenever the open line `handle` may have news for lookAtLine() (data, a hang-up),
// for as long as the returned object lives. Nothing where QSerialPort reports both itself.
std::unique_ptr<QObject> watchLine(Handle handle, const std::function<void()>& news);

// During the wait for the phone: another process that has the device open for reading too,
// without a lock (a modem manager probing a new adapter, say), and may read the phone's answer
// first. pid 0 when none is seen. Unix: from /proc, where only this user's processes show their
// descriptors; Windows: nothing, it refuses a second open.
Holder otherReader(const Target& target);

// During the wait for the phone: every open of the device and every read that took bytes from
// it, by any process of any user, this one included (Linux: inotify on the device node; a
// short probe comes and goes between two looks through /proc, and root's descriptors never
// show there). Start it after the port's own open. `news` is called, once, when there is
// something to take(); nothing is watched where the returned object is null (Windows: the
// system refuses a second open).
class DeviceUses {
public:
    virtual ~DeviceUses() = default;
    // What happened to the device since the last call (Read over Opened), and watches on.
    virtual OtherReaders::Unseen take() = 0;
};
std::unique_ptr<DeviceUses> watchUses(const Target& target, const std::function<void()>& news);

// The program that most likely opened the port unseen, when it runs: ModemManager, which
// probes every new serial adapter as root. pid 0 when it does not run (Windows: never).
Holder likelyReader();

// Setting the modem lines (DTR low, RTS high) of the open port failed with `error`; `handle` is
// QSerialPort::handle(). Whether that only means the device has no such lines (a pseudo-terminal,
// several USB adapters, Wine's serial driver): harmless, the line works without them.
bool modemLinesUnsupported(Handle handle, QSerialPort::SerialPortError error);

// Waits until the bytes already handed to the driver have left the port, but not past
// `deadline`. Nothing when they are out; otherwise the failure: DrainDeadline (the caller
// fills in deadlineMs and wireMs, throws the queued bytes away and closes), or what a failing
// line gave (as explainLineFailure).
// - Where the target's line status is live (a UART's register), return within about a
//   millisecond of the last stop bit.
// - Elsewhere, when the system's own drain returns (tcdrain, FlushFileBuffers), which asks the
//   driver, and through it a USB adapter, whether the bytes are out.
// The work done when the line is idle already must stay as small as a plain writer's drain.
std::optional<PortFailure> drain(const Target& target, Handle handle, Clock::time_point deadline);

} // namespace portsystem
