// Opens a port the way the program does and prints what happened: the failure's text, or
// "opened". The lock tests run it as an ordinary user.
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
        std::printf("%s\n", qPrintable(e.message()));
        return 1;
    }
}
