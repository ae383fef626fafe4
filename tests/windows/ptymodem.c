// SPDX-License-Identifier: MIT
// For the tests under Wine only, loaded with LD_PRELOAD into the program:
// - A pseudo-terminal has no modem lines and refuses TIOCMGET, and Wine (10) then fails the
//   program's wait for data on the port. Here a pseudo-terminal answers it with no line raised,
//   as a cable without those wires would. A real port has its lines.
// - With LUMIVANE_PTY_LOG naming a file, every write to a pseudo-terminal is put down there with
//   the line settings the program last asked for on that descriptor: "SPEED BITS PARITY STOP
//   HEX", parity n, o or e. The pseudo-terminal itself keeps no parity, so the asked-for
//   settings are the only record of it.
// Every other device and request goes to the system as it is.
#define _GNU_SOURCE
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int ioctl(int fd, unsigned long request, ...);

// Unix98 pseudo-terminal slaves have majors 136 to 143.
static int is_pty(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

static int (*real_ioctl)(int, unsigned long, void*);
static ssize_t (*real_write)(int, const void*, size_t);

static void load(void) {
    if (!real_ioctl) {
        real_ioctl = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
        real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    }
}

// What the program asked for on each descriptor since it was opened: c_cflag, and the speed.
// The pseudo-terminal clears PARENB and forces CS8, so what a later call reads back and hands
// on unchanged (Wine sets the speed, the framing and the flow control each in its own call)
// does not undo what the program asked for: those bits count only where a call changes them.
enum { Descriptors = 1024 };
static const unsigned Framing = CSIZE | PARENB | PARODD;
static struct {
    int known;
    unsigned cflag;
    unsigned speed;
} asked[Descriptors];

static int line_of(int fd, struct termios2* line) {
    return fd >= 0 && fd < Descriptors && real_ioctl(fd, TCGETS2, line) == 0;
}

static void remember(int fd, const struct termios2* before, unsigned cflag) {
    struct termios2 now;
    if (!line_of(fd, &now)) {
        return;
    }
    unsigned framing = asked[fd].known ? asked[fd].cflag & Framing : before->c_cflag & Framing;
    if ((cflag & Framing) != (before->c_cflag & Framing)) {
        framing = cflag & Framing;
    }
    asked[fd].known = 1;
    asked[fd].cflag = (now.c_cflag & ~Framing) | framing;
    asked[fd].speed = now.c_ospeed;
}

int ioctl(int fd, unsigned long request, ...) {
    load();
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int sets = request == TCSETS || request == TCSETSW || request == TCSETSF ||
                     request == TCSETS2 || request == TCSETSW2 || request == TCSETSF2;
    struct termios2 before;
    const int had = sets && line_of(fd, &before);
    const int result = real_ioctl(fd, request, arg);
    if (result == -1 && errno == ENOTTY && request == TIOCMGET && is_pty(fd)) {
        *(int*)arg = 0;
        return 0;
    }
    // c_cflag comes third in struct termios and struct termios2 alike.
    if (result == 0 && had) {
        remember(fd, &before, ((const struct termios2*)arg)->c_cflag);
    }
    return result;
}

// glibc's tcsetattr asks the kernel directly, past ioctl() above.
int tcsetattr(int fd, int action, const void* settings) {
    load();
    static int (*real)(int, int, const void*);
    if (!real) {
        real = (int (*)(int, int, const void*))dlsym(RTLD_NEXT, "tcsetattr");
    }
    struct termios2 before;
    const int had = line_of(fd, &before);
    const int result = real(fd, action, settings);
    if (result == 0 && had) {
        remember(fd, &before, ((const unsigned*)settings)[2]);
    }
    return result;
}

// A descriptor closed forgets what was asked on it: the number comes back for another file.
int close(int fd) {
    static int (*real)(int);
    if (!real) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    }
    if (fd >= 0 && fd < Descriptors) {
        asked[fd].known = 0;
    }
    return real(fd);
}

ssize_t write(int fd, const void* data, size_t size) {
    load();
    const ssize_t written = real_write(fd, data, size);
    const char* log = getenv("LUMIVANE_PTY_LOG");
    if (written > 0 && log && fd >= 0 && fd < Descriptors && asked[fd].known && is_pty(fd)) {
        const unsigned c = asked[fd].cflag;
        const unsigned size = c & CSIZE;
        const unsigned bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
        const char parity = !(c & PARENB) ? 'n' : (c & PARODD) ? 'o' : 'e';
        char line[64 + 2 * 4096];
        int at = snprintf(line, 64, "%u %u %c %u ", asked[fd].speed, bits, parity,
                          (c & CSTOPB) ? 2u : 1u);
        for (ssize_t i = 0; i < written && i < 4096; ++i) {
            at += snprintf(line + at, 3, "%02x", ((const unsigned char*)data)[i]);
        }
        line[at++] = '\n';
        const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (out >= 0) {
            real_write(out, line, (size_t)at);
            syscall(SYS_close, out);
        }
    }
    return written;
}
