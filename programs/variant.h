// What makes a program calibrate or ttycalibrate; each program links one definition.
#pragma once

// Opens the program's touch device and takes it for this run alone: its descriptor, or -1
// after the program's message (also when another run of ours holds the device).
int open_touch_device();

// Where the calibration is saved.
extern const char calibration_file[];

// The console's request to restart X once the calibration is saved.
extern const char restart_request[];

// Whether the device is closed as soon as the calibration is saved.
extern const bool close_device_after_save;
