// calibrate and ttycalibrate: device first, then the display, the targets, the window, the
// grabs and the resources; then the handler takes over and main only sleeps.
#include "run/calibration_status.h"
#include "core/run_state.h"
#include "run/startup.h"

#include <cstdio>

int main(int, char **argv)
{
    // A log or a pipe gets each line as it is said, not when the process ends: a signal
    // that ends the run would lose the buffer.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    progname = argv[0];
    ignore_output_signals();
    failure_status = calibration_cannot_start;
    exit_status = calibration_done;  // ESC and the timeout before the third touch
    lost_status = calibration_display_lost;

    if (!open_device())
        return failure_status;

    open_display();
    place_targets();
    take_screen();
    run_loop();
}
