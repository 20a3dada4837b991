// calibrate: a USB touch controller seen through a Linux input event device.
#include "programs/variant.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

const char calibration_file[] = CALIBRATION_FILE;
const char restart_request[] =
    "\n\n                   Please restart your computer or restartx!\n\n\n";
const bool close_device_after_save = false;

int open_touch_device()
{
    const int fd = open(DEVICE_PATH, O_RDONLY | O_NONBLOCK);
    // One run per touch screen: two would split its touches and cover each other's screen.
    // The kernel drops the lock when its holder ends, so no crash leaves it behind.
    if (fd != -1 && flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    if (fd != -1)
        close(fd);
    fputs("Cannot open device file!\n", stderr);
    return -1;
}
