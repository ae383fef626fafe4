// SPDX-License-Identifier: MIT
#include "portlist_linux.h"

#include "visibletext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Attribute files hold a line or two; nothing longer is worth reading.
constexpr qint64 MaxAttributeBytes = 4096;
// A udev record holds a few dozen properties.
constexpr qint64 MaxRecordBytes = 64 * MaxAttributeBytes;
// A USB device sits a few levels above its tty; past this the walk has left the USB tree.
constexpr int MaxLevelsUp = 8;

// The order of the values is the order of the finished list: the sort in listSysfsPorts() compares
// the family before the number, so the built-in UARTs come first, then USB, then ACM.
enum class Family { Uart, UsbSerial, Acm };

struct TtyName {
    Family family;
    int number;
};

// The pattern is anchored at both ends and needs digits: "ttyUSB0" gives UsbSerial and 0, while
// "tty1" or "ttyS" gives nothing, and the caller then passes over the entry without reporting it.
std::optional<TtyName> parseName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^tty(S|USB|ACM)(\\d+)$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QString kind = m.captured(1);
    const Family family = kind == QLatin1String("S")     ? Family::Uart
                          : kind == QLatin1String("USB") ? Family::UsbSerial
                                                         : Family::Acm;
    return TtyName{family, m.captured(2).toInt()};
}

// Called only for modes already known not to be a regular file; a regular one would come out as
// OtherKind.
SkippedFile::Kind kindOf(mode_t mode) {
    using K = SkippedFile::Kind;
    return S_ISFIFO(mode)                   ? K::Fifo
           : S_ISDIR(mode)                  ? K::Folder
           : S_ISLNK(mode)                  ? K::Link
           : S_ISSOCK(mode)                 ? K::Socket
           : S_ISCHR(mode) || S_ISBLK(mode) ? K::Device
                                            : K::OtherKind;
}

// Keeps one entry per path, and the first reason stays. Two ports of one adapter read the same
// attribute files of the USB device, so a bad file there would otherwise be listed once for each
// port.
void skip(QList<SkippedFile>& skipped, SkippedFile file) {
    const bool known = std::any_of(skipped.begin(), skipped.end(),
                                   [&](const SkippedFile& s) { return s.path == file.path; });
    if (!known) {
        skipped.append(std::move(file));
    }
}

void skipUnreadable(QList<SkippedFile>& skipped, const QString& path, int error) {
    skip(skipped,
         {path, SkippedFile::Kind::Unreadable, QString::fromLocal8Bit(std::strerror(error))});
}

// The first `max` bytes of a file the system keeps, read as a lock file is: looked at first,
// read only when it is a regular file, never followed, never waited on. Nothing when it is not
// there; anything else under its name, or a failed read, goes to `skipped`. sysfs and udev's
// records belong to root and the kernel, but a listing must not hang on anything.
std::optional<QByteArray> readSystemFile(const QString& path, qint64 max,
                                         QList<SkippedFile>& skipped) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0) {
        // A missing file is normal, as many devices lack some attributes; only other errors are
        // reported.
        if (errno != ENOENT && errno != ENOTDIR) {
            skipUnreadable(skipped, path, errno);
        }
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        skip(skipped, {path, kindOf(info.st_mode)});
        return std::nullopt;
    }
    // The path may have changed since lstat(). O_NOFOLLOW refuses a link put there, O_NONBLOCK
    // keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd =
        ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ELOOP is how O_NOFOLLOW reports a link as the last part of the path. ENOENT means the
        // file went away after lstat(), which counts as not there.
        if (errno == ELOOP) {
            skip(skipped, {path, SkippedFile::Kind::Link});
        } else if (errno != ENOENT) {
            skipUnreadable(skipped, path, errno);
        }
        return std::nullopt;
    }
    struct stat opened {};
    QByteArray bytes;
    int error = 0;
    // fstat() describes the file that was really opened, so its answer cannot change with the
    // name.
    if (::fstat(fd, &opened) != 0) {
        error = errno;
    } else if (!S_ISREG(opened.st_mode)) { // put there between the two looks
        skip(skipped, {path, kindOf(opened.st_mode)});
        ::close(fd);
        return std::nullopt;
    } else {
        bytes.resize(max);
        qint64 got = 0;
        // One read() may return less than was asked for, so reading goes on until the end of the
        // file, an error or `max` bytes. A call interrupted by a signal is repeated.
        while (got < max) {
            const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(max - got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            got += n;
        }
        // Drops the unused rest of the buffer. An empty file gives an empty array, which is still
        // a value, unlike the nullopt for a missing one.
        bytes.truncate(got);
    }
    ::close(fd);
    // After a failed read the bytes already received are dropped too, so a caller never takes half
    // a value for a whole one.
    if (error != 0) {
        skipUnreadable(skipped, path, error);
        return std::nullopt;
    }
    return bytes;
}

// The text of an attribute file, trimmed; null when there is none or it cannot be read.
QString attribute(const QString& path, QList<SkippedFile>& skipped) {
    const std::optional<QByteArray> bytes = readSystemFile(path, MaxAttributeBytes, skipped);
    // Callers test the text with isEmpty() or convert it to a number, so an empty file and a
    // missing one have the same effect.
    return bytes ? QString::fromUtf8(bytes->trimmed()) : QString();
}

// udev writes the raw USB strings with \xHH escapes in its *_ENC properties.
QString decodeUdev(const QString& encoded) {
    // Bytes are collected first and decoded as UTF-8 only at the end, because one character can
    // take several escapes: "\xc3\xa9" is a single letter.
    QByteArray out;
    const QByteArray in = encoded.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape needs four bytes, so the last one must still lie inside the text.
        // "USB\x20UART" becomes "USB UART"; a backslash without two hex digits after its "x" is
        // copied as it stands.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int byte = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(byte));
                // Together with the loop's own step this passes all four bytes of the escape.
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out).trimmed();
}

// udev's properties of the device `majorMinor` ("188:0"), from its database record.
QHash<QString, QString> udevProperties(const QString& udevData, const QString& majorMinor,
                                       QList<SkippedFile>& skipped) {
    QHash<QString, QString> properties;
    if (majorMinor.isEmpty()) {
        return properties;
    }
    // For "188:0" the record is the file "c188:0", where "c" stands for a character device.
    const std::optional<QByteArray> record =
        readSystemFile(udevData + QStringLiteral("/c") + majorMinor, MaxRecordBytes, skipped);
    if (!record) {
        return properties;
    }
    const QList<QByteArray> lines = record->split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("E:")) {
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Asks for a "=" with at least one character of name before it. "E:ID_MODEL=FT232R" has it
        // at 10, so the name is the 8 characters from 2 on. Only the first "=" divides, so a value
        // may contain more of them.
        if (eq > 2) {
            properties.insert(QString::fromUtf8(line.mid(2, eq - 2)),
                              QString::fromUtf8(line.mid(eq + 1)).trimmed());
        }
    }
    return properties;
}

// The texts are all worked out before the call, so every source is read even when the first one
// would do, and a bad file among them still reaches `skipped`.
QString firstOf(std::initializer_list<QString> texts) {
    for (const QString& t : texts) {
        if (!t.isEmpty()) {
            return t;
        }
    }
    return {};
}

// "FT232R USB UART (FTDI, serial A1B2C3)": what the adapter calls itself, as the USB device's
// attributes say, udev's record filling in what they lack.
QString usbDescription(const QString& ttyDir, const QString& udevData,
                       QList<SkippedFile>& skipped) {
    QString device;
    QString interface;
    // Resolves the `device` link to its real place in the device tree, since the walk upwards
    // follows the parents of that place and not those of the link. It is empty when the link leads
    // nowhere, and the loop then does not run.
    QString dir = QFileInfo(ttyDir + QStringLiteral("/device")).canonicalFilePath();
    for (int level = 0; !dir.isEmpty() && level < MaxLevelsUp; ++level) {
        if (interface.isEmpty() && QFileInfo::exists(dir + QStringLiteral("/bInterfaceNumber"))) {
            interface = dir;
        }
        // The nearest folder with idVendor is the adapter itself. The walk must stop here, as the
        // hubs above it have an idVendor too and would be described in its place.
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor"))) {
            device = dir;
            break;
        }
        const QString parent = QFileInfo(dir).path();
        if (parent == dir) {
            break;
        }
        dir = parent;
    }
    // The test for an empty folder matters: without it the path would become "/product" and the
    // like, at the root of the file system.
    const auto sysfs = [&](const QString& d, const char* name) {
        return d.isEmpty() ? QString()
                           : attribute(d + QLatin1Char('/') + QLatin1String(name), skipped);
    };
    const QHash<QString, QString> udev =
        udevProperties(udevData, attribute(ttyDir + QStringLiteral("/dev"), skipped), skipped);
    const auto fromUdev = [&](const char* key) { return udev.value(QLatin1String(key)); };

    // What the device says of itself is shown as it is, its controls made visible.
    const QString product =
        visibleText(firstOf({sysfs(device, "product"), decodeUdev(fromUdev("ID_MODEL_ENC")),
                             fromUdev("ID_MODEL").replace(QLatin1Char('_'), QLatin1Char(' ')),
                             fromUdev("ID_MODEL_FROM_DATABASE")}));
    // Sources run from the device's own words to udev's copies and last to its hardware database.
    // The plain ID_VENDOR has underscores in place of blanks, so it is asked only after the
    // encoded form.
    const QString manufacturer =
        visibleText(firstOf({sysfs(device, "manufacturer"), decodeUdev(fromUdev("ID_VENDOR_ENC")),
                             fromUdev("ID_VENDOR").replace(QLatin1Char('_'), QLatin1Char(' ')),
                             fromUdev("ID_VENDOR_FROM_DATABASE")}));
    const QString serial =
        visibleText(firstOf({sysfs(device, "serial"), fromUdev("ID_SERIAL_SHORT")}));
    const QString interfaceName = visibleText(sysfs(interface, "interface"));
    // Kept as text because both sources write it in hexadecimal: "0a" is shown further down as
    // interface 10.
    const QString interfaceNumber =
        firstOf({sysfs(interface, "bInterfaceNumber"), fromUdev("ID_USB_INTERFACE_NUM")});
    // The interface matters only on adapters with more than one port.
    const bool manyInterfaces = sysfs(device, "bNumInterfaces").toInt() > 1 ||
                                (device.isEmpty() && interfaceNumber.toInt(nullptr, 16) > 0);

    QStringList details;
    // Without a product the manufacturer becomes the leading text below, and would appear twice if
    // it were listed here as well.
    if (!manufacturer.isEmpty() && !product.isEmpty()) {
        details << manufacturer;
    }
    if (!serial.isEmpty()) {
        details << QStringLiteral("serial %1").arg(serial);
    }
    if (!interfaceName.isEmpty() && interfaceName != product) {
        details << interfaceName;
    }
    if (manyInterfaces && !interfaceNumber.isEmpty()) {
        details << QStringLiteral("interface %1").arg(interfaceNumber.toInt(nullptr, 16));
    }
    // With neither product nor manufacturer the details stand alone, as in "(serial A1B2C3)". With
    // nothing known at all the text is empty, and the port is still listed.
    QString text = firstOf({product, manufacturer});
    if (!details.isEmpty()) {
        text += (text.isEmpty() ? QStringLiteral("(%1)") : QStringLiteral(" (%1)"))
                    .arg(details.join(QStringLiteral(", ")));
    }
    return text;
}

// The names the serial_core `type` attribute gives the common UARTs.
QString uartDescription(int type) {
    static const QHash<int, QString> names{
        {1, QStringLiteral("8250")},  {2, QStringLiteral("16450")},
        {3, QStringLiteral("16550")}, {4, QStringLiteral("16550A")},
        {6, QStringLiteral("16650")}, {7, QStringLiteral("16650V2")},
        {8, QStringLiteral("16750")}, {13, QStringLiteral("16850")},
    };
    // A type outside the table keeps its number: 4 gives "16550A UART", 5 gives "UART type 5".
    return names.contains(type) ? QStringLiteral("%1 UART").arg(names.value(type))
                                : QStringLiteral("UART type %1").arg(type);
}

// The by-id links under `dev`, by the device each leads to.
QHash<QString, QStringList> byIdLinks(const QString& dev) {
    QHash<QString, QStringList> links;
    const QDir dir(dev + QStringLiteral("/serial/by-id"));
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out. A missing folder gives an empty list.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) {
            // The key is the cleaned absolute target, the form in which listSysfsPorts() looks up
            // its node. Several links to one device are all kept, in order of name.
            links[QDir::cleanPath(entry.symLinkTarget())].append(entry.filePath());
        }
    }
    return links;
}

} // namespace

// Each entry whose name parseName() accepts ends up either in `seen` or, with a reason, in
// `leftOut`. Files that could not be read on the way go to `skipped`, which alone does not keep a
// port out of the list.
PortListing listSysfsPorts(const SysfsRoots& roots) {
    struct Found {
        TtyName name;
        ListedPort port;
    };
    QList<Found> found;
    PortListing listing;
    const QHash<QString, QStringList> links = byIdLinks(roots.dev);

    const QDir ttyClass(roots.ttyClass);
    const QStringList names =
        ttyClass.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : names) {
        const std::optional<TtyName> name = parseName(entry);
        if (!name) {
            continue;
        }
        const QString ttyDir = ttyClass.filePath(entry);
        const QString node = roots.dev + QLatin1Char('/') + entry;
        if (!QFileInfo::exists(ttyDir + QStringLiteral("/device"))) {
            listing.leftOut.append({node, LeftOutPort::Reason::Unreadable,
                                    QStringLiteral("sysfs shows no device behind it")});
            continue;
        }
        QString description;
        if (name->family == Family::Uart) {
            bool ok = false;
            const int type =
                attribute(ttyDir + QStringLiteral("/type"), listing.skipped).toInt(&ok);
            if (!ok) {
                listing.leftOut.append(
                    {node, LeftOutPort::Reason::Unreadable, QStringLiteral("no readable type")});
                continue;
            }
            // The serial driver also registers slots with no chip behind them; they have type 0,
            // so a ttyS entry in sysfs does not yet mean a usable port.
            if (type == 0) {
                listing.leftOut.append(
                    {node, LeftOutPort::Reason::NoUart, QStringLiteral("type 0, PORT_UNKNOWN")});
                continue;
            }
            description = uartDescription(type);
        } else {
            description = usbDescription(ttyDir, roots.udevData, listing.skipped);
        }
        // Looked at last, so a slot without a UART is reported as that and not as a missing node.
        if (!QFileInfo::exists(node)) {
            listing.leftOut.append(
                {node, LeftOutPort::Reason::NoDeviceNode, QStringLiteral("no %1").arg(node)});
            continue;
        }
        found.append({*name, {node, description, links.value(QDir::cleanPath(node))}});
    }
    // Sorts by number, not by text: the folder's order by name puts ttyS10 before ttyS2, here it
    // comes after.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::pair{a.name.family, a.name.number} < std::pair{b.name.family, b.name.number};
    });
    for (const Found& f : found) {
        listing.seen.append(f.port);
    }
    return listing;
}

PortListing listSystemPorts() {
    return listSysfsPorts({});
}

// Every number other than 2 gets the first device; PhonePort::setPort() accepts only 1 and 2.
QString conventionalDevice(PortNumber number) {
    return number == 2 ? QStringLiteral("/dev/ttyS1") : QStringLiteral("/dev/ttyS0");
}
