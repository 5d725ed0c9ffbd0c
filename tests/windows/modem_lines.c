/* Test scaffolding for tests/windows/check_wine.sh, never part of the program.
 *
 * Wine waits for a COM port's events by asking the device for its modem lines (TIOCMGET) and sets
 * RTS and DTR through it; a USB adapter answers, a pseudo-terminal refuses, and then no reply of
 * the simulator ever reaches the Windows program. Loaded into Wine with LD_PRELOAD, this answers
 * those requests for pseudo-terminals as an adapter does: the lines the program set, with the
 * adapter's inputs (CTS, DSR, carrier) high. Every other request goes to the C library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

enum { MAX_FD = 1024 };
static int lines_set[MAX_FD]; /* RTS and DTR as the program left them, per descriptor */

static int is_pseudo_terminal(int fd)
{
    struct stat st;
    /* Unix 98 pseudo-terminal slaves: majors 136 to 143. */
    return fd >= 0 && fd < MAX_FD && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136
           && major(st.st_rdev) <= 143;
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

    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)
        && is_pseudo_terminal(fd)) {
        int *bits = arg;
        const int outputs = TIOCM_RTS | TIOCM_DTR;
        if (!bits) {
            errno = EFAULT;
            return -1;
        }
        switch (request) {
        case TIOCMGET: *bits = lines_set[fd] | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR; break;
        case TIOCMSET: lines_set[fd] = *bits & outputs; break;
        case TIOCMBIS: lines_set[fd] |= *bits & outputs; break;
        case TIOCMBIC: lines_set[fd] &= ~(*bits & outputs); break;
        }
        return 0;
    }
    return real_ioctl(fd, request, arg);
}
