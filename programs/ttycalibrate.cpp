// ttycalibrate: a touch controller on a serial port sending 10-byte packets.
#include "programs/variant.h"

#include "input/serial_link.h"

#include <cstdio>

const char calibration_file[] = CALIBRATION_FILE;
const char restart_request[] = "\n\n              Please restart your computer or restartx!\n\n\n";
const bool close_device_after_save = true;

int open_touch_device()
{
    const int fd = OpenDev(DEVICE_PATH);
    if (fd == -1)
        fputs("Cannot open device file!\nA other programe is using the ttyS0!\n", stderr);
    return fd;
}
