// SPDX-License-Identifier: MIT
#include "linestatus_linux.h"

#include <QFile>

#include <fcntl.h>
#include <linux/serial.h>
#include <linux/serial_core.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The serial core's port types of the 8250 family run from PORT_8250 to PORT_16550A_FSL64; the
// later types are other drivers' (and a few 8250 variants, which then drain as USB adapters do).
constexpr int First8250Type = PORT_8250;
constexpr int Last8250Type = PORT_16550A_FSL64;

// The first few bytes of a small regular file, or nothing when it is anything else.
QByteArray smallFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char bytes[16];
    ssize_t n = -1;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        n = ::read(fd, bytes, sizeof bytes);
    }
    ::close(fd);
    return n > 0 ? QByteArray(bytes, n) : QByteArray();
}

} // namespace

bool readsLineStatusLive(dev_t device, const QString& sysfs) {
    const QString type =
        sysfs + QStringLiteral("/dev/char/%1:%2/type").arg(::major(device)).arg(::minor(device));
    bool ok = false;
    const int portType = smallFile(type).trimmed().toInt(&ok);
    return ok && portType >= First8250Type && portType <= Last8250Type;
}
