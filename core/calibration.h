// The result of a run: the coefficients, and whether they may be saved.
#pragma once

#include "core/run_state.h"

// Fills *matrix so that each touch maps onto its target.
void setCalibrationMatrix(const CalPoint *display_points, const CalPoint *screen_points,
                          CalMatrix *matrix);

// Why a calibration is not saved, if it is not.
enum class CalRefusal {
    accepted,
    on_one_line,        // the touches' exact divisor is 0: the driver cannot map anything
    implausible,        // no real touch screen gives such touches for these targets
    not_representable,  // the file's 32-bit values cannot hold the mapping within a pixel
};

// Judges the touches for the targets and the matrix computed from them.
CalRefusal check_calibration(const CalPoint *display_points, const CalPoint *screen_points,
                             const CalMatrix *matrix);

// Whether a touch for target count lands where one of the count touches accepted before it
// lies (a contact bounce, a second tap on one target), so that it is no touch for the next
// target. Distances are judged on the screen: by the device's scale where it is known
// (device_scale, see below; 0 when it is not) and by the accepted touches once there are two.
bool repeats_a_touch(const CalPoint *display_points, const CalPoint *accepted, int count,
                     CalPoint touch, double device_scale);

// The fewest controller units per pixel that a device whose axes span these extents gives in
// any direction of a w x h screen, however it is mounted; 0 when the extents are unknown.
double device_scale(double x_extent, double y_extent, uint32_t w, uint32_t h);

// Whether a touch that lifted this many seconds after the latest accepted one came too soon
// for any hand to have moved to the next target: a bounce or a stray tap.
bool comes_too_soon(double seconds);
