// SPDX-License-Identifier: MIT
#include "testpty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
} // namespace

Pty::Pty() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    // The slave is held for writing only: it keeps the line up and sets its state, and reads
    // nothing, so it never counts as another program reading the line.
    const int writer = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (writer < 0) {
        fail("open the pty's slave");
    }
    ::close(m_slave);
    m_slave = writer;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(name);
}

Pty::~Pty() {
    hangUp();
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

void Pty::send(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            fail("write to pty");
        }
        // The queue is full or a signal came: wait up to 100 ms for room, then retry from the same
        // offset.
        if (n < 0) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        // A write may be partial: if 4 of 10 bytes go, the next starts at offset 4.
        done += n;
    }
}

QByteArray Pty::take(int quietMs) {
    QByteArray out;
    for (;;) {
        pollfd p{m_master, POLLIN, 0};
        // The quiet time restarts after each read, so steady output can keep this going well
        // beyond quietMs.
        if (::poll(&p, 1, quietMs) <= 0 || (p.revents & POLLIN) == 0) {
            return out;
        }
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) {
            return out;
        }
        out.append(buf, n);
    }
}

termios Pty::lineSettings() const {
    termios t{};
    ::tcgetattr(m_slave, &t);
    return t;
}

void Pty::setLineSettings(const termios& settings) {
    ::tcsetattr(m_slave, TCSANOW, &settings);
}

void Pty::stopOutput() {
    if (::tcflow(m_slave, TCOOFF) != 0) {
        fail("tcflow TCOOFF");
    }
}

void Pty::resumeOutput() {
    if (::tcflow(m_slave, TCOON) != 0) {
        fail("tcflow TCOON");
    }
}

void Pty::allowSecondOpen() {
    if (::ioctl(m_slave, TIOCNXCL) != 0) {
        fail("ioctl TIOCNXCL");
    }
}

void Pty::hangUp() {
    if (m_master >= 0) {
        ::close(m_master);
        // Makes a second call, such as the destructor's, do nothing.
        m_master = -1;
    }
}
