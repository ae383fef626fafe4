// Opens a port the way the program does and prints what happened, one field a line: "opened",
// or the failure's data ("kind 5", "lockPath /run/lock/LCK..pts_3", ...). The lock tests run it
// as an ordinary user.
//   portopen <device> <lock folder>
#include "phoneport.h"
#include "porterror.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: portopen <device> <lock folder>\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    PhonePort port({device, device});
    port.setLockFolders({QString::fromLocal8Bit(argv[2])});
    try {
        port.open();
        port.close();
        std::printf("opened\n");
        return 0;
    } catch (const PortError& e) {
        const PortFailure& f = e.failure();
        std::printf("kind %d\nlock %d\nlockPath %s\nlockPid %lld\nlockOwner %s\nholderPid %lld\n"
                    "holderName %s\ngroup %s\nsystemText %s\n",
                    int(f.kind), int(f.lock), qPrintable(f.lockPath),
                    static_cast<long long>(f.lockPid), qPrintable(f.lockOwner),
                    static_cast<long long>(f.holder.pid), qPrintable(f.holder.name),
                    qPrintable(f.group), qPrintable(f.systemText));
        return 1;
    }
}
