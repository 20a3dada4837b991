#include "run/startup.h"

#include "run/event_loop.h"
#include "core/run_state.h"
#include "input/touch.h"
#include "programs/variant.h"
#include "screen/resources.h"
#include "screen/window.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

void ignore_output_signals()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

bool open_device()
{
    evfd = open_touch_device(device_path);
    if (evfd == -1)
        fputs(device_failure, stderr);
    return evfd != -1;
}

// Xlib's own handler ends with status 1 after its message; the run's status says instead
// what became of its work.
static int lost_display(Display *)
{
    fprintf(stderr, "%s: lost the connection to the X server\n", program_name());
    close_touch_device();
    exit(lost_status);
}

void open_display()
{
    XSetIOErrorHandler(lost_display);
    display = XOpenDisplay(nullptr);  // Xlib takes the display from DISPLAY
    if (!display) {
        fprintf(stderr, "%s: cannot connect to X server %s\n", program_name(),
                XDisplayName(nullptr));
        close_touch_device();
        exit(failure_status);
    }
    screen = DefaultScreen(display);
    root = RootWindow(display, screen);
    width = uint32_t(DisplayWidth(display, screen));
    height = uint32_t(DisplayHeight(display, screen));
}

// Xlib keeps the last request that the server answered on its list until a later packet
// arrives, and until then every flush reads the socket once more for further replies to it:
// a second read at every tick of the run. An event sent to our own window is that packet.
static void retire_last_reply()
{
    XEvent ev = {};
    ev.xnoexpose = {.type = NoExpose, .serial = 0, .send_event = True, .display = display,
                    .drawable = win, .major_code = 0, .minor_code = 0};
    XSendEvent(display, win, False, NoEventMask, &ev);  // no mask: it goes to the creator, us
}

void take_screen()
{
    map_window();
    take_keyboard();  // and the server, where a grab holds it and no client has the keyboard

    load_font(&font_info);
    get_gc(win, &gc, font_info);
    get_color();
    XSetWindowBackground(display, win, pixels[0]);
    XClearWindow(display, win);
    retire_last_reply();  // the colours' round trip was the last
}

void run_loop()
{
    discard_input();
    // Each handler goes in before its signal source is armed.
    install_handler(SIGALRM, sig_handler);
    set_timer(0.16);
    register_fasync(evfd, sig_handler);

    for (;;)
        pause();
}
