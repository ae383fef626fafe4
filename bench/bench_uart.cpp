// SPDX-License-Identifier: MIT
// Each frame's close measured against its last stop bit on a real UART (bench/uart_vm.sh runs
// it inside a virtual machine on an emulated 16550): the program's port code beside a plain
// POSIX writer that polls the transmitter-empty bit and one that calls tcdrain().
//   bench_uart DEVICE LOCKDIR [runs]
//       runs both scripts on DEVICE; the program keeps its locks in LOCKDIR. Nobody plays the
//       phone on this line: the script's wait for the phone's first byte is answered at once.
//   bench_uart --usb DEVICE LOCKDIR [runs]
//       the same on a USB serial adapter, without the writer that polls the transmitter: the
//       status an adapter's driver reports is a copy the chip sent earlier, not its transmitter
//       now (QEMU's FTDI adapter never reports it empty). A failed run is counted and shown.
//   bench_uart --stalled DEVICE LOCKDIR
//       first fills the line until its transmitter stops (the far end takes nothing more), then
//       sends one frame: shows the program's drain deadline beside plain tcdrain.
// A frame's last stop bit is taken to leave its wire time after the write: the UART is idle
// when the frame is written, so it starts at once.
#include "phoneport.h"
#include "scripts.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <optional>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// One writer's figures over many runs.
struct Figures {
    std::vector<double> writeToClose;   // a frame's write to its close, ms
    std::vector<double> writeToDrained; // the write to the drain's end, ms
    std::vector<double> wire;           // the frame's wire time, ms
    std::vector<double> scriptRatios;   // first write to last close, over the script's wire time
};

void append(Figures& to, const Figures& from) {
    for (auto [into, part] :
         {std::pair{&to.writeToClose, &from.writeToClose},
          std::pair{&to.writeToDrained, &from.writeToDrained}, std::pair{&to.wire, &from.wire},
          std::pair{&to.scriptRatios, &from.scriptRatios}}) {
        into->insert(into->end(), part->begin(), part->end());
    }
}

struct Line {
    LineConfig config;
    double wireMs(std::size_t bytes) const { return wireTimeMs(qsizetype(bytes), config); }
};

LineConfig configOf(std::string_view text) {
    return *parseLineSettings({QString::fromLatin1(text.data(), qsizetype(text.size()))});
}

// The port as the scripts drive it, timing each frame from its write to its close.
class TimedLine : public PhoneLine {
public:
    TimedLine(PhonePort& port, Figures& figures) : m_port(port), m_figures(figures) {}
    void setLineSettings(const LineSettings& s) override { m_port.setLineSettings(s); }
    void open() override { m_port.open(); }
    void close() override {
        m_port.close();
        if (m_written) {
            m_figures.writeToClose.push_back(msSince(*m_written));
            m_figures.wire.push_back(m_frameWireMs);
            m_last = Clock::now();
            m_written.reset();
        }
    }
    void write(const BusFrame& frame) override {
        m_frameWireMs =
            wireTimeMs(qsizetype(frame.size()), *parseLineSettings(m_port.lineSettings()));
        m_wireMs += m_frameWireMs;
        m_written = Clock::now();
        if (!m_first) {
            m_first = m_written;
        }
        m_port.write(frame);
        m_figures.writeToDrained.push_back(msSince(*m_written));
    }
    WaitResult waitForPhone(const YieldHook&) override { return WaitResult::PhoneAnswered; }
    void finish() {
        m_figures.scriptRatios.push_back(
            std::chrono::duration<double, std::milli>(m_last - *m_first).count() / m_wireMs);
    }

private:
    PhonePort& m_port;
    Figures& m_figures;
    std::optional<Clock::time_point> m_written;
    std::optional<Clock::time_point> m_first;
    Clock::time_point m_last;
    double m_frameWireMs = 0;
    double m_wireMs = 0;
};

struct NoProgress : ProgressSink {
    void showProgress() override {}
    void hideProgress() override {}
    void setProgress(int) override {}
};

int openRaw(const char* device, const LineConfig& config, bool nonBlocking = false) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(device);
        std::exit(1);
    }
    if (!nonBlocking) {
        ::fcntl(fd, F_SETFL, 0);
    }
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    if (config.parity != QSerialPort::NoParity) {
        t.c_cflag |= PARENB;
    }
    if (config.parity == QSerialPort::OddParity) {
        t.c_cflag |= PARODD;
    }
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The plain writer's drain on a UART: the output queue empty and the transmitter empty.
void pollTransmitter(int fd) {
    constexpr timespec Nap{0, 200'000};
    for (;;) {
        int queued = 0;
        unsigned int status = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || ::ioctl(fd, TIOCSERGETLSR, &status) != 0) {
            std::perror("TIOCSERGETLSR");
            std::exit(1);
        }
        if (queued == 0 && (status & TIOCSER_TEMT) != 0) {
            return;
        }
        ::nanosleep(&Nap, nullptr);
    }
}

// A plain writer: per frame open, set the line, write, drain, close.
void plainScript(const char* device, Script script, bool polling, Figures& figures) {
    LineConfig config = configOf("9600,n,8,1");
    std::optional<Clock::time_point> first;
    Clock::time_point last;
    double wireMs = 0;
    for (const Step& s : script) {
        if (s.kind == Step::Kind::Settings) {
            config = configOf(s.settings);
        }
        if (s.kind != Step::Kind::Send) {
            continue;
        }
        const int fd = openRaw(device, config);
        const double frameWireMs = wireTimeMs(qsizetype(s.frame->size()), config);
        const Clock::time_point written = Clock::now();
        first = first.value_or(written);
        if (::write(fd, s.frame->bytes().data(), s.frame->size()) != ssize_t(s.frame->size())) {
            std::perror("posix writer: write"); // a short write would time less than a frame
        }
        if (polling) {
            pollTransmitter(fd);
        } else {
            ::tcdrain(fd);
        }
        figures.writeToDrained.push_back(msSince(written));
        ::close(fd);
        figures.writeToClose.push_back(msSince(written));
        figures.wire.push_back(frameWireMs);
        last = Clock::now();
        wireMs += frameWireMs;
    }
    figures.scriptRatios.push_back(
        std::chrono::duration<double, std::milli>(last - *first).count() / wireMs);
}

// The drain's end and the close after the frame's last stop bit, and the same from the write: a
// UART that sends faster than its programmed rate (Debian's QEMU puts a 16550's byte out as soon
// as it is written) ends a frame before its wire time, which a negative least drain shows.
void print(const char* who, const Figures& f) {
    std::vector<double> gaps;
    std::vector<double> drainGaps;
    for (std::size_t i = 0; i < f.wire.size(); ++i) {
        gaps.push_back(f.writeToClose[i] - f.wire[i]);
        drainGaps.push_back(f.writeToDrained[i] - f.wire[i]);
    }
    std::sort(drainGaps.begin(), drainGaps.end());
    std::vector<double> closes = f.writeToClose;
    std::vector<double> drained = f.writeToDrained;
    std::sort(drained.begin(), drained.end());
    std::vector<double> ratios = f.scriptRatios;
    std::sort(closes.begin(), closes.end());
    std::sort(gaps.begin(), gaps.end());
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "    %-22s write to drained median %6.3f ms (max %6.3f), to closed %6.3f (max "
        "%6.3f); after the last stop bit: drained median %7.3f ms (min %7.3f, max %7.3f), closed "
        "median %7.3f ms (max %7.3f); script / wire time median %.3f (max %.3f)\n",
        who, drained[drained.size() / 2], drained.back(), closes[closes.size() / 2], closes.back(),
        drainGaps[drainGaps.size() / 2], drainGaps.front(), drainGaps.back(), gaps[gaps.size() / 2],
        gaps.back(), ratios[ratios.size() / 2], ratios.back());
}

int measure(const char* device, const QString& lockDir, int runs, bool usb) {
    const std::pair<const char*, Script> scripts[] = {{"enable (8O1)", EnableScript},
                                                      {"disable (8N1)", DisableScript}};
    std::printf("each frame's close after its last stop bit on %s, %d runs a script\n", device,
                runs);
    for (const auto& [name, script] : scripts) {
        Figures ours;
        Figures polling;
        Figures tcdrain;
        int failed = 0;
        QString failure;
        // One run of each first that is not counted: an emulated CPU translates code the first
        // time it runs, which would show as one slow frame per path.
        for (int i = -1; i < runs; ++i) {
            Figures warmUp;
            const QString path = QString::fromLocal8Bit(device);
            PhonePort port({path, path});
            port.setLockFolders({lockDir});
            Figures ourRun;
            TimedLine line(port, ourRun);
            NoProgress progress;
            try {
                runScript(script, line, progress, [] {});
                line.finish();
                if (i >= 0) {
                    append(ours, ourRun);
                }
            } catch (const PortError& e) {
                failed += i >= 0 ? 1 : 0;
                const PortFailure& f = e.failure();
                failure = QStringLiteral("%1 frames sent, then %2 (deadline %3 ms, wire time "
                                         "%4 ms)")
                              .arg(ourRun.wire.size())
                              .arg(f.kind == PortFailure::Kind::DrainDeadline
                                       ? QStringLiteral("the drain's deadline")
                                       : QStringLiteral("another failure"))
                              .arg(f.deadlineMs)
                              .arg(f.wireMs);
                if (port.isOpen()) {
                    port.close();
                }
            }
            if (!usb) {
                plainScript(device, script, true, i < 0 ? warmUp : polling);
            }
            plainScript(device, script, false, i < 0 ? warmUp : tcdrain);
        }
        // The plain writer's frames when no run of the program's got through.
        const bool oursShown = !ours.wire.empty();
        const Figures& shown = oursShown ? ours : tcdrain;
        std::printf("  %s, %zu frames a run, a frame's wire time %.2f to %.2f ms\n", name,
                    shown.wire.size() / std::size_t(oursShown ? runs - failed : runs),
                    *std::min_element(shown.wire.begin(), shown.wire.end()),
                    *std::max_element(shown.wire.begin(), shown.wire.end()));
        if (failed > 0) {
            std::printf("    %-22s failed %d of %d runs: %s\n", "lumivane", failed, runs,
                        qPrintable(failure));
        }
        if (oursShown) {
            print("lumivane", ours);
        }
        if (!usb) {
            print("posix, polls the LSR", polling);
        }
        print("posix, tcdrain()", tcdrain);
    }
    return 0;
}

// Writes until the line takes nothing more, then empties the driver's queue: the transmitter
// stays busy with a byte the far end never takes. The descriptor stays open (so the program's
// close is not the last one) and the final close does not wait for the stuck byte. It fills at
// 115200 bit/s: a far end that holds 64 KiB (a pipe) fills in seconds on a UART that keeps its
// rate.
int stallLine(const char* device) {
    const int fd = openRaw(device, configOf("9600,n,8,1"), true);
    termios fast{};
    ::tcgetattr(fd, &fast);
    ::cfsetspeed(&fast, B115200);
    ::tcsetattr(fd, TCSANOW, &fast);
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        ::ioctl(fd, TIOCSSERIAL, &info);
    }
    static char block[4096];
    long total = 0;
    // Stopped once no write has gone in for 300 ms: the driver's queue, refilled after every
    // nap, would look just as full each time on a line that drains at a steady rate.
    const Clock::time_point start = Clock::now();
    Clock::time_point moved = start;
    while (msSince(moved) < 300 && msSince(start) < 30000) {
        const ssize_t n = ::write(fd, block, sizeof block);
        if (n > 0) {
            total += n;
            moved = Clock::now();
            continue;
        }
        ::usleep(50'000);
    }
    int queued = 0;
    ::ioctl(fd, TIOCOUTQ, &queued);
    std::printf("  the line stopped taking bytes after %ld (%d still queued, thrown away)\n", total,
                queued);
    ::tcflush(fd, TCOFLUSH);
    return fd;
}

int stalled(const char* device, const QString& lockDir) {
    std::printf("a line whose far end takes nothing (%s): one frame at 9600 8N1\n", device);
    const int holder = stallLine(device);
    const QString path = QString::fromLocal8Bit(device);
    PhonePort port({path, path});
    port.setLockFolders({lockDir});
    port.open();
    const Clock::time_point written = Clock::now();
    try {
        port.write(OpeningFrame);
        std::printf("    lumivane: the frame was reported sent after %.1f ms\n", msSince(written));
    } catch (const PortError& e) {
        const PortFailure& f = e.failure();
        std::printf("    lumivane: %s after %.1f ms (deadline %d ms, wire time %d ms); port "
                    "closed: %s\n",
                    f.kind == PortFailure::Kind::DrainDeadline ? "drain deadline" : "other failure",
                    msSince(written), f.deadlineMs, f.wireMs, port.isOpen() ? "no" : "yes");
    }
    if (port.isOpen()) {
        port.close();
    }
    // Plain tcdrain() on the same line, interrupted after 3 s.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    ::sigaction(SIGALRM, &quiet, nullptr);
    const int fd = openRaw(device, configOf("9600,n,8,1"));
    const Clock::time_point start = Clock::now();
    if (::write(fd, OpeningFrame.bytes().data(), OpeningFrame.size()) !=
        ssize_t(OpeningFrame.size())) {
        std::perror("stalled line: write");
    }
    ::alarm(3);
    const int result = ::tcdrain(fd);
    const int error = errno;
    std::printf("    posix, tcdrain(): %s after %.1f ms\n",
                result == 0      ? "returned"
                : error == EINTR ? "still waiting, interrupted"
                                 : "failed",
                msSince(start));
    ::tcflush(fd, TCOFLUSH);
    ::close(fd);
    ::close(holder);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--stalled") {
        return stalled(argv[2], QString::fromLocal8Bit(argv[3]));
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_uart [--usb] DEVICE LOCKDIR [runs] | --stalled DEVICE "
                             "LOCKDIR\n");
        return 2;
    }
    const bool usb = QByteArray(argv[1]) == "--usb";
    if (argc < 3 + int(usb)) {
        std::fprintf(stderr, "usage: bench_uart [--usb] DEVICE LOCKDIR [runs]\n");
        return 2;
    }
    char** rest = argv + 1 + int(usb);
    const int given = argc - 1 - int(usb);
    return measure(rest[0], QString::fromLocal8Bit(rest[1]),
                   given > 2 ? std::max(1, std::atoi(rest[2])) : 30, usb);
}
