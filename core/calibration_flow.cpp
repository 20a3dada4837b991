// The calibration: three touches, one per target, then the coefficients and the file.
#include "core/calibration.h"
#include "core/event_loop.h"
#include "core/flow.h"
#include "core/run_state.h"
#include "programs/variant.h"
#include "screen/paint.h"

#include <unistd.h>

#include <cstdio>

void flow_touch(int32_t x, int32_t y)
{
    if (points_touched > 2)
        return;  // touches after the third change nothing
    idle_time = 0.0;
    points_x[points_touched] = x;
    points_y[points_touched] = y;
    points_touched++;
    draw_graphics();
}

void flow_tick()
{
    if (!job_done)
        point_blink();
}

void flow_repaint()
{
    draw_graphics();
}

static void save_failed()
{
    draw_message("   Save data error!   ");
    XFlush(display);
}

// What the console says when a calibration is refused: what was wrong, and what to do.
static constexpr struct {
    CalRefusal reason;
    const char *line;
} refusal_lines[] = {
    {.reason = CalRefusal::on_one_line,
     .line = "The three touches lie on one line: nothing was saved. Please run the program again."},
    {.reason = CalRefusal::implausible,
     .line = "The three touches lie too close together or too near one line: nothing was saved. "
             "Please run the program again."},
    {.reason = CalRefusal::not_representable,
     .line = "The controller's values cannot be represented in the calibration file: nothing "
             "was saved. Please run the program again."},
};

static void report_refusal(CalRefusal reason)
{
    for (const auto &r : refusal_lines)
        if (r.reason == reason)
            puts(r.line);
}

// Runs at the end of every invocation from the third touch until the file is saved.
static void complete_calibration()
{
    static bool refusal_reported = false;
    for (int i = 0; i < 3; i++)
        screenPtr[i] = {points_x[i], points_y[i]};
    setCalibrationMatrix(displayPtr, screenPtr, matrixPtr);
    // A refused calibration would replace a good one with a file that maps touches wrongly.
    const CalRefusal verdict = check_calibration(displayPtr, screenPtr, matrixPtr);
    if (verdict != CalRefusal::accepted) {
        if (!refusal_reported)
            report_refusal(verdict);  // the touches stay the same, so the reason does too
        refusal_reported = true;
        save_failed();
        return;
    }
    if (save_calibration(calibration_file, matrixPtr) == -1) {
        save_failed();
        return;
    }
    draw_message("   Saving data !   ");
    XFlush(display);
    if (close_device_after_save) {
        close(evfd);
        evfd = -1;  // cleanup_exit closes it only once
    }
    fputs(restart_request, stdout);
    job_done = 1;
    end_soon();
}

void flow_settle()
{
    if (points_touched == 3 && job_done == 0)
        complete_calibration();
}
