// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <termios.h>

// A pseudo-terminal standing in for a serial line with a phone on it. The program under test
// opens the slave device by its path; this end reads what it writes from the master and plays
// the phone by writing to the master. The slave stays open here as well, so the program's own
// open/close cycles never hang up the line.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const QString& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // The phone sends bytes.
    void send(const QByteArray& bytes);
    // Everything the program has written so far, waiting up to `quietMs` for more to come.
    QByteArray take(int quietMs = 20);
    // The line settings currently set on the device.
    termios lineSettings() const;
    void setLineSettings(const termios& settings);
    // Output stops, as on a line held by flow control: whatever the program writes stays
    // queued until resumeOutput().
    void stopOutput();
    void resumeOutput();
    // The phone's end goes away, as when a cable is pulled.
    void hangUp();
    // Lets a second open of the slave through the exclusive mode the program sets (TIOCEXCL),
    // as root's opens always get through it.
    void allowSecondOpen();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
