// calibrate and ttycalibrate: device first, then the display, the targets, the window, the
// grabs and the resources; then the handler takes over and main only sleeps.
#include "core/run_state.h"
#include "core/startup.h"
#include "programs/variant.h"

int main(int, char **argv)
{
    progname = argv[0];

    evfd = open_touch_device();
    if (evfd == -1)
        return failure_status;

    open_display();
    place_targets();
    take_screen();
    run_loop();
}
