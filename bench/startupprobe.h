// SPDX-License-Identifier: MIT
#pragma once

// Shared by the two start-up probes: reports when a window is first painted and, after a
// second of idling, the resident memory, then ends the program.
//   line 1: the CLOCK_MONOTONIC time of the first paint, in nanoseconds
//   line 2: VmRSS in KiB
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

class StartupProbe : public QObject {
public:
    explicit StartupProbe(QWidget* window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            QTimer::singleShot(1000, [] {
                QFile status(QStringLiteral("/proc/self/status"));
                if (!status.open(QIODevice::ReadOnly)) {
                    std::fprintf(stderr, "cannot read /proc/self/status\n");
                    QCoreApplication::exit(1);
                    return;
                }
                for (const QByteArray& line : status.readAll().split('\n')) {
                    if (line.startsWith("VmRSS:")) {
                        std::printf("%s\n", line.mid(6).trimmed().split(' ').first().constData());
                    }
                }
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_painted = false;
};
