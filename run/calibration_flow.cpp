// The calibration: three touches, one per target, then the coefficients and the file.
#include "core/calfile.h"
#include "core/calibration.h"
#include "run/calibration_status.h"
#include "run/flow.h"
#include "core/run_state.h"
#include "input/touch.h"
#include "programs/variant.h"
#include "screen/paint.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The device's own scale, where it tells its axes: bounces are judged on the screen from the
// first touch on.
static double scale_of_device()
{
    double x_extent, y_extent;
    touch_axes(&x_extent, &y_extent);
    return device_scale(x_extent, y_extent, width, height);
}

void flow_touch(int32_t x, int32_t y, double when)
{
    static double last_taken = 0;  // when the latest accepted touch was given
    if (points_touched > 2)
        return;  // touches after the third change nothing
    // No hand gives these for the next target: the same target stays current, the clock
    // runs on. Either would otherwise be saved as a calibration that misses its targets.
    if (points_touched > 0 && comes_too_soon(when - last_taken))
        return;  // a bounce or a stray tap, wherever it lies
    CalPoint accepted[3];
    for (int i = 0; i < points_touched; i++)
        accepted[i] = {points_x[i], points_y[i]};
    if (repeats_a_touch(displayPtr, accepted, points_touched, {x, y}, scale_of_device()))
        return;  // a bounce or a second tap on a target already touched
    last_taken = when;
    idle_time = 0.0;
    points_x[points_touched] = x;
    points_y[points_touched] = y;
    points_touched++;
    XBell(display, 0);  // the beep the instructions promise, at the server's volume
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

static void show_message(const char *text)
{
    draw_message(text);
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

// Said once, at the first failed attempt: the later ones fail the same way or save.
static void report_save_failure(int err)
{
    static bool reported = false;
    if (!reported)
        fprintf(stderr, "Cannot save the calibration to %s: %s\n", calibration_file,
                strerror(err));
    reported = true;
}

// The three touches, judged once: the coefficients are theirs, and so is the verdict.
static CalRefusal judge_touches()
{
    for (int i = 0; i < 3; i++)
        screenPtr[i] = {points_x[i], points_y[i]};
    setCalibrationMatrix(displayPtr, screenPtr, matrixPtr);
    // A refused calibration would replace a good one with a file that maps touches wrongly.
    const CalRefusal verdict = check_calibration(displayPtr, screenPtr, matrixPtr);
    if (verdict != CalRefusal::accepted) {
        report_refusal(verdict);
        settle_status(calibration_refused);
    }
    return verdict;
}

// Saves the accepted coefficients; a failure leaves the run to try again at the next signal.
static Settled save_touches()
{
    if (calfile::save(calibration_file, matrixPtr) == -1) {
        report_save_failure(errno);
        settle_status(calibration_not_saved);
        show_message("   Save data error!   ");
        return Settled::going_on;
    }
    settle_status(calibration_done);
    show_message("   Saving data !   ");
    if (close_device_after_save)
        close_touch_device();  // once: cleanup_exit finds it closed
    fputs(restart_request, stdout);
    job_done = 1;
    return Settled::end_soon;
}

// From the third touch until the file is saved: a refused calibration is never retried, its
// box drawn again at every signal as the save's is, so that no exposure leaves it covered.
Settled flow_settle()
{
    static bool judged = false;
    static CalRefusal verdict = CalRefusal::accepted;
    if (points_touched < 3 || job_done)
        return Settled::going_on;
    if (!judged)
        verdict = judge_touches();
    judged = true;
    if (verdict != CalRefusal::accepted) {
        show_message("   Touches refused!   ");
        return Settled::going_on;
    }
    return save_touches();
}
