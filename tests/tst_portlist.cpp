// SPDX-License-Identifier: MIT
#include "hangguard.h"
#include "portlist_linux.h"
#include "portmap.h"
#include "portreport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Plants the trees of tests/portlist (see its README) under `root`.
void plant(const QString& root, const QStringList& trees) {
    // A line reads as kind, path and rest, parted by single spaces: D for a folder, L for a link,
    // P for a FIFO, F for a file with the rest as its content. Several trees can be laid over one
    // another under the same root.
    for (const QString& tree : trees) {
        QFile file(QStringLiteral(PORTLIST_TREES "/%1.tree").arg(tree));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QString lastFile;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
                continue;
            }
            // Continues the file written last: "F /a x" followed by "+y" leaves "x", a newline and
            // "y" in /a. It has to come after an F line that made a regular file, as lastFile is
            // set there alone.
            if (line.startsWith(QLatin1Char('+'))) {
                QFile more(lastFile);
                QVERIFY(more.open(QIODevice::Append));
                more.write("\n" + line.mid(1).toUtf8());
                continue;
            }
            // The path ends at the second space and so cannot hold one, while the rest runs to the
            // end of the line with its spaces kept.
            const QString kind = line.section(QLatin1Char(' '), 0, 0);
            const QString path = root + line.section(QLatin1Char(' '), 1, 1);
            const QString rest = line.section(QLatin1Char(' '), 2);
            // A folder is made itself, for the other kinds the folder above it. So the lines of a
            // tree need not name parents first, and a folder already there does no harm.
            QVERIFY(QDir().mkpath(kind == QLatin1String("D") ? path : QFileInfo(path).path()));
            if (kind == QLatin1String("L")) {
                // Trees give link targets as absolute paths. Made relative, they stay inside the
                // root: a link at /sys/class/tty/ttyUSB0 to /sys/devices/x becomes ../../devices/x
                // and does not lead to the machine's own sysfs.
                const QString target = QFileInfo(path).dir().relativeFilePath(root + rest);
                QVERIFY2(QFile::link(target, path), qPrintable(path));
            } else if (kind == QLatin1String("P") ||
                       (kind == QLatin1String("F") && path.startsWith(root + "/dev/"))) {
                // Real device nodes can be made by root alone, so FIFOs take their place under
                // /dev. They have a second use: opening one to read blocks, which gives away code
                // that opens a device merely to list it.
                QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else if (kind == QLatin1String("F")) {
                QFile out(path);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(rest.toUtf8());
                lastFile = path;
            }
        }
    }
}

// The three folders the listing reads, moved under the planted root so that the machine's own
// ports do not show.
SysfsRoots rootsUnder(const QString& root) {
    return {root + QStringLiteral("/sys/class/tty"), root + QStringLiteral("/dev"),
            root + QStringLiteral("/run/udev/data")};
}

PortDevices findBoth(const QString& root) {
    // com1 and com2 stay unset, so neither number is pinned and choosePort() has to find a device
    // for it. The conventional names are what it falls back on.
    PortDevices devices;
    devices.conventional1 = root + QStringLiteral("/dev/ttyS0");
    devices.conventional2 = root + QStringLiteral("/dev/ttyS1");
    return devices;
}

QString shortKind(SkippedFile::Kind kind) {
    switch (kind) {
    case SkippedFile::Kind::Fifo:
        return QStringLiteral("FIFO");
    case SkippedFile::Kind::Unreadable:
        return QStringLiteral("unreadable");
    // A kind without a word of its own comes out as "other", which no row expects, so the
    // comparison fails and shows it.
    default:
        break;
    }
    return QStringLiteral("other");
}

QString shortReason(LeftOutPort::Reason reason) {
    switch (reason) {
    case LeftOutPort::Reason::NoUart:
        return QStringLiteral("phantom");
    case LeftOutPort::Reason::NoDeviceNode:
        return QStringLiteral("no node");
    // Shares the return below the switch. There is no default, so a compiler can warn when a new
    // reason is added and not handled here.
    case LeftOutPort::Reason::Unreadable:
        break;
    }
    return QStringLiteral("unreadable");
}

} // namespace

// The tests plant a made-up sysfs, /dev and udev database in a temporary folder, list the ports
// there and check the listing, the choice made from it and the report. The folder's path is
// removed from most results, so the expected texts read like those of a real machine.
class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void listsWhatSysfsRecords_data();
    void listsWhatSysfsRecords();
    void byIdNamesStandForTheirAdapter();
    void devicesOwnWordsAreShownAsText_data();
    void devicesOwnWordsAreShownAsText();
    void reportSaysWhatEachNumberStandsForAndWhy();
};

void TestPortList::listsWhatSysfsRecords_data() {
    QTest::addColumn<QStringList>("trees");
    QTest::addColumn<QStringList>("seen");    // device - description, in the listing's order
    QTest::addColumn<QStringList>("leftOut"); // device - reason
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("com2");
    QTest::addColumn<QStringList>("skipped"); // path - kind
    const QString ftdi = QStringLiteral("/dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)");
    const QString acm =
        QStringLiteral("/dev/ttyACM0 - Data Cable (Nokia, serial 0042, interface 0)");
    const QStringList phantoms{"/dev/ttyS0 - phantom", "/dev/ttyS1 - phantom",
                               "/dev/ttyS2 - phantom", "/dev/ttyS3 - phantom"};

    // The cable goes to COM 1, as ttyS0 has no UART behind it. With no second adapter left, COM 2
    // falls back on its conventional ttyS1, phantom or not.
    QTest::newRow("6.1: phantom UARTs, FTDI cable")
        << QStringList{"k61-phantoms", "ftdi"} << QStringList{ftdi} << phantoms << "/dev/ttyUSB0"
        << "/dev/ttyS1" << QStringList{};
    QTest::newRow("6.5: phantom UARTs on serial-base, FTDI cable")
        << QStringList{"k65-phantoms", "ftdi"} << QStringList{ftdi} << phantoms << "/dev/ttyUSB0"
        << "/dev/ttyS1" << QStringList{};
    QTest::newRow("6.1: phantom UARTs, ACM cable described by udev")
        << QStringList{"k61-phantoms", "acm"} << QStringList{acm} << phantoms << "/dev/ttyACM0"
        << "/dev/ttyS1" << QStringList{};
    // COM 1 keeps ttyS0, which is real. For COM 2 the USB adapter wins over the UART at ttyS2,
    // although that one comes earlier in the listing.
    QTest::newRow("6.1: UART on PNP and one on the platform bus, FTDI and ACM")
        << QStringList{"k61-uart", "ftdi", "acm"}
        << QStringList{"/dev/ttyS0 - 16550A UART", "/dev/ttyS2 - 16550A UART", ftdi, acm}
        << QStringList{"/dev/ttyS1 - phantom", "/dev/ttyS3 - phantom"} << "/dev/ttyS0"
        << "/dev/ttyUSB0" << QStringList{};
    // ttyS3 has a UART but no device file to open, so it is left out and cannot be chosen.
    QTest::newRow("6.5: UART on serial-base, a real one without its device file, ACM")
        << QStringList{"k65-uart", "acm"} << QStringList{"/dev/ttyS0 - 16550A UART", acm}
        << QStringList{"/dev/ttyS1 - phantom", "/dev/ttyS2 - phantom", "/dev/ttyS3 - no node"}
        << "/dev/ttyS0"
        << "/dev/ttyACM0" << QStringList{};
    // The two ports of the adapter share one name, and the interface number tells them apart. They
    // fill both numbers before the ACM cable gets its turn, in the order of the listing.
    QTest::newRow("6.5: phantoms, a two-port adapter, one unplugging, ACM")
        << QStringList{"k65-phantoms", "dual", "acm"}
        << QStringList{"/dev/ttyUSB1 - Dual RS232-HS (FTDI, interface 0)",
                       "/dev/ttyUSB2 - Dual RS232-HS (FTDI, interface 1)", acm}
        << phantoms + QStringList{"/dev/ttyUSB3 - no node"} << "/dev/ttyUSB1"
        << "/dev/ttyUSB2" << QStringList{};
    // Even an empty listing gives both numbers a device to try, the conventional one.
    QTest::newRow("no serial port at all")
        << QStringList{} << QStringList{} << QStringList{} << "/dev/ttyS0"
        << "/dev/ttyS1" << QStringList{};
    QTest::newRow("6.1: phantoms and a PCIe card's two UARTs")
        << QStringList{"k61-phantoms", "card"}
        << QStringList{"/dev/ttyS4 - 16550A UART", "/dev/ttyS5 - 16550A UART"} << phantoms
        << "/dev/ttyS4"
        << "/dev/ttyS5" << QStringList{};
    // COM 2 takes ttyS2, the first UART in the listing that COM 1 does not have, and so the card's
    // two ports stay free.
    QTest::newRow("6.1: a UART of its own for COM 1, a card's for COM 2")
        << QStringList{"k61-uart", "card"}
        << QStringList{"/dev/ttyS0 - 16550A UART", "/dev/ttyS2 - 16550A UART",
                       "/dev/ttyS4 - 16550A UART", "/dev/ttyS5 - 16550A UART"}
        << QStringList{"/dev/ttyS1 - phantom", "/dev/ttyS3 - phantom"} << "/dev/ttyS0"
        << "/dev/ttyS2" << QStringList{};
    // What cannot be read costs no more than its own piece of knowledge: ttyS0 is left out for
    // want of a type, while the adapter stays in the list with its maker's name alone.
    QTest::newRow("FIFOs for an attribute, a USB string and a udev record")
        << QStringList{"fifo"} << QStringList{"/dev/ttyUSB0 - FTDI"}
        << QStringList{"/dev/ttyS0 - unreadable"} << "/dev/ttyUSB0"
        << "/dev/ttyS1"
        << QStringList{"/sys/class/tty/ttyS0/type - FIFO", "/run/udev/data/c188:0 - FIFO",
                       "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/product - FIFO"};
    // The newline in the name is shown as a symbol, so the forged COM 2 line stays inside the
    // description. The markup is left as it is, since the text is meant to be shown plain.
    QTest::newRow("a device naming itself in markup and control sequences")
        << QStringList{"hostile"}
        << QStringList{QStringLiteral("/dev/ttyACM1 - <h1>FORGED\u240ACOM 2: "
                                      "/dev/ttyS1[U+009B]31m\uFFFD (\u241B[2J\u241B]0;"
                                      "owned\u2407Evil, serial <img src=file:%2Fdev%2Fzero>)")}
        << QStringList{} << "/dev/ttyACM1"
        << "/dev/ttyS1" << QStringList{};
}

void TestPortList::listsWhatSysfsRecords() {
    QFETCH(QStringList, trees);
    QFETCH(QStringList, seen);
    QFETCH(QStringList, leftOut);
    QFETCH(QString, com1);
    QFETCH(QString, com2);
    QFETCH(QStringList, skipped);
    QTemporaryDir dir;
    const QString root = dir.path();
    plant(root, trees);

    // Set up before the listing, because a read of one of the planted FIFOs would block with
    // nobody writing to it.
    const HangGuard guard(10);
    const PortListing listing = listSysfsPorts(rootsUnder(root));
    QStringList gotSeen;
    for (const ListedPort& port : listing.seen) {
        // remove() changes the string in place, so it works on a copy. Flattened to strings, a
        // failed comparison names the entry that differs.
        gotSeen << QString(port.device).remove(root) + QStringLiteral(" - ") + port.description;
    }
    QStringList gotLeftOut;
    for (const LeftOutPort& port : listing.leftOut) {
        gotLeftOut << QString(port.device).remove(root) + QStringLiteral(" - ") +
                          shortReason(port.reason);
    }
    QStringList gotSkipped;
    for (const SkippedFile& file : listing.skipped) {
        gotSkipped << QString(file.path).remove(root) + QStringLiteral(" - ") +
                          shortKind(file.kind);
    }
    // Lists are compared in order, so these lines check the sorting as well as the content.
    QCOMPARE(gotSeen, seen);
    QCOMPARE(gotLeftOut, leftOut);
    QCOMPARE(gotSkipped, skipped);

    // What COM 1 and COM 2 stand for, with the description the listing has for each.
    const PortDevices devices = findBoth(root);
    for (const PortNumber number : {1, 2}) {
        const QString expected = number == 1 ? com1 : com2;
        const PortChoice choice = choosePort(number, devices, listing.seen);
        QCOMPARE(QString(choice.device).remove(root), expected);
        // The separator is part of what is looked for, so that /dev/ttyS1 does not match an entry
        // for /dev/ttyS10.
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const QString& s) {
            return s.startsWith(expected + QStringLiteral(" - "));
        });
        // A device not among those seen, such as a conventional one fallen back on, has an empty
        // description. Otherwise it is what follows the first separator in the expected entry.
        QCOMPARE(choice.description, it == seen.end() ? QString() : it->section(" - ", 1));
    }
}

void TestPortList::byIdNamesStandForTheirAdapter() {
    QTemporaryDir dir;
    const QString root = dir.path();
    plant(root, {"k65-phantoms", "ftdi", "dual"});
    const PortListing listing = listSysfsPorts(rootsUnder(root));
    const QString byId = root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3FB-if00-port0";
    QCOMPARE(listing.seen.first().device, root + "/dev/ttyUSB0");
    QCOMPARE(listing.seen.first().links, QStringList{byId});
    // The adapter without a planted by-id name gets an empty list, and not its neighbour's link.
    QCOMPARE(listing.seen.at(1).links, QStringList{});

    // COM 1 pinned to the cable's by-id name: described, and COM 2 takes the next adapter.
    PortDevices devices = findBoth(root);
    devices.com1 = byId;
    const PortChoice one = choosePort(1, devices, listing.seen);
    // The choice keeps the name it was pinned to and does not swap it for /dev/ttyUSB0, so the pin
    // still holds when the adapter gets another number.
    QCOMPARE(one.device, byId);
    QCOMPARE(one.description, QStringLiteral("FT232R USB UART (FTDI, serial A10KZ3FB)"));
    // COM 2 has to know that the by-id name and ttyUSB0 are the same adapter. Comparing the names
    // alone would give it ttyUSB0 a second time.
    QCOMPARE(choosePort(2, devices, listing.seen).device, root + "/dev/ttyUSB1");
}

// Whether a text holds anything a terminal or a text widget would act on rather than show.
bool onlyVisible(const QString& text) {
    // The newline is let through because the report is made of lines. One smuggled in by a device
    // would pass here too, and it is the exact comparison of the description that catches it.
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return (c.category() == QChar::Other_Control && c != QLatin1Char('\n')) ||
               c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
               c.direction() == QChar::DirRLO || c.direction() == QChar::DirRLE;
    });
}

void TestPortList::devicesOwnWordsAreShownAsText_data() {
    QTest::addColumn<QByteArray>("product"); // what the device says, byte for byte
    QTest::addColumn<QString>("shown");
    // Markup stays as it came, not escaped: whoever shows it has to treat it as plain text.
    QTest::newRow("markup") << QByteArray("<b>FT232R</b> & co") << "<b>FT232R</b> & co";
    QTest::newRow("an image of /dev/zero")
        << QByteArray("<img src=file:%2Fdev%2Fzero>") << "<img src=file:%2Fdev%2Fzero>";
    QTest::newRow("a heading") << QByteArray("<h1>FORGED") << "<h1>FORGED";
    // Control characters turn into their symbols at U+2400 plus the code: ESC, 0x1B, becomes
    // U+241B and BEL, 0x07, becomes U+2407.
    QTest::newRow("terminal escape sequences") << QByteArray("\x1b[2J\x1b]0;owned\x07\x1b[31mUART")
                                               << "\u241B[2J\u241B]0;owned\u2407\u241B[31mUART";
    // The newline inside becomes a symbol, while the carriage return at the end is trimmed away
    // together with the newline the test adds.
    QTest::newRow("a line of its own")
        << QByteArray("UART\nCOM 2: /dev/ttyS1\r") << "UART\u240ACOM 2: /dev/ttyS1";
    // The literal is split because a hex escape takes in all hex digits that follow, and would
    // swallow the 31. The C1 controls have no symbol of their own and are shown by number, while
    // DEL has one, U+2421.
    QTest::newRow("C1 controls and DEL") << QByteArray("\xc2\x9b"
                                                       "31m\xc2\x85x\x7f")
                                         << "[U+009B]31m[U+0085]x\u2421";
    // The three bytes are U+202E, which would make the text after it run backwards on the screen.
    QTest::newRow("writing turned right to left")
        << QByteArray("\xe2\x80\xaeTRAU") << "[U+202E]TRAU";
    // None of the four bytes can be part of valid UTF-8 here, so each gives one replacement
    // character, and the readable rest is kept.
    QTest::newRow("no UTF-8") << QByteArray("\xff\xfe\xc0\x80UART")
                              << "\uFFFD\uFFFD\uFFFD\uFFFDUART";
    // Cut to 128 characters, of which the last is the ellipsis: 127 letters and U+2026.
    QTest::newRow("4 KiB") << QByteArray(4096, 'A')
                           << QString(127, QLatin1Char('A')) + QChar(0x2026);
}

void TestPortList::devicesOwnWordsAreShownAsText() {
    QFETCH(QByteArray, product);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString root = dir.path();
    plant(root, {"ftdi"});
    QFile attribute(root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/product");
    // Overwrites the product name the tree has planted, so that the rest of the adapter stays as
    // in the other tests.
    QVERIFY(attribute.open(QIODevice::WriteOnly | QIODevice::Truncate));
    attribute.write(product + '\n');
    // Closed before the listing reads it, as the bytes may still sit in the buffer until then.
    attribute.close();

    const PortListing listing = listSysfsPorts(rootsUnder(root));
    QCOMPARE(listing.seen.size(), 1);
    // The interface keeps its own name, which now differs from the product's.
    const QString description = shown + QStringLiteral(" (FTDI, serial A10KZ3FB, FT232R USB UART)");
    QCOMPARE(listing.seen.first().description, description);
    const QString report = portReport(findBoth(root), listing);
    // Both values go into one arg() call, which fills them in a single pass. The "%2F" in some of
    // the device names is therefore not taken for a place marker.
    QVERIFY2(report.contains(QStringLiteral("COM 1: %1/dev/ttyUSB0 - %2\n").arg(root, description)),
             qPrintable(report));
    QVERIFY2(onlyVisible(report), qPrintable(report));
}

void TestPortList::reportSaysWhatEachNumberStandsForAndWhy() {
    QTemporaryDir dir;
    const QString root = dir.path();
    plant(root, {"k65-uart", "ftdi"});
    const QString report = portReport(findBoth(root), listSysfsPorts(rootsUnder(root)));
    // The report is compared as a whole, so wording, indents and order are all fixed here. ttyS1
    // is a phantom, so COM 2 goes to the cable, and the reason under it says so.
    QCOMPARE(
        QString(report).remove(root),
        QStringLiteral("COM 1: /dev/ttyS0 - 16550A UART\n"
                       "       the UART at /dev/ttyS0\n"
                       "COM 2: /dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)\n"
                       "       no UART at /dev/ttyS1; the first USB serial adapter COM 1 does not "
                       "stand for\n"
                       "\n"
                       "Serial ports seen:\n"
                       "  /dev/ttyS0 - 16550A UART\n"
                       "    used for COM 1\n"
                       "  /dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)\n"
                       "    used for COM 2\n"
                       "    also /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3FB-if00-port0\n"
                       "Left out:\n"
                       "  /dev/ttyS1 - no UART behind it (type 0, PORT_UNKNOWN)\n"
                       "  /dev/ttyS2 - no UART behind it (type 0, PORT_UNKNOWN)\n"
                       "  /dev/ttyS3 - no device file (no /dev/ttyS3)\n"));

    // Nothing found: each number says so, and that its conventional device is tried.
    QTemporaryDir empty;
    // An empty listing is passed straight in, so no folder is read. The temporary path serves just
    // to make up the conventional names.
    const QString none = portReport(findBoth(empty.path()), {});
    QVERIFY2(QString(none)
                 .remove(empty.path())
                 .startsWith(QStringLiteral(
                     "COM 1: /dev/ttyS0\n"
                     "       nothing found (no UART at /dev/ttyS0, no USB serial adapter or other "
                     "UART left for it); /dev/ttyS0 is tried all the same\n")),
             qPrintable(none));
    QVERIFY2(none.endsWith(QStringLiteral("Serial ports seen: none\n")), qPrintable(none));

    // A card's UARTs stand in for the missing ones; what is left over says why it is not used,
    // and the files not read are named.
    QTemporaryDir cards;
    // Together the two trees leave COM 1 without a readable ttyS0, so it takes the USB adapter.
    // COM 2 finds no second adapter and takes ttyS4, and ttyS5 is left over.
    plant(cards.path(), {"card", "fifo"});
    const HangGuard guard(10);
    const QString report2 =
        QString(portReport(findBoth(cards.path()), listSysfsPorts(rootsUnder(cards.path()))))
            .remove(cards.path());
    QCOMPARE(
        report2,
        QStringLiteral("COM 1: /dev/ttyUSB0 - FTDI\n"
                       "       no UART at /dev/ttyS0; the first USB serial adapter\n"
                       "COM 2: /dev/ttyS4 - 16550A UART\n"
                       "       no UART at /dev/ttyS1, no USB serial adapter left for it; the first "
                       "other UART COM 1 does not stand for\n"
                       "\n"
                       "Serial ports seen:\n"
                       "  /dev/ttyS4 - 16550A UART\n"
                       "    used for COM 2\n"
                       "  /dev/ttyS5 - 16550A UART\n"
                       "    not used: COM 1 and COM 2 stand for other ports\n"
                       "  /dev/ttyUSB0 - FTDI\n"
                       "    used for COM 1\n"
                       "Left out:\n"
                       "  /dev/ttyS0 - cannot tell what it is (no readable type)\n"
                       "Not read (only regular files are):\n"
                       "  /sys/class/tty/ttyS0/type - a named pipe (FIFO)\n"
                       "  /run/udev/data/c188:0 - a named pipe (FIFO)\n"
                       "  /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/product - a named pipe "
                       "(FIFO)\n"));
}

// The tests deal in files and strings, so a core application without a display will do.
QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
