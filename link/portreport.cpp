// SPDX-License-Identifier: MIT
#include "portreport.h"

#include <QCoreApplication>

namespace {

// Turns a port listing into readable text in one pass: the two COM numbers first, then the ports
// seen, then those left out. For each number the report asks choosePort again with the listing's
// seen ports, and the helpers here word the result through one translation context. Nothing is
// kept between calls, so the text is only as current as the listing passed in.
QString tr(const char* text) {
    return QCoreApplication::translate("PortReport", text);
}

// For a USB choice, choice.device names the adapter, so the name of the UART that was not found
// has to come from here.
QString conventional(PortNumber number, const PortDevices& devices) {
    return number == 2 ? devices.conventional2 : devices.conventional1;
}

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
    case PortChoice::Source::Fallback:
        break;
    }
    // A fallback choice carries the conventional device itself, so one arg() fills both %1 places.
    return tr("nothing found (no UART at %1, no USB serial adapter left for it); %1 is tried "
              "all the same")
        .arg(choice.device);
}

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

QString portReport(const PortDevices& devices, const PortListing& listing) {
    QString text;
    for (const PortNumber number : {1, 2}) {
        // The order of the numbers does not matter: for COM 2, choosePort works out COM 1's device
        // itself. With only ttyUSB0 and ttyACM0 seen and nothing pinned, COM 1 gets ttyUSB0 and
        // COM 2 ttyACM0.
        const PortChoice choice = choosePort(number, devices, listing.seen);
        text += tr("COM %1: %2").arg(number).arg(choice.device);
        if (!choice.description.isEmpty()) {
            text += QStringLiteral(" - ") + choice.description;
        }
        text += QStringLiteral("\n       ") + why(number, choice, devices) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n') + tr("Serial ports seen:");
    if (listing.seen.isEmpty()) {
        text += QLatin1Char(' ') + tr("none");
    }
    text += QLatin1Char('\n');
    for (const ListedPort& port : listing.seen) {
        text += QStringLiteral("  ") + port.device;
        if (!port.description.isEmpty()) {
            text += QStringLiteral(" - ") + port.description;
        }
        text += QLatin1Char('\n');
        for (const QString& link : port.links) {
            text += QStringLiteral("    ") + tr("also %1").arg(link) + QLatin1Char('\n');
        }
    }
    if (!listing.leftOut.isEmpty()) {
        text += tr("Left out:") + QLatin1Char('\n');
        for (const LeftOutPort& port : listing.leftOut) {
            // Both values go in with one arg() call, so a "%2" inside a device name is not taken
            // for a placeholder.
            text += QStringLiteral("  %1 - %2\n").arg(port.device, reason(port));
        }
    }
    return text;
}
