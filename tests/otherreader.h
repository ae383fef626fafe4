// SPDX-License-Identifier: MIT
#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QTest>

// Another program with the line open for reading and no lock, as a modem manager probing a new
// adapter has it: a `sleep` whose standard input is the line.
class OtherReader {
public:
    explicit OtherReader(const QString& device) : m_device(device) {
        m_process.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("exec sleep 60 <") + device});
    }
    ~OtherReader() {
        m_process.kill();
        m_process.waitForFinished();
    }
    OtherReader(const OtherReader&) = delete;
    OtherReader& operator=(const OtherReader&) = delete;

    // Whether it runs and holds the line, once it does.
    bool holdsTheLine() {
        if (!m_process.waitForStarted()) {
            return false;
        }
        const QString fd = QStringLiteral("/proc/%1/fd/0").arg(m_process.processId());
        return QTest::qWaitFor([&] { return QFileInfo(fd).symLinkTarget() == m_device; });
    }
    qint64 pid() const { return m_process.processId(); }
    // The user closes it.
    void kill() { m_process.kill(); }
    void waitGone() { m_process.waitForFinished(); }

private:
    QString m_device;
    QProcess m_process;
};
