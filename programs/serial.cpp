// The serial touch controller, sending 10-byte packets.
#include "programs/variant.h"

// The extern declarations in variant.h give these constants external linkage; without them each
// would be local to this file.
const char device_path[] = DEVICE_PATH;
const char device_failure[] = "Cannot open device file!\nA other programe is using the ttyS0!\n";
const char calibration_file[] = CALIBRATION_FILE;
const char restart_request[] = "\n\n              Please restart your computer or restartx!\n\n\n";
const bool close_device_after_save = true;
