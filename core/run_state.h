// The state of the one calibration run a process performs, declared in one place.
#pragma once

#include "core/calfile.h"  // CalMatrix

#include <X11/Xlib.h>

#include <cstdint>

struct CalPoint {
    int32_t x;
    int32_t y;
};

extern Display *display;
extern int32_t screen;
extern Window root;
extern Window win;
extern GC gc;
extern XFontStruct *font_info;
extern uint32_t width;
extern uint32_t height;
extern CalPoint displayPtr[3];  // targets in pixels: top left, top right, bottom left
extern CalPoint screenPtr[3];   // the touches for them, in controller units
extern CalMatrix *const matrixPtr;
extern int32_t points_x[3];
extern int32_t points_y[3];
extern int32_t points_touched;  // 0..3; below 3 also the current target
extern int32_t job_done;        // 1 once the calibration file is written
extern double idle_time;        // seconds since the last accepted touch
extern double tick;             // timer period in seconds
extern int evfd;                // the touch device; -1 once closed
extern const char *progname;
extern int exit_status;     // of an orderly end: ESC or the idle timeout (cleanup_exit)
extern int failure_status;  // when the device, the display or the font cannot be opened
extern int lost_status;     // when the connection to the X server is lost

// The program's name without the directory it was started from, as its messages begin.
const char *program_name();

// What the run has come to: from now on every way out of it ends with this status.
void settle_status(int status);

// Places the three targets one sixth of the screen in from its edges.
void place_targets();
