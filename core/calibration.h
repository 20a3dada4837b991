// The result of a run: the coefficients and the calibration file that carries them.
#pragma once

#include "core/run_state.h"

#include <cstddef>

// Fills *matrix so that each touch maps onto its target.
void setCalibrationMatrix(const CalPoint *display_points, const CalPoint *screen_points,
                          CalMatrix *matrix);

// The file's text: det, xa, xb, xc, ya, yb, yc, each followed by a comma, nothing else.
// Returns its length; the buffer needs 85 bytes.
int format_calibration(const CalMatrix *matrix, char *text, size_t size);

// Replaces the calibration file at path (or the file its symbolic link names) with the
// matrix, all at once: 0 once the new text is on disk, -1 with the old file untouched.
int save_calibration(const char *path, const CalMatrix *matrix);
