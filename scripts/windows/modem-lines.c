/* Modem lines for a pseudo-terminal, for Wine's serial code
 * (scripts/windows/e2e.sh loads it with LD_PRELOAD into the Wine processes).
 *
 * A pseudo-terminal has no modem lines: the modem-line ioctls fail on it, so
 * Wine's GetCommModemStatus fails and a Windows program never sees CTS.
 * This answers them for a pty slave as a null-modem cable to a controller
 * would: CTS and DCD on, DSR off, DTR and RTS as last set. Every other
 * ioctl, and these on any other file (a real serial port), go to the C
 * library unchanged.
 *
 * Build: cc -shared -fPIC -O2 -o modem-lines.so modem-lines.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* DTR and RTS as the program last set them (one port per process). */
static int driven = TIOCM_DTR | TIOCM_RTS;

static int is_pty_slave(int fd)
{
    struct stat st;
    /* Unix 98 pseudo-terminal slaves have the majors 136 to 143. */
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!real_ioctl)
        real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");

    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) && arg &&
        is_pty_slave(fd)) {
        int *bits = (int *)arg;
        const int lines = TIOCM_DTR | TIOCM_RTS;
        switch (request) {
        case TIOCMGET:
            *bits = (driven & lines) | TIOCM_CTS | TIOCM_CAR;
            return 0;
        case TIOCMSET:
            driven = *bits & lines;
            return 0;
        case TIOCMBIS:
            driven |= *bits & lines;
            return 0;
        case TIOCMBIC:
            driven &= ~(*bits & lines);
            return 0;
        }
    }
    return real_ioctl(fd, request, arg);
}
