// calibrate: a USB touch controller seen through a Linux input event device.
#include "programs/variant.h"

#include <fcntl.h>

#include <cstdio>

const char calibration_file[] = CALIBRATION_FILE;
const char restart_request[] =
    "\n\n                   Please restart your computer or restartx!\n\n\n";
const bool close_device_after_save = false;

int open_touch_device()
{
    const int fd = open(DEVICE_PATH, O_RDONLY | O_NONBLOCK);
    if (fd == -1)
        fputs("Cannot open device file!\n", stderr);
    return fd;
}
