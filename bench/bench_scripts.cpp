// Time from the phone's first byte to the last byte of each script on a pseudo-terminal,
// beside a minimal POSIX writer doing the same open, write, drain and close brackets.
//   bench_scripts [runs]      (default 50)
//   bench_scripts --posix-writer enable|disable DEVICE
//       only the POSIX writer, once, on DEVICE: the baseline bench_window.py times beside the
//       program with its window.
#include "phoneport.h"
#include "scripts.h"
#include "testpty.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct NoProgress : ProgressSink {
    void showProgress() override {}
    void hideProgress() override {}
    void setProgress(int) override {}
};

// Plays the phone: sends the first byte, then times the arrival of the last expected byte.
double timeOneRun(Pty& pty, qsizetype expected, const std::function<void()>& run) {
    std::atomic<bool> ready{false};
    Clock::time_point first;
    Clock::time_point last;
    std::thread phone([&] {
        while (!ready) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        first = Clock::now();
        pty.send("\x01");
        qsizetype got = 0;
        char buf[256];
        while (got < expected) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) {
                break;
            }
            const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
            if (n > 0) {
                got += n;
                last = Clock::now();
            }
        }
    });
    ready = true;
    run();
    phone.join();
    return std::chrono::duration<double, std::milli>(last - first).count();
}

// The same brackets with nothing but POSIX calls: wait for a byte, then per frame open, set
// the line, write, drain, close.
void posixScript(const QString& device, const std::vector<BusFrame>& frames) {
    const QByteArray path = device.toLocal8Bit();
    auto openLine = [&] {
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B9600);
        t.c_cflag |= PARENB | PARODD | CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &t);
        return fd;
    };
    int fd = openLine();
    char c;
    while (::read(fd, &c, 1) != 1) {
    }
    ::close(fd);
    for (const BusFrame& f : frames) {
        fd = openLine();
        if (::write(fd, f.bytes().data(), f.size()) != ssize_t(f.size())) {
            std::perror("posix writer: write"); // a short write would time less than a frame
        }
        ::tcdrain(fd);
        ::close(fd);
    }
}

struct Stats {
    double median, min, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

std::vector<BusFrame> framesOf(Script script) {
    std::vector<BusFrame> frames;
    for (const Step& s : script) {
        if (s.kind == Step::Kind::Send) {
            frames.push_back(*s.frame);
        }
    }
    return frames;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--posix-writer") {
        const bool enable = QByteArray(argv[2]) == "enable";
        posixScript(QString::fromLocal8Bit(argv[3]),
                    framesOf(enable ? Script(EnableScript) : Script(DisableScript)));
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::printf("phone's first byte to the script's last byte on a pseudo-terminal, %d runs\n",
                runs);
    const std::pair<const char*, Script> scripts[] = {{"enable", EnableScript},
                                                      {"disable", DisableScript}};
    for (const auto& named : scripts) {
        const char* const name = named.first;
        const Script script = named.second;
        const std::vector<BusFrame> frames = framesOf(script);
        qsizetype bytes = 0;
        for (const BusFrame& f : frames) {
            bytes += qsizetype(f.size());
        }
        std::vector<double> ours;
        std::vector<double> posix;
        for (int i = 0; i < runs; ++i) {
            Pty pty;
            PhonePort port({pty.slavePath(), pty.slavePath()});
            NoProgress progress;
            ours.push_back(timeOneRun(
                pty, bytes, [&] { runScript(script, port, progress, port.sleepingYield()); }));
            Pty pty2;
            posix.push_back(
                timeOneRun(pty2, bytes, [&] { posixScript(pty2.slavePath(), frames); }));
        }
        // 9600 baud with a parity bit: start + 8 data + parity + stop = 11 bit times a byte.
        const double wireMs = double(bytes) * 11.0 / 9600.0 * 1000.0;
        const Stats o = stats(ours);
        const Stats p = stats(posix);
        std::printf("  %-7s %2zu frames %3lld bytes: lumivane median %.3f ms (min %.3f, max %.3f)"
                    "  posix writer median %.3f ms  ratio %.1f\n",
                    name, frames.size(), static_cast<long long>(bytes), o.median, o.min, o.max,
                    p.median, o.median / p.median);
        std::printf("          wire time at 9600 8O1 %.1f ms; (pty time + wire) / wire = %.3f\n",
                    wireMs, (o.median + wireMs) / wireMs);
    }
    return 0;
}
