// What a run does with what the event loop hands it. The loop, the start-up and the
// back-ends are shared; each program links one flow: the calibration (calibrate,
// ttycalibrate) or the test screen (caltest, ttycaltest).
#pragma once

#include <cstdint>

// A touch from the back-end, in controller units, and when it was given (the back-end's
// touch_time).
void flow_touch(int32_t x, int32_t y, double when);

// Every timer signal, before the countdown bar: the next frame of what blinks.
void flow_tick();

// An exposure: everything the screen shows.
void flow_repaint();

// What a flow answers at the end of an invocation: whether its work is done, so that the
// run ends soon. The loop owns the clock; a flow says so once.
enum class Settled { going_on, end_soon };

// The end of every handler invocation, once the signal's work is done.
Settled flow_settle();
