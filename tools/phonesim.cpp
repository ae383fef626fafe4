// SPDX-License-Identifier: MIT
// lumivane-phonesim: stands in for a phone on a serial cable.
//
// Makes a pseudo-terminal (its slave end held open), prints its path and can link it to a path of
// your choice. "Power on" (Enter on standard input, or --power-on-after) sends one byte. All it
// receives is decoded into frames and printed as a timeline with the line settings seen while
// the program had the port open; at the end it says what a phone would now do.
//
// Exit status: 0 as expected (the scripts arrived whole, or nothing arrived where nothing
// should), 1 a malformed frame, 2 an unexpected or incomplete sequence or a time-out,
// 3 a set-up error, 4 a whole script other than the one --expect names.
#include "framedecoder.h"
#include "testpty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Status { Ok = 0, Malformed = 1, Unexpected = 2, SetupError = 3, WrongScript = 4 };

const QStringList EnableNames{"OpeningFrame", "OpeningFrame", "MonitorOnFrame", "MonitorOnFrame"};
const QStringList DisableNames{"OpeningFrame",    "OpeningFrame",    "AckFrame4",
                               "MonitorOffFrame", "MonitorOffFrame", "AckFrame5"};

std::atomic<bool> g_stop{false};
void onSignal(int) {
    g_stop = true;
}

QString describe(const termios& t) {
    const speed_t speeds[][2] = {{B1200, 1200},   {B2400, 2400},    {B4800, 4800},
                                 {B9600, 9600},   {B19200, 19200},  {B38400, 38400},
                                 {B57600, 57600}, {B115200, 115200}};
    long baud = -1;
    for (const auto& [code, value] : speeds) {
        if (cfgetospeed(&t) == code) {
            baud = long(value);
        }
    }
    const int bits = (t.c_cflag & CSIZE) == CS8   ? 8
                     : (t.c_cflag & CSIZE) == CS7 ? 7
                     : (t.c_cflag & CSIZE) == CS6 ? 6
                                                  : 5;
    // A pseudo-terminal drops the parity-enable flag; odd parity still shows as PARODD.
    const char parity = (t.c_cflag & PARODD) ? 'O' : (t.c_cflag & PARENB) ? 'E' : 'N';
    return QStringLiteral("%1 %2%3%4")
        .arg(baud)
        .arg(bits)
        .arg(QLatin1Char(parity))
        .arg((t.c_cflag & CSTOPB) ? 2 : 1);
}

// Watches the line settings while the program holds the port. A pseudo-terminal gets back its
// own settings when the program closes it, so they can only be seen in the meantime. The line
// rests at 50 baud, which no program here uses: a setting at that speed is the line at rest or a
// port half-way through opening. Each stretch away from rest is one open ... close bracket.
class SettingsWatch {
public:
    explicit SettingsWatch(Pty& pty) : m_pty(pty) {
        termios rest = pty.lineSettings();
        cfsetspeed(&rest, RestSpeed);
        pty.setLineSettings(rest);
        m_thread = std::thread([this] { run(); });
    }
    ~SettingsWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // While active it looks continuously; a bracket lasts well under a millisecond.
    void setActive(bool active) {
        {
            std::lock_guard lock(m_mutex);
            m_active = active;
        }
        m_wake.notify_one();
    }
    // The settings of the bracket open now, if one is; it is not handed out again.
    std::optional<termios> openBracket() {
        sampleNow();
        std::lock_guard lock(m_mutex);
        if (!m_inBracket) {
            return std::nullopt;
        }
        m_used = m_brackets.size() - 1;
        return m_brackets.back();
    }
    // The settings of the earliest bracket not handed out yet: the one a frame was written in.
    std::optional<termios> nextBracket() {
        sampleNow();
        std::lock_guard lock(m_mutex);
        if (m_used + 1 >= m_brackets.size()) {
            return std::nullopt;
        }
        return m_brackets[++m_used];
    }
    void sampleNow() {
        // Looked at under the lock: a look taken before another's must not be recorded after it.
        std::lock_guard lock(m_mutex);
        const termios now = m_pty.lineSettings();
        if (cfgetospeed(&now) == RestSpeed) {
            m_inBracket = false;
            return;
        }
        if (!m_inBracket) {
            m_brackets.push_back(now);
            m_inBracket = true;
        }
        m_brackets.back() = now; // the last look of a bracket is its settings in force
    }

private:
    static constexpr speed_t RestSpeed = B50;

    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            if (!m_active) {
                m_wake.wait(lock, [this] { return m_quit || m_active; });
                continue;
            }
            lock.unlock();
            sampleNow();
            std::this_thread::yield();
            lock.lock();
        }
    }

    Pty& m_pty;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_active = false;
    bool m_quit = false;
    bool m_inBracket = false;
    std::vector<termios> m_brackets;
    std::size_t m_used = std::size_t(-1);
    std::thread m_thread;
};

struct Options {
    QString link;
    int powerOnAfterMs = -1;
    char hello = 0x55;
    int flood = 0;
    int hangUpAfterMs = -1;
    bool hold = false;
    int idleMs = 1500;
    int timeoutMs = 0;
    int runs = 1;
    bool goOn = false;
    int helloEveryMs = 0;
    QString expect;
};

std::optional<Options> parse(const QCoreApplication& app) {
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Stands in for a phone on a serial cable."));
    p.addHelpOption();
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Make <path> a symlink to the phone's port."),
                                  QStringLiteral("path"));
    const QCommandLineOption after(QStringLiteral("power-on-after"),
                                   QStringLiteral("Power on after <ms> (otherwise on Enter)."),
                                   QStringLiteral("ms"));
    const QCommandLineOption hello(QStringLiteral("hello"),
                                   QStringLiteral("The byte sent on power-on, in hex (55)."),
                                   QStringLiteral("hex"));
    const QCommandLineOption flood(QStringLiteral("flood"),
                                   QStringLiteral("On power-on send up to <n> bytes at once."),
                                   QStringLiteral("n"));
    const QCommandLineOption hangUp(QStringLiteral("hang-up-after"),
                                    QStringLiteral("Hang up the line after <ms>, as a pulled "
                                                   "cable; nothing must arrive before."),
                                    QStringLiteral("ms"));
    const QCommandLineOption hold(QStringLiteral("hold"),
                                  QStringLiteral("Hold the port open like another program; "
                                                 "nothing must arrive."));
    const QCommandLineOption idle(QStringLiteral("idle"),
                                  QStringLiteral("A run ends after <ms> of silence (1500)."),
                                  QStringLiteral("ms"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Give up after <ms> in all."),
                                     QStringLiteral("ms"));
    const QCommandLineOption runs(QStringLiteral("runs"),
                                  QStringLiteral("Scripts to receive before ending (1)."),
                                  QStringLiteral("n"));
    const QCommandLineOption expect(QStringLiteral("expect"),
                                    QStringLiteral("The script every run must be: on or off."),
                                    QStringLiteral("on|off"));
    const QCommandLineOption goOn(QStringLiteral("go-on"),
                                  QStringLiteral("After a wrong or incomplete script, wait for "
                                                 "the next run instead of ending."));
    const QCommandLineOption helloEvery(
        QStringLiteral("hello-every"),
        QStringLiteral("After power-on send the byte again every <ms> until a frame starts."),
        QStringLiteral("ms"));
    p.addOptions(
        {link, after, hello, flood, hangUp, hold, idle, timeout, runs, expect, goOn, helloEvery});
    p.process(app);

    Options o;
    bool ok = true;
    const auto number = [&](const QCommandLineOption& opt, int& into) {
        if (p.isSet(opt)) {
            bool good = false;
            into = p.value(opt).toInt(&good);
            ok = ok && good && into >= 0;
        }
    };
    o.link = p.value(link);
    number(after, o.powerOnAfterMs);
    number(flood, o.flood);
    number(hangUp, o.hangUpAfterMs);
    number(idle, o.idleMs);
    number(timeout, o.timeoutMs);
    number(runs, o.runs);
    number(helloEvery, o.helloEveryMs);
    if (p.isSet(hello)) {
        bool good = false;
        const uint b = p.value(hello).toUInt(&good, 16);
        ok = ok && good && b <= 0xFF;
        o.hello = char(b);
    }
    o.hold = p.isSet(hold);
    o.goOn = p.isSet(goOn);
    o.expect = p.value(expect);
    ok = ok && (o.expect.isEmpty() || o.expect == u"on" || o.expect == u"off") && o.runs >= 1;
    if (!ok) {
        std::fprintf(stderr, "lumivane-phonesim: bad arguments, see --help\n");
        return std::nullopt;
    }
    return o;
}

class Simulator {
public:
    Simulator(Options options, Pty& pty) : m_o(std::move(options)), m_pty(pty), m_watch(pty) {}

    int run();

private:
    void powerOn();
    int onBytes(const QByteArray& bytes);
    int endOfRun(const QString& verdict, int status);
    double msSincePowerOn() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - m_poweredAt).count();
    }

    Options m_o;
    Pty& m_pty;
    SettingsWatch m_watch;
    FrameDecoder m_decoder;
    QStringList m_names;
    bool m_powered = false;
    int m_runsDone = 0;
    int m_unseen = 0; // frames of this run whose line settings were not seen
    int m_worst = Ok;
    Clock::time_point m_poweredAt;
    Clock::time_point m_lastByte;
    Clock::time_point m_lastHello;
    bool m_heard = false; // a byte of this run has come from the program
};

void Simulator::powerOn() {
    if (const auto seen = m_watch.openBracket()) {
        std::printf("power on; the port is open at %s\n", qPrintable(describe(*seen)));
    } else {
        std::printf("power on; the port is not open\n");
    }
    m_powered = true;
    m_heard = false;
    m_poweredAt = Clock::now();
    m_lastByte = m_poweredAt;
    m_lastHello = m_poweredAt;
    m_watch.setActive(true);
    if (m_o.flood > 0) {
        const QByteArray noise(m_o.flood, m_o.hello);
        const ssize_t n = ::write(m_pty.masterFd(), noise.constData(), size_t(noise.size()));
        std::printf("sent %zd bytes of 0x%02X at once\n", n, quint8(m_o.hello));
    } else {
        m_pty.send(QByteArray(1, m_o.hello));
    }
    std::fflush(stdout);
}

int Simulator::onBytes(const QByteArray& bytes) {
    m_lastByte = Clock::now();
    m_heard = true;
    if (!m_powered) {
        std::printf("%lld bytes before power-on\n", static_cast<long long>(bytes.size()));
        return endOfRun(QStringLiteral("the phone was still off"), Unexpected);
    }
    for (const FrameDecoder::Frame& f : m_decoder.feed(bytes)) {
        const auto seen = m_watch.nextBracket();
        std::printf("%+9.3f ms  %-15s seq %02X  %-35s line %s\n", msSincePowerOn(),
                    f.name.isEmpty() ? "(unknown)" : qPrintable(f.name), f.sequence,
                    f.bytes.toHex(' ').toUpper().constData(),
                    seen ? qPrintable(describe(*seen)) : "not seen");
        m_unseen += seen ? 0 : 1;
        m_names << (f.name.isEmpty() ? QStringLiteral("?") : f.name);
        if (m_names == EnableNames || m_names == DisableNames) {
            const bool on = m_names == EnableNames;
            const bool wrong = !m_o.expect.isEmpty() && (m_o.expect == u"on") != on;
            return endOfRun(on ? QStringLiteral("NetMonitor switched on")
                               : QStringLiteral("NetMonitor switched off"),
                            wrong ? WrongScript : Ok);
        }
        if (EnableNames.mid(0, m_names.size()) != m_names &&
            DisableNames.mid(0, m_names.size()) != m_names) {
            return endOfRun(QStringLiteral("unexpected frame sequence: ") + m_names.join(u' '),
                            Unexpected);
        }
    }
    if (const auto at = m_decoder.malformedAt()) {
        return endOfRun(
            QStringLiteral("malformed frame at byte %1 (%2)").arg(*at).arg(m_decoder.problem()),
            Malformed);
    }
    return -1;
}

// Reports a run's verdict; returns the exit status once the simulator is done, otherwise -1.
int Simulator::endOfRun(const QString& verdict, int status) {
    ++m_runsDone;
    if (m_unseen > 0) {
        // The settings are only there to look at while the program has the port open, a
        // fraction of a millisecond per frame on a pseudo-terminal; a busy machine can keep the
        // watching thread away for all of it. The frame itself was received and checked.
        std::printf("line not seen (%d of the frames above): the program had the port open too\n"
                    "  briefly for the simulator to look at its settings; those frames' bytes and\n"
                    "  checksums were checked all the same.\n",
                    m_unseen);
        m_unseen = 0;
    }
    std::printf("run %d: %s\n", m_runsDone, qPrintable(verdict));
    std::fflush(stdout);
    m_worst = std::max(m_worst, status);
    m_watch.setActive(false);
    m_powered = false;
    m_names.clear();
    m_decoder = FrameDecoder();
    const bool wrong = status == Malformed || status == Unexpected;
    if ((wrong && !m_o.goOn) || m_runsDone >= m_o.runs) {
        return m_worst;
    }
    return -1;
}

int Simulator::run() {
    std::optional<QSerialPort> holder;
    if (m_o.hold) {
        // Another program opens the device itself, whatever link the user gave us.
        holder.emplace(m_pty.slavePath());
        if (!holder->open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "cannot hold the port: %s\n", qPrintable(holder->errorString()));
            return SetupError;
        }
        std::printf("holding the port open like another program\n");
    }
    const Clock::time_point start = Clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    bool stdinOpen = true;
    std::fflush(stdout);

    while (!g_stop) {
        if (!m_powered && m_o.powerOnAfterMs >= 0 && !m_o.hold &&
            elapsedMs() >= m_o.powerOnAfterMs && m_runsDone == 0) {
            powerOn();
        }
        // A port that empties its input once open may have thrown the first byte away.
        if (m_powered && !m_heard && m_o.helloEveryMs > 0 &&
            Clock::now() - m_lastHello >= std::chrono::milliseconds(m_o.helloEveryMs)) {
            m_pty.send(QByteArray(1, m_o.hello));
            m_lastHello = Clock::now();
        }
        if (m_o.hangUpAfterMs >= 0 && elapsedMs() >= m_o.hangUpAfterMs) {
            m_pty.hangUp();
            std::printf("hung up the line\n");
            std::fflush(stdout);
            return m_decoder.pending() == 0 && m_names.isEmpty() ? Ok : Unexpected;
        }
        if (m_o.timeoutMs > 0 && elapsedMs() >= m_o.timeoutMs) {
            if (m_o.hold) {
                return Ok; // nothing came while the port was held
            }
            std::printf("timed out\n");
            return endOfRun(QStringLiteral("timed out"), Unexpected);
        }
        if (m_powered && !m_names.isEmpty() &&
            Clock::now() - m_lastByte > std::chrono::milliseconds(m_o.idleMs)) {
            const int status =
                endOfRun(QStringLiteral("incomplete: ") + m_names.join(u' '), Unexpected);
            if (status >= 0) {
                return status;
            }
        }

        pollfd fds[2] = {{m_pty.masterFd(), POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, 5) < 0 && errno != EINTR) {
            return SetupError;
        }
        if (fds[0].revents & POLLIN) {
            m_watch.sampleNow(); // the port is most likely still open right after a write
            char buf[4096];
            const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
            if (n > 0) {
                if (m_o.hold) {
                    std::printf("%zd bytes arrived while the port was held\n", n);
                    return Unexpected;
                }
                if (const int status = onBytes(QByteArray(buf, n)); status >= 0) {
                    return status;
                }
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false;
            } else if (!m_powered && !m_o.hold) {
                powerOn();
            }
        }
    }
    std::printf("stopped\n");
    return m_worst;
}

// Whether a process other than this one has `device` open, from /proc.
bool heldByAnother(const QString& device) {
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QFileInfoList processes = QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs);
    for (const QFileInfo& process : processes) {
        bool isPid = false;
        process.fileName().toLongLong(&isPid);
        if (!isPid || process.fileName() == self) {
            continue;
        }
        const QFileInfoList fds =
            QDir(process.filePath() + QStringLiteral("/fd"))
                .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& fd : fds) {
            if (fd.symLinkTarget() == device) {
                return true;
            }
        }
    }
    return false;
}

// A phone stays on the line after its last frame until the program has closed the port: going
// away at once would hang the line up under the program's close.
void lingerUntilLetGo(const QString& device) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (!g_stop && heldByAnother(device) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parse(app);
    if (!options) {
        return SetupError;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::optional<Pty> pty;
    try {
        pty.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumivane-phonesim: %s\n", e.what());
        return SetupError;
    }
    const QByteArray link = QFile::encodeName(options->link);
    if (!link.isEmpty()) {
        // Only ever replace a symlink; never a file that is something else.
        if (QFileInfo(options->link).isSymLink()) {
            ::unlink(link.constData());
        }
        if (::symlink(QFile::encodeName(pty->slavePath()).constData(), link.constData()) != 0) {
            std::fprintf(stderr, "lumivane-phonesim: cannot link %s: %s\n", link.constData(),
                         std::strerror(errno));
            return SetupError;
        }
    }
    std::printf("phone on %s%s%s\n", qPrintable(pty->slavePath()), link.isEmpty() ? "" : " as ",
                link.constData());
    int status = SetupError;
    {
        Simulator sim(*options, *pty);
        status = sim.run();
    }
    if (!options->hold && options->hangUpAfterMs < 0) {
        lingerUntilLetGo(pty->slavePath());
    }
    if (!link.isEmpty()) {
        ::unlink(link.constData());
    }
    std::printf("exit status %d\n", status);
    return status;
}
