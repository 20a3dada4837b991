// What the test screen shows beside what it shares with the calibration screen (the rings,
// the message box, the countdown bar). No function here flushes: the handler does.
#pragma once

#include "core/calfile.h"
#include "core/run_state.h"

// The test's instruction box, where the calibration's stands, clear of these targets where
// a small screen leaves room.
void draw_verification_text(const CalPoint *targets, int count);

// Clears the instructions away for the verdict, which takes their place.
void wipe_verification_text();

// The verdict, clear of the targets and of where the touches landed (count of them) where
// the screen leaves room; the lines and the landings never change once it is shown.
void draw_verdict(const char *const lines[3], const calfile::Point *landings, int count);

// A tested target: a thin white cross on it, a thin line to where the touch landed, and a
// cross there, green within the tolerance and red beyond it.
void draw_landing(CalPoint target, calfile::Point landing, bool within);
