/* SPDX-License-Identifier: MIT */
/* Preloaded into a test that needs a pseudo-terminal to take as long as a serial line: a drain
 * on a pty's slave returns once the bytes written to it would have left a line at its speed,
 * where a pty's own drain returns at once. LUMIVANE_PTY_SLOWDOWN=N makes the line N times
 * slower. Every other call, and every other device, passes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* The majors of /dev/pts devices: UNIX98_PTY_SLAVE_MAJOR and the seven after it. */
static int isPtySlave(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* When the last byte written leaves the line: one line, as the program has one port open. */
static double idleAt;

static double secondsPerByte(int fd) {
    static const struct {
        speed_t code;
        double baud;
    } speeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                  {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return 0;
    double baud = 0;
    for (unsigned i = 0; i < sizeof speeds / sizeof speeds[0]; ++i)
        if (cfgetospeed(&t) == speeds[i].code)
            baud = speeds[i].baud;
    /* A start bit, the data bits, the parity bit (the pty drops PARENB but keeps PARODD), the
     * stop bits. */
    const int data = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : 6;
    const int bits =
        1 + data + ((t.c_cflag & (PARENB | PARODD)) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    const char* slowdown = getenv("LUMIVANE_PTY_SLOWDOWN");
    const double times = slowdown != NULL && atoi(slowdown) > 0 ? atoi(slowdown) : 1;
    return baud > 0 ? times * bits / baud : 0;
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*next)(int, const void*, size_t);
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const ssize_t n = next(fd, buf, count);
    if (n > 0 && isPtySlave(fd)) {
        const double t = now();
        idleAt = (idleAt > t ? idleAt : t) + (double)n * secondsPerByte(fd);
    }
    return n;
}

int tcdrain(int fd) {
    static int (*next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "tcdrain");
    if (isPtySlave(fd)) {
        const double left = idleAt - now();
        if (left > 0) {
            struct timespec nap = {(time_t)left, (long)((left - (double)(time_t)left) * 1e9)};
            if (nanosleep(&nap, NULL) != 0)
                return -1; /* interrupted: errno is EINTR, as from a real drain */
        }
    }
    return next(fd);
}
