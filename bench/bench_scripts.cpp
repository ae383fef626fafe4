// Time from the phone's first byte to the last byte of each script on a pseudo-terminal,
// beside a minimal POSIX writer doing the same open, write, drain and close brackets; and for
// each frame the time from its write to its close beside its wire time at the line's settings.
//   bench_scripts [runs]      (default 50)
//   bench_scripts --posix-writer enable|disable DEVICE
//       only the POSIX writer, once, on DEVICE: the baseline bench_window.py times beside the
//       program with its window.
//   bench_scripts --wire-ms BYTES SETTINGS
//       prints the wire time of BYTES bytes at SETTINGS ("9600,o,8,1"), for bench_window.py.
#include "phoneport.h"
#include "scripts.h"
#include "testpty.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The port as the scripts drive it, timing each frame from its write to its close.
class TimedLine : public PhoneLine {
public:
    explicit TimedLine(PhonePort& port) : m_port(port) {}
    std::vector<double> writeToClose;
    void setLineSettings(const LineSettings& s) override { m_port.setLineSettings(s); }
    void open() override { m_port.open(); }
    void close() override {
        m_port.close();
        if (m_written) {
            writeToClose.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - *m_written).count());
            m_written.reset();
        }
    }
    void write(const BusFrame& frame) override {
        m_written = Clock::now();
        m_port.write(frame);
    }
    WaitResult waitForPhone(const YieldHook& yield) override { return m_port.waitForPhone(yield); }

private:
    PhonePort& m_port;
    std::optional<Clock::time_point> m_written;
};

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
void posixScript(const QString& device, const std::vector<BusFrame>& frames,
                 std::vector<double>* writeToClose = nullptr) {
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
        const Clock::time_point written = Clock::now();
        if (::write(fd, f.bytes().data(), f.size()) != ssize_t(f.size())) {
            std::perror("posix writer: write"); // a short write would time less than a frame
        }
        ::tcdrain(fd);
        ::close(fd);
        if (writeToClose != nullptr) {
            writeToClose->push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - written).count());
        }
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
    if (argc == 4 && QByteArray(argv[1]) == "--wire-ms") {
        const auto config = parseLineSettings({QString::fromLocal8Bit(argv[3])});
        if (!config) {
            return 2;
        }
        std::printf("%.4f\n", wireTimeMs(std::atoi(argv[2]), *config));
        return 0;
    }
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
        std::vector<double> oursFrame;
        std::vector<double> posixFrame;
        for (int i = 0; i < runs; ++i) {
            Pty pty;
            PhonePort port({pty.slavePath(), pty.slavePath()});
            port.setLineSettings(
                {QString::fromLatin1(BusSettings.data(), qsizetype(BusSettings.size()))});
            TimedLine line(port);
            NoProgress progress;
            ours.push_back(timeOneRun(
                pty, bytes, [&] { runScript(script, line, progress, port.sleepingYield()); }));
            oursFrame.insert(oursFrame.end(), line.writeToClose.begin(), line.writeToClose.end());
            Pty pty2;
            posix.push_back(timeOneRun(
                pty2, bytes, [&] { posixScript(pty2.slavePath(), frames, &posixFrame); }));
        }
        const auto bus =
            *parseLineSettings({QString::fromLatin1(BusSettings.data(), BusSettings.size())});
        const double wireMs = wireTimeMs(bytes, bus);
        const double frameWireMs = wireTimeMs(qsizetype(frames.front().size()), bus);
        const Stats o = stats(ours);
        const Stats p = stats(posix);
        std::printf("  %-7s %2zu frames %3lld bytes: lumivane median %.3f ms (min %.3f, max %.3f)"
                    "  posix writer median %.3f ms  ratio %.1f\n",
                    name, frames.size(), static_cast<long long>(bytes), o.median, o.min, o.max,
                    p.median, o.median / p.median);
        std::printf("          wire time at 9600 8O1 %.1f ms; (pty time + wire) / wire = %.3f\n",
                    wireMs, (o.median + wireMs) / wireMs);
        const Stats of = stats(oursFrame);
        const Stats pf = stats(posixFrame);
        std::printf("          a frame's write to its close: lumivane median %.3f ms (max %.3f), "
                    "posix writer %.3f ms; the first frame's wire time %.2f ms (a pty sends "
                    "at once)\n",
                    of.median, of.max, pf.median, frameWireMs);
    }
    return 0;
}
