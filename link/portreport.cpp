// SPDX-License-Identifier: MIT
#include "portreport.h"

#include "visibletext.h"

#include <QCoreApplication>

namespace {

// Looks up each text in the single translation context "PortReport"; Qt hands back the source text
// when that context has no translation for it.
QString tr(const char* text) {
    return QCoreApplication::translate("PortReport", text);
}

// Any number other than 2 gets COM 1's conventional device, so a third port number would need its
// own branch here.
QString conventional(PortNumber number, const PortDevices& devices) {
    return number == 2 ? devices.conventional2 : devices.conventional1;
}

// Gives the reason as plain text with device names inserted unfiltered; portReport() passes the
// finished sentence through visibleText(). Where an adapter was picked, the sentence names the
// conventional device that was missing, since the chosen one already stands on the line above.
QString why(PortNumber number, const PortChoice& choice, const PortDevices& devices) {
    switch (choice.source) {
    case PortChoice::Source::Pinned:
        return tr("pinned to this device when the program was built");
    case PortChoice::Source::Uart:
        return tr("the UART at %1").arg(choice.device);
    case PortChoice::Source::UsbAdapter:
        return number == 2 ? tr("no UART at %1; the first USB serial adapter COM 1 does not "
                                "stand for")
                                 .arg(conventional(number, devices))
                           : tr("no UART at %1; the first USB serial adapter")
                                 .arg(conventional(number, devices));
    case PortChoice::Source::OtherUart:
        return number == 2 ? tr("no UART at %1, no USB serial adapter left for it; the first "
                                "other UART COM 1 does not stand for")
                                 .arg(conventional(number, devices))
                           : tr("no UART at %1, no USB serial adapter; the first other UART")
                                 .arg(conventional(number, devices));
    case PortChoice::Source::Fallback:
        break;
    }
    // One arg() fills both %1 markers, so a choice of /dev/ttyS0 is named twice. For a fallback,
    // choice.device is itself the conventional device.
    return tr("nothing found (no UART at %1, no USB serial adapter or other UART left for it); "
              "%1 is tried all the same")
        .arg(choice.device);
}

// What a port seen is used for, or why it is not used.
QString use(const ListedPort& port, const QList<PortChoice>& choices) {
    QStringList numbers;
    // Relies on `choices` being in port number order from COM 1: index 1 gives "COM 2". If both
    // match the same port, the result is "used for COM 1 and COM 2".
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (standsFor(choices.at(i), port)) {
            numbers << tr("COM %1").arg(i + 1);
        }
    }
    if (!numbers.isEmpty()) {
        return tr("used for %1").arg(numbers.join(tr(" and ")));
    }
    // Asked only after the choices, so a port that a number does use is reported as used, whatever
    // mayStandIn() says of it.
    if (!mayStandIn(port)) {
        return tr("not used: neither a UART nor a USB serial adapter");
    }
    return tr("not used: COM 1 and COM 2 stand for other ports");
}

QString fileKind(const SkippedFile& file) {
    switch (file.kind) {
    case SkippedFile::Kind::Fifo:
        return tr("a named pipe (FIFO)");
    case SkippedFile::Kind::Folder:
        return tr("a folder");
    case SkippedFile::Kind::Link:
        return tr("a symbolic link");
    case SkippedFile::Kind::Socket:
        return tr("a socket");
    case SkippedFile::Kind::Device:
        return tr("a device");
    case SkippedFile::Kind::OtherKind:
        return tr("a special file");
    case SkippedFile::Kind::Unreadable:
        break;
    }
    // Filtered here because portReport() adds this result to the text as it is, unlike those of
    // why() and reason().
    return tr("cannot be read (%1)").arg(visibleText(file.systemText, visible::Whole));
}

// Inserts `detail` unfiltered; the caller runs the whole sentence through visibleText().
QString reason(const LeftOutPort& port) {
    switch (port.reason) {
    case LeftOutPort::Reason::NoUart:
        return tr("no UART behind it (%1)").arg(port.detail);
    case LeftOutPort::Reason::NoDeviceNode:
        return tr("no device file (%1)").arg(port.detail);
    case LeftOutPort::Reason::Unreadable:
        break;
    }
    return tr("cannot tell what it is (%1)").arg(port.detail);
}

} // namespace

// Repeats the choice from the given listing instead of asking the system again, so the choices and
// the ports below them describe the same moment. The choices must be complete before the ports are
// listed, because use() compares each port with both.
QString portReport(const PortDevices& devices, const PortListing& listing) {
    const auto path = [](const QString& p) { return visibleText(p, visible::Whole); };
    const auto described = [&](const QString& device, const QString& description) {
        return description.isEmpty() ? path(device)
                                     : path(device) + QStringLiteral(" - ") +
                                           visibleText(description, visible::TextLength);
    };
    QString text;
    QList<PortChoice> choices;
    for (const PortNumber number : {1, 2}) {
        const PortChoice choice = choosePort(number, devices, listing.seen);
        choices << choice;
        text += tr("COM %1: %2").arg(number).arg(described(choice.device, choice.description));
        // The seven spaces match the width of "COM 1: ", which puts the reason under the device
        // name.
        text +=
            QStringLiteral("\n       ") + path(why(number, choice, devices)) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n') + tr("Serial ports seen:");
    if (listing.seen.isEmpty()) {
        text += QLatin1Char(' ') + tr("none");
    }
    text += QLatin1Char('\n');
    for (const ListedPort& port : listing.seen) {
        text += QStringLiteral("  ") + described(port.device, port.description) + QLatin1Char('\n');
        text += QStringLiteral("    ") + use(port, choices) + QLatin1Char('\n');
        for (const QString& link : port.links) {
            text += QStringLiteral("    ") + tr("also %1").arg(path(link)) + QLatin1Char('\n');
        }
    }
    // Left out entirely when empty, whereas the list of ports seen keeps its heading and says
    // "none".
    if (!listing.leftOut.isEmpty()) {
        text += tr("Left out:") + QLatin1Char('\n');
        for (const LeftOutPort& port : listing.leftOut) {
            // Both values go into one arg() call, so a "%2" inside a device name is not taken for
            // a marker.
            text += QStringLiteral("  %1 - %2\n").arg(path(port.device), path(reason(port)));
        }
    }
    if (!listing.skipped.isEmpty()) {
        text += tr("Not read (only regular files are):") + QLatin1Char('\n');
        for (const SkippedFile& file : listing.skipped) {
            text += QStringLiteral("  %1 - %2\n").arg(path(file.path), fileKind(file));
        }
    }
    return text;
}
