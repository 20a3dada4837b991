// A controller's identity: what its two programs share (calibrate and caltest for the USB
// controller, programs/usb.cpp; ttycalibrate and ttycaltest for the serial one,
// programs/serial.cpp). Each program links one definition.
#pragma once

// The touch device, opened by the controller's back-end in input/.
extern const char device_path[];

// What the console says when the device cannot be opened or another run holds it.
extern const char device_failure[];

// Where the calibration is saved.
extern const char calibration_file[];

// The console's request to restart X once the calibration is saved.
extern const char restart_request[];

// Whether the device is closed as soon as the calibration is saved.
extern const bool close_device_after_save;
