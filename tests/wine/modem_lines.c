// Test-only modem lines for pseudo-terminals, loaded with LD_PRELOAD into Wine's processes by
// scripts/lib/wine.sh. A pseudo-terminal has no modem lines: TIOCMGET fails with ENOTTY. Wine's
// WaitCommEvent reads them every millisecond while it waits and ends the wait as cancelled
// (error 995) when it cannot, and EscapeCommFunction sets DTR and RTS through them, so both fail
// where a real port works. Here a pseudo-terminal answers as a null-modem cable to a peer that
// keeps its own DTR and RTS raised would: DSR, DCD and CTS on, DTR and RTS as last set. Only a
// call the kernel refused on a pseudo-terminal is answered; every other call is the real one.
//
// Wine 8 asks from the program's own process (ntdll), never from wineserver; preloading both
// costs nothing and keeps working if that moves. TIOCGICOUNT and TIOCMIWAIT are left refused:
// Wine takes a refused TIOCGICOUNT as "no line errors" and does not use TIOCMIWAIT.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

// Wine may hand each call its own duplicate of the handle's descriptor, so the lines are kept
// per terminal (its device number), as a cable keeps them, not per descriptor.
enum { kLines = 64 };
static struct {
    dev_t device;
    int lines;
} lines_of[kLines];
static int lines_used;
static pthread_mutex_t lines_lock = PTHREAD_MUTEX_INITIALIZER;

static ioctl_fn real_ioctl(void) {
    static ioctl_fn real;
    ioctl_fn fn = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
        __atomic_store_n(&real, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

// The Unix 98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143.
static int pty_device(int fd, dev_t* device) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    if (major(st.st_rdev) < 136 || major(st.st_rdev) > 143) return 0;
    *device = st.st_rdev;
    return 1;
}

// The lines we drive, as a port raises them when it opens.
static int* driven_lines(dev_t device) {
    for (int i = 0; i < lines_used; ++i) {
        if (lines_of[i].device == device) return &lines_of[i].lines;
    }
    int slot = lines_used < kLines ? lines_used++ : kLines - 1;
    lines_of[slot].device = device;
    lines_of[slot].lines = TIOCM_DTR | TIOCM_RTS;
    return &lines_of[slot].lines;
}

static int answer(dev_t device, unsigned long request, int* arg) {
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    pthread_mutex_lock(&lines_lock);
    int* driven = driven_lines(device);
    const int ours = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
        case TIOCMGET:
            *arg = (*driven & ours) | TIOCM_DSR | TIOCM_CAR | TIOCM_CTS;
            break;
        case TIOCMSET:
            *driven = *arg & ours;
            break;
        case TIOCMBIS:
            *driven |= *arg & ours;
            break;
        case TIOCMBIC:
            *driven &= ~*arg;
            break;
    }
    pthread_mutex_unlock(&lines_lock);
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);

    int result = real_ioctl()(fd, request, arg);
    if (result != -1 || (errno != ENOTTY && errno != EINVAL)) return result;
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) {
        return result;
    }
    int refused = errno;
    dev_t device;
    if (!pty_device(fd, &device)) {
        errno = refused;
        return result;
    }
    return answer(device, request, arg);
}
