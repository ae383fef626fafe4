// SPDX-License-Identifier: MIT
// CPU spent while waiting for a phone that stays off: the program's event-driven wait against
// the plain busy loop (yield, read, repeat) measured side by side on the same line.
//   bench_wait [seconds]      (default 3)
#include "phoneport.h"
#include "testpty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Share {
    double cpu;
    double wall;
};

// The program's own wait, ended from outside after `seconds` by the phone's first byte.
Share eventDrivenWait(double seconds) {
    Pty pty;
    PhonePort port({pty.slavePath(), pty.slavePath()});
    QTimer::singleShot(int(seconds * 1000), [&] { pty.send("\x01"); });
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    port.waitForPhone(port.sleepingYield());
    return {cpuSeconds() - cpu0, double(wall.nsecsElapsed()) / 1e9};
}

// The loop taken literally: let events run, read, repeat, no pause.
Share busyLoop(double seconds) {
    Pty pty;
    QSerialPort serial(pty.slavePath());
    serial.open(QIODevice::ReadWrite);
    QTimer::singleShot(int(seconds * 1000), [&] { pty.send("\x01"); });
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    for (;;) {
        QCoreApplication::processEvents();
        if (!serial.readAll().isEmpty()) {
            break;
        }
    }
    serial.close();
    return {cpuSeconds() - cpu0, double(wall.nsecsElapsed()) / 1e9};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const Share ours = eventDrivenWait(seconds);
    const Share busy = busyLoop(seconds);
    std::printf("power-on wait of %.1f s, CPU seconds per wall second (share of one core)\n",
                seconds);
    std::printf("  event-driven wait   %.4f  (%.3f s CPU in %.3f s)\n", ours.cpu / ours.wall,
                ours.cpu, ours.wall);
    std::printf("  busy loop baseline  %.4f  (%.3f s CPU in %.3f s)\n", busy.cpu / busy.wall,
                busy.cpu, busy.wall);
    return 0;
}
