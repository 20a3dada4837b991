// The verification flow, the test screen of caltest and ttycaltest: four targets that the
// calibration never used, each touch mapped through a calibration file exactly as the X
// input driver maps it, and a verdict.
#pragma once

#include "core/calfile.h"
#include "core/run_state.h"

constexpr int verification_target_count = 4;

// In the order they are shown: the centre, bottom right (the one corner the calibration
// never touched), top centre, left centre. Placed by place_verification_targets.
extern CalPoint verification_targets[verification_target_count];

// Places the test targets from width and height, integer division as for the calibration's.
void place_verification_targets();

// The distance in pixels from the target to where the touch lands.
double touch_error(CalPoint target, calfile::Point landing);

// What the run checks: the file's numbers, the largest error that passes, and the program
// that makes a new calibration, named in the verdict.
void set_verification(const CalMatrix &file, double tolerance, const char *calibrator);
