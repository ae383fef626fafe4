/* SPDX-License-Identifier: MIT */
/* Preloaded into the tests: a flush of both directions on a pseudo-terminal's slave flushes its
 * input only. A pty's output flush reaches into the far end's unread input, which no real line
 * has, and the serial port flushes both at every open. Output-only and input-only flushes, and
 * every other call, pass through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

/* The majors of /dev/pts devices: UNIX98_PTY_SLAVE_MAJOR and the seven after it. */
static int isPtySlave(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

static int spared(int fd, int queue) {
    return queue == TCIOFLUSH && isPtySlave(fd) ? TCIFLUSH : queue;
}

int tcflush(int fd, int queue) {
    static int (*next)(int, int);
    if (!next)
        next = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
    return next(fd, spared(fd, queue));
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...);
    if (!next)
        next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == TCFLSH)
        return next(fd, request, (long)spared(fd, (int)(long)arg));
    return next(fd, request, arg);
}
