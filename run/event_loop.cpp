#include "run/event_loop.h"

#include "run/flow.h"
#include "core/run_state.h"
#include "input/touch.h"
#include "screen/paint.h"
#include "screen/window.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static constexpr double idle_timeout = 15.0;
static constexpr double clock_after_saving = 13.0;  // leaves about two seconds
// Bounds the reads of one signal, so that neither signal holds off the other.
static constexpr int max_reads_per_signal = 64;
// Bounds the discard at start-up; a device that never runs dry (/dev/zero) ends it.
static constexpr int max_stale_reads = 4096;

void cleanup_exit()
{
    XUnloadFont(display, font_info->fid);
    XUngrabServer(display);  // the server grab goes before the keyboard grab
    XUngrabKeyboard(display, CurrentTime);
    XFreeGC(display, gc);
    XCloseDisplay(display);  // frees the window, cursor and colours with the connection
    close_touch_device();
    exit(exit_status);  // not _exit: standard output must be flushed
}

static bool keyboard_held = false;

bool take_keyboard()
{
    const int grab = XGrabKeyboard(display, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    keyboard_held = grab == GrabSuccess;
    static bool said = false;
    if (keyboard_held) {
        if (hold == Hold::server_grab)
            XGrabServer(display);
    } else if (grab != GrabNotViewable && !said) {  // not mapped yet: taken once it is
        fprintf(stderr, "%s: another client has the keyboard; ESC works once it lets go\n",
                program_name());
        said = true;
    }
    return keyboard_held;
}

// Sets the idle clock so that the timeout ends the run about two seconds from now.
static void end_soon()
{
    idle_time = clock_after_saving;
    update_timer();
}

static bool input_waiting()
{
    struct pollfd p = {.fd = evfd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Whether the last reads stopped at their bound with the device perhaps still readable.
// Set at the start for what came before the device could announce it (or where it never
// announces, as /dev/zero).
static bool input_left = true;

// A signal announces input arriving, not input waiting: two batches that arrive together
// bring one signal, and a device that hangs up or goes away polls readable without ever
// announcing again. So a signal reads on while the device holds more, a bounded number of
// times, and what it leaves is taken by the next ticks until none is left: a dead device
// costs a few failed reads per tick instead of the timer, and a quiet one no read at all.
static void take_input()
{
    int calls = 0;
    for (; calls < max_reads_per_signal && input_waiting(); calls++) {
        int32_t x, y;
        if (get_events(&x, &y) == 0)
            flow_touch(x, y, touch_time());
    }
    input_left = calls == max_reads_per_signal;
}

static void timer_path()
{
    flow_tick();
    update_timer();
    if (idle_time >= idle_timeout)  // tested before the step, so the 95th signal ends an idle run
        cleanup_exit();
    idle_time += tick;
    if (input_left)
        take_input();
    XFlush(display);
    if (!keyboard_held)
        take_keyboard();  // ESC counts from the tick that takes it
    process_event();
}

void sig_handler(int signum)
{
    // The handler runs with both signals blocked (install_handler), so this never finds
    // itself set; it stays as a guard should a handler ever be installed without that mask.
    static volatile sig_atomic_t is_busy = 0;
    if (is_busy)
        return;
    is_busy = 1;
    if (signum == SIGALRM)
        timer_path();
    else if (signum == SIGIO)
        take_input();
    if (flow_settle() == Settled::end_soon)
        end_soon();
    is_busy = 0;
}

void install_handler(int signum, void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGALRM);
    sigaddset(&sa.sa_mask, SIGIO);
    sa.sa_flags = SA_RESTART;
    sigaction(signum, &sa, nullptr);
}

void set_timer(double seconds)
{
    const long whole = long(seconds);
    const long micro = long((seconds - double(whole)) * 1000000);
    struct itimerval it = {};
    it.it_value.tv_sec = it.it_interval.tv_sec = whole;
    it.it_value.tv_usec = it.it_interval.tv_usec = micro;
    setitimer(ITIMER_REAL, &it, nullptr);
    tick = seconds;  // the period itself, not its split
}

void discard_input()
{
    int32_t x, y;
    for (int calls = 0; calls < max_stale_reads && input_waiting(); calls++)
        get_events(&x, &y);
}

int register_fasync(int fd, void (*handler)(int))
{
    install_handler(SIGIO, handler);
    fcntl(fd, F_SETOWN, getpid());
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
    return 0;
}

void process_event()
{
    // The tick's flush has read what the server sent: with nothing queued, the searches
    // below would only read again, four times, to find nothing.
    if (QLength(display) == 0)
        return;
    XEvent ev;
    while (XCheckWindowEvent(display, win, -1L, &ev)) {
        if (ev.type == KeyPress) {
            // The unshifted keysym of the key, as XKeycodeToKeysym(..., 0) gave it.
            if (XkbKeycodeToKeysym(display, KeyCode(ev.xkey.keycode), 0, 0) == XK_Escape) {
                puts("Aborted");
                cleanup_exit();
            }
        } else if (ev.type == Expose) {
            flow_repaint();  // every exposure repaints, whatever its count
        } else if (ev.type == MapNotify && !keyboard_held) {
            take_keyboard();  // a window manager maps it when it is ready
        }
    }
    if (hold == Hold::server_grab)
        return;
    while (XCheckWindowEvent(display, root, SubstructureNotifyMask, &ev))
        if (keep_on_top(ev))
            keyboard_held = false;  // the unmap ended the grab; the map takes it again
}
