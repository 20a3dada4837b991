// The touch back-end of calibrate: Linux input event records, one touch per lift-off.
#include "core/run_state.h"
#include "input/touch.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int open_touch_device(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd == -1) {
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
    return fd;
}

void close_touch_device()
{
    if (evfd >= 0)
        close(evfd);
    evfd = -1;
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
    if (touch != 0)
        return -1;
    touch = -1;
    *px = x;
    *py = y;
    return 0;
}
