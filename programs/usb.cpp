// The USB touch controller, seen through a Linux input event device.
#include "programs/variant.h"

const char device_path[] = DEVICE_PATH;
const char device_failure[] = "Cannot open device file!\n";
const char calibration_file[] = CALIBRATION_FILE;
const char restart_request[] =
    "\n\n                   Please restart your computer or restartx!\n\n\n";
const bool close_device_after_save = false;
