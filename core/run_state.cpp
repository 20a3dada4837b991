/*
 * Holds the state that the flows and the touch back-ends share; width and height must be set
 * before place_targets reads them.
 */
#include "core/run_state.h"

#include <cstring>

Display *display = nullptr;
int32_t screen = 0;
Window root = 0;
Window win = 0;
GC gc = nullptr;
XFontStruct *font_info = nullptr;
uint32_t width = 0;
uint32_t height = 0;
CalPoint displayPtr[3] = {};
CalPoint screenPtr[3] = {};
int32_t points_x[3] = {};
int32_t points_y[3] = {};
int32_t points_touched = 0;
int32_t job_done = 0;
double idle_time = 0.0;
double tick = 0.0;
int evfd = 0;
const char *progname = nullptr;
int exit_status = 0;
int failure_status = 1;
int lost_status = 1;

const char *program_name()
{
    const char *slash = progname ? strrchr(progname, '/') : nullptr;
    // Falls back to an empty string, so callers can print the result with %s even while progname
    // is null.
    return slash ? slash + 1 : progname ? progname : "";
}

void settle_status(int status)
{
    exit_status = status;
    lost_status = status;
}

void place_targets()
{
    // Unsigned arithmetic, 5 * size formed before the division.
    displayPtr[0] = {int32_t(width / 6), int32_t(height / 6)};
    // Dividing last keeps the remainder: width 1024 gives 5120 / 6 = 853, while 5 * (1024 / 6)
    // gives 850.
    displayPtr[1] = {int32_t(5 * width / 6), int32_t(height / 6)};
    displayPtr[2] = {int32_t(width / 6), int32_t(5 * height / 6)};
}
