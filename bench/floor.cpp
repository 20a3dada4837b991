// The floor the programs are measured against: the least an X program of their kind costs.
// It opens a full-screen window, loads the 9x15 font and draws a string; then, for as long
// as an idle run of the programs lasts, it draws the string again at each tick of a timer
// of the programs' period and flushes it, as their loop does, and ends. Given 0 ticks it
// draws once and waits as long without waking.
//
//   floor [TICKS]    (95 ticks of 0.16 s unless given)
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

static constexpr long period_us = 160000;
static constexpr int idle_ticks = 95;

// A timer of count periods, or one of that length when repeat is false.
static void arm(long count, bool repeat)
{
    struct itimerval it = {};
    const long us = repeat ? period_us : count * period_us;
    it.it_value = {.tv_sec = us / 1000000, .tv_usec = us % 1000000};
    if (repeat)
        it.it_interval = it.it_value;
    setitimer(ITIMER_REAL, &it, nullptr);
}

int main(int argc, char **argv)
{
    const int ticks = argc > 1 ? atoi(argv[1]) : idle_ticks;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask;
    const Window win = XCreateWindow(
        display, RootWindow(display, screen), 0, 0, unsigned(DisplayWidth(display, screen)),
        unsigned(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XFontStruct *font = XLoadQueryFont(display, "9x15");
    if (!font)
        return 1;
    XGCValues values = {};
    values.foreground = WhitePixel(display, screen);
    values.font = font->fid;
    const GC gc = XCreateGC(display, win, GCForeground | GCFont, &values);
    XMapRaised(display, win);
    XEvent ev;
    XWindowEvent(display, win, ExposureMask, &ev);  // drawn before the map would be lost

    static const char text[] = "Touch the targets to calibrate the screen";
    const auto draw = [&] {
        XDrawString(display, win, gc, 100, 100, text, int(strlen(text)));
        XFlush(display);
    };
    draw();
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    arm(ticks ? ticks : idle_ticks, ticks > 0);
    int signum;
    for (int k = 0; k < (ticks ? ticks : 1); k++) {
        sigwait(&alarm, &signum);
        if (ticks)
            draw();
    }
    XFreeFont(display, font);
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
