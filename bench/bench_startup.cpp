// SPDX-License-Identifier: MIT
// Start-up to the main window shown, and resident memory once idle: Lumivane against the
// smallest Qt Widgets program with one window, run alternately.
//   bench_startup [runs]      (default 10)
// Under X when DISPLAY is set, otherwise on Qt's offscreen platform.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Runs two programs from its own folder in turn and compares their medians. Each is expected to
// print a monotonic clock reading and then its resident memory in KiB, and to exit with 0.
// Start-up is that reading minus one taken here just before the launch. A single failed run ends
// the benchmark with status 1 and no figures.
long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Sample {
    double startupMs;
    long rssKiB;
};

bool runOnce(const QString& program, Sample& out) {
    QProcess p;
    const long long started = monotonicNs();
    p.start(program, {});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return false;
    }
    // Trimming drops the final newline; otherwise one line of output would split into two items
    // and pass the size check.
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    if (lines.size() < 2) {
        return false;
    }
    // The monotonic clock is shared by all processes, so the two readings can be subtracted:
    // 2,150,000,000 less 2,000,000,000 ns gives 150 ms.
    out.startupMs = double(lines[0].toLongLong() - started) / 1e6;
    out.rssKiB = lines[1].toLong();
    return true;
}

// Needs at least one value. For an even count it takes the upper middle one: of 10, the sixth
// smallest.
template <typename T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Set in this process's environment, which the started programs inherit.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const QString dir = QCoreApplication::applicationDirPath();
    const QString programs[] = {dir + QStringLiteral("/startup_lumivane"),
                                dir + QStringLiteral("/startup_minimal")};
    std::vector<double> ms[2];
    std::vector<long> rss[2];
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            Sample s{};
            if (!runOnce(programs[k], s)) {
                std::fprintf(stderr, "bench_startup: %s failed\n", qPrintable(programs[k]));
                return 1;
            }
            ms[k].push_back(s.startupMs);
            rss[k].push_back(s.rssKiB);
        }
    }
    std::printf("start-up to the window shown and resident memory once idle, %d runs, on %s\n",
                runs, qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "X11");
    std::printf("  lumivane                 %7.1f ms  %7ld KiB\n", median(ms[0]), median(rss[0]));
    std::printf("  minimal Qt Widgets app   %7.1f ms  %7ld KiB\n", median(ms[1]), median(rss[1]));
    std::printf("  ratio                    %7.2f     %7.2f\n", median(ms[0]) / median(ms[1]),
                double(median(rss[0])) / double(median(rss[1])));
    return 0;
}
