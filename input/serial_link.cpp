#include "input/serial_link.h"

#include "core/run_state.h"
#include "input/touch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr int packet_size = 10;
static constexpr unsigned char lead_byte = 0x55;
static constexpr int checksum_start = 0xAA;

// Between calls at most 9 bytes are held and a call reads at most 10, so only the first
// 19 bytes are ever used.
static unsigned char readbuf[100];
static int readcount = 0;
static unsigned char buff[packet_size];  // the last packet whose checksum held
static double last_touch_time = 0;       // when get_events last took a touch report
static_assert(sizeof readbuf >= 2 * packet_size - 1);

// A second descriptor of the port, never closed: it holds the lock until the process ends,
// also once evfd is closed at the save, and the settings are put back through it.
static int held = -1;
// The port's settings as the run found them: a console on the port must stay usable, so
// they are put back on every way out once the set-up has begun.
static termios found;
static volatile sig_atomic_t changed = 0;

static void restore_port()
{
    if (changed)
        tcsetattr(held, TCSANOW, &found);
    changed = 0;
}

// Only async-signal-safe calls. The signal is raised again at its default action, so that
// the process ends as it would have without this handler.
static void restore_and_end(int signum)
{
    restore_port();
    signal(signum, SIG_DFL);
    raise(signum);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signum);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

// exit() from anywhere (the font's failure, in screen/, knows nothing of the port) and every
// signal that would end the process put the settings back. Signals that are ignored stay
// ignored, and a handler already there (a sanitizer's) is left alone. SIGALRM and SIGIO are
// the event loop's.
static void restore_on_every_way_out()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    atexit(restore_port);
    struct sigaction sa = {};
    sa.sa_handler = restore_and_end;
    sigfillset(&sa.sa_mask);
    static constexpr int ending[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,    SIGTRAP,
                                     SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,   SIGSEGV,
                                     SIGUSR2, SIGPIPE,   SIGTERM, SIGSTKFLT, SIGXCPU,
                                     SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,    SIGSYS};
    struct sigaction now;
    for (const int s : ending)
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            sigaction(s, &sa, nullptr);
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            sigaction(s, &sa, nullptr);
}

int OpenDev(const char *path)
{
    // Read-write, never the controlling terminal, no wait for carrier.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) {
        perror("Can't Open Serial Port");
        return -1;
    }
    // One run per port: two would split its bytes between them, and the second one's set-up
    // would flush the first one's queue. The kernel drops the lock when its holder ends.
    if (flock(fd, LOCK_EX | LOCK_NB) == -1) {
        if (errno == EWOULDBLOCK)
            errno = EBUSY;
        perror("Can't Open Serial Port");
        close(fd);
        return -1;
    }
    held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held == -1) {
        perror("Can't Open Serial Port");
        close(fd);
        return -1;
    }
    // A line that is not 9600 8N1 raw never brings a valid packet: better to stop now than
    // show a screen that cannot be calibrated.
    int failed = tcgetattr(fd, &found);
    if (failed == 0) {
        restore_on_every_way_out();
        changed = 1;
        failed = configure(fd);
    }
    if (failed == -1) {
        const int err = errno;
        restore_port();
        fprintf(stderr, "Can't configure serial port %s: %s\n", path, strerror(err));
        close(held);
        held = -1;
        close(fd);
        return -1;
    }
    return fd;
}

int open_touch_device(const char *path)
{
    return OpenDev(path);
}

void close_touch_device()
{
    if (evfd < 0)
        return;
    // The held copy shares the open file: without O_ASYNC it raises no more signals.
    fcntl(evfd, F_SETFL, fcntl(evfd, F_GETFL) & ~O_ASYNC);
    restore_port();
    close(evfd);
    evfd = -1;
}

int configure(int fd)
{
    // From zero, not from the port's current settings: every flag not set here is clear.
    struct termios t = {};
    t.c_iflag = IGNBRK | IGNPAR;
    t.c_oflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_lflag = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, B9600) < 0)  // on Linux the line's one speed, both directions
        return -1;
    if (tcsetattr(fd, TCSANOW, &t) < 0)
        return -1;
    tcflush(fd, TCIOFLUSH);          // bytes from before the set-up are never seen
    fcntl(fd, F_SETFL, O_NONBLOCK);  // a read never waits
    return 0;
}

// Moves the bytes from position from on to the front of the buffer.
static void drop_front(int from)
{
    readcount -= from;
    memmove(readbuf, readbuf + from, size_t(readcount));
}

int xf86EloGetPacket(unsigned char *packet, int *checksum, int fd)
{
    // One packet's worth whatever is held; more waits in the port's queue.
    const ssize_t n = read(fd, readbuf + readcount, packet_size);
    if (n < 0)
        return -1;
    readcount += int(n);
    if (readcount < packet_size)
        return -1;  // wait unexamined for the rest

    int lead = 0;
    while (lead < readcount && readbuf[lead] != lead_byte)
        lead++;
    drop_front(lead);
    while (readcount >= packet_size) {
        for (int i = 0; i < packet_size - 1; i++)
            *checksum = (*checksum + readbuf[i]) % 256;
        const bool good = *checksum == readbuf[packet_size - 1];
        *checksum = checksum_start;  // every candidate is tested from the start value
        if (good) {
            memcpy(packet, readbuf, packet_size);
            drop_front(packet_size);
            return 0;
        }
        int next = 1;
        while (next < readcount && readbuf[next] != lead_byte)
            next++;
        drop_front(next);  // all of it when there is no further lead byte
    }
    return -1;
}

int get_events(int32_t *x, int32_t *y)
{
    int checksum = checksum_start;
    if (xf86EloGetPacket(buff, &checksum, evfd) != 0)
        return -1;
    // Only touch reports: lead byte, type 'T', status 0x84; other packets are dropped.
    if (buff[0] != lead_byte || buff[1] != 0x54 || buff[2] != 0x84)
        return -1;
    *x = buff[3] + 256 * buff[4];  // little-endian, unsigned
    *y = buff[5] + 256 * buff[6];
    // The line carries no time: the report is as old as the read that completed it.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    last_touch_time = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    return 0;
}

double touch_time()
{
    return last_touch_time;
}

bool touch_axes(double *x_extent, double *y_extent)
{
    // The controller's range is its own affair: nothing on the line tells it.
    *x_extent = *y_extent = 0;
    return false;
}

int serial_bytes_held()
{
    return readcount;
}
