// The touch back-end of calibrate: Linux input event records, one touch per lift-off.
#include "core/run_state.h"
#include "input/touch.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The axes' extents as the kernel gives them at open; 0 when it gives none (a FIFO, say).
static double x_extent = 0, y_extent = 0;

// The extent of one axis: max - min, or 0 when the device gives none that makes sense.
static double axis_extent(int fd, unsigned axis)
{
    input_absinfo abs = {};
    if (ioctl(fd, EVIOCGABS(axis), &abs) == -1 || abs.maximum <= abs.minimum)
        return 0;
    return double(abs.maximum) - double(abs.minimum);  // in double: 32-bit ranges overflow
}

int open_touch_device(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd == -1) {
        // Missing: the touch screen's driver made no such node, or udev linked none there.
        if (errno == ENOENT)
            fprintf(stderr,
                    "%s: no touch screen is linked at %s: see /proc/bus/input/devices for the "
                    "input devices, and DIAGNOSTICS in man %s for the link\n",
                    program_name(), path, program_name());
        else
            fprintf(stderr, "%s: cannot open %s: %s\n", program_name(), path, strerror(errno));
        return -1;
    }
    // One run per touch screen: two would split its touches and cover each other's screen.
    // The kernel drops the lock when its holder ends, so no crash leaves it behind.
    if (flock(fd, LOCK_EX | LOCK_NB) == -1) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            fprintf(stderr, "%s: cannot open %s: %s (another run holds it)\n", program_name(), path,
                    strerror(EBUSY));
        else
            fprintf(stderr, "%s: cannot open %s: %s\n", program_name(), path, strerror(err));
        return -1;
    }
    x_extent = axis_extent(fd, ABS_X);
    y_extent = axis_extent(fd, ABS_Y);
    return fd;
}

void close_touch_device()
{
    if (evfd >= 0)
        close(evfd);
    evfd = -1;
}

bool touch_axes(double *x, double *y)
{
    *x = x_extent;
    *y = y_extent;
    return x_extent > 0 && y_extent > 0;
}

static double seconds_of(timeval t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The kernel stamps its records on the real-time clock unless told otherwise; the same clock
// stands in for a device without stamps, so that a change of source keeps one time line.
static double arrival_time()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

static double last_touch_time = 0;

// The time of a batch that ended with this record. A batch stamped 0 tells no time, and a
// device whose stamps once run backwards tells none for the rest of the run: the time of
// arrival stands in.
static double batch_time(const input_event &ev)
{
    static bool stamps_kept = true;
    static double last_stamp = 0;
    const double stamp = seconds_of(ev.time);
    if (stamp <= 0)
        return arrival_time();
    if (stamp < last_stamp)
        stamps_kept = false;
    last_stamp = stamp;
    return stamps_kept ? stamp : arrival_time();
}

double touch_time()
{
    return last_touch_time;
}

int get_events(int32_t *px, int32_t *py)
{
    // The latest of each, kept from call to call; touch is -1 once a release is reported.
    static int32_t x = -1, y = -1, touch = -1;
    input_event ev;
    do {
        // Only a whole record is acted on; anything else counts as a failed read.
        if (read(evfd, &ev, sizeof ev) != ssize_t(sizeof ev))
            return -1;
        if (ev.type == EV_KEY && (ev.code == BTN_LEFT || ev.code == BTN_TOUCH))
            touch = ev.value;
        else if (ev.type == EV_ABS && ev.code == ABS_X)
            x = ev.value;
        else if (ev.type == EV_ABS && ev.code == ABS_Y)
            y = ev.value;
    } while (!(ev.type == EV_SYN && ev.code == SYN_REPORT));
    const double when = batch_time(ev);
    if (touch != 0)
        return -1;
    touch = -1;
    last_touch_time = when;
    *px = x;
    *py = y;
    return 0;
}
