// How calibrate and ttycalibrate end, so that a script can tell a saved calibration from
// none. The test programs have statuses of their own (caltest_main.cpp).
#pragma once

enum : int {
    calibration_done = 0,          // saved, or ESC or the timeout before the third touch
    calibration_cannot_start = 1,  // the touch device, the display or the font
    calibration_not_saved = 2,     // three touches taken, and the file could not be saved
    calibration_refused = 3,       // the touches were refused: nothing was saved
    calibration_display_lost = 4,  // the X server went away before the third touch
};
