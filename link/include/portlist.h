// SPDX-License-Identifier: MIT
#pragma once

#include "portmap.h"

#include <QList>
#include <QString>

// The serial ports this system has, found from what the system records about them, without
// opening any device: a listing must never disturb whatever is on a line, and a tip or a screen
// reader asks for it at any moment. Each platform has its own file behind this header
// (portlist_linux.cpp reads sysfs; portlist_win.cpp the Windows device database).

// A port the listing saw but does not offer, and why.
struct LeftOutPort {
    enum class Reason {
        NoUart,       // the kernel keeps the port, but no UART answered behind it (a phantom)
        NoDeviceNode, // the system knows the port, but its device file is missing
        Unreadable,   // what the system records about the port could not be read
    };
    QString device; // /dev/ttyS1, COM3, ...
    Reason reason = Reason::NoUart;
    QString detail; // the fact behind the reason, for people: "type 0", "no /dev/ttyS3", ...
};

// A file the listing would have read and did not: it was no regular file, or reading it
// failed. What it would have told is missing from the listing.
struct SkippedFile {
    enum class Kind { Fifo, Folder, Link, Socket, Device, OtherKind, Unreadable };
    QString path;
    Kind kind = Kind::OtherKind;
    QString systemText = {}; // Unreadable: the system's words
};

struct PortListing {
    QList<ListedPort> seen;     // the ports on offer, in the order the system names them
    QList<LeftOutPort> leftOut; // the ones left out, each with its reason
    QList<SkippedFile> skipped; // each once
};

// The ports this machine has right now.
PortListing listSystemPorts();
