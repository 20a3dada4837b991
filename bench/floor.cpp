// The floor the programs are measured against: the least an X program of their kind costs.
// It opens a full-screen window, loads the 9x15 font and draws a string; then, for as long
// as an idle run of the programs lasts, it draws the string again at each tick of a timer
// of the programs' period and flushes it, as their loop does, and ends. Given 0 ticks it
// draws once and waits as long without waking. It waits for each tick in sigwait; given
// "handler" it draws in a handler of the timer's signal instead while it sleeps in pause(),
// as the programs do, which shows what their signal-driven loop costs by itself. Given
// "frames" its handler draws at each tick what the programs draw then, the blinking rings
// and the countdown bar, with one plain Xlib call for each line: what the X server's work
// for that screen costs its client, whoever writes it.
//
//   floor [TICKS [handler|frames]]    (95 ticks of 0.16 s unless given)
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

static constexpr long period_us = 160000;
static constexpr int idle_ticks = 95;

static Display *display;
static Window win;
static GC gc;
static volatile sig_atomic_t ticks_seen = 0;
static bool frames = false;
static int width, height;
static unsigned long white, red, black;

static void draw()
{
    static const char text[] = "Touch the targets to calibrate the screen";
    XDrawString(display, win, gc, 100, 100, text, int(strlen(text)));
    XFlush(display);
}

// The programs' frame of a tick, in plain calls: five rings around the first target, one of
// them red, and the countdown bar along the bottom row.
static void draw_frame()
{
    const int step = width / 200, x = width / 6, y = height / 6;
    XSetLineAttributes(display, gc, 1, LineSolid, CapRound, JoinRound);
    for (int i = 0; i < 5; i++) {
        const int r = i * step;
        XSetForeground(display, gc, (ticks_seen + i) % 5 == 0 ? red : white);
        XDrawArc(display, win, gc, x - r, y - r, unsigned(2 * r), unsigned(2 * r), 0, 359 * 64);
    }
    const int split = int(double(width) * ticks_seen * (period_us / 1e6) / 15.0);
    XSetLineAttributes(display, gc, 2, LineSolid, CapRound, JoinRound);
    XSetForeground(display, gc, black);
    XDrawLine(display, win, gc, 0, height - 1, split, height - 1);
    XSetForeground(display, gc, red);
    XDrawLine(display, win, gc, split, height - 1, width, height - 1);
    XFlush(display);
}

static void on_alarm(int)
{
    if (frames)
        draw_frame();
    else
        draw();
    ticks_seen = ticks_seen + 1;
}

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
    frames = argc > 2 && strcmp(argv[2], "frames") == 0;
    const bool handler = frames || (argc > 2 && strcmp(argv[2], "handler") == 0);
    display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask;
    win = XCreateWindow(
        display, RootWindow(display, screen), 0, 0, unsigned(DisplayWidth(display, screen)),
        unsigned(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XFontStruct *font = XLoadQueryFont(display, "9x15");
    if (!font)
        return 1;
    XGCValues values = {};
    values.foreground = WhitePixel(display, screen);
    values.font = font->fid;
    gc = XCreateGC(display, win, GCForeground | GCFont, &values);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    white = WhitePixel(display, screen);
    black = BlackPixel(display, screen);
    XColor c, exact;
    red = XAllocNamedColor(display, DefaultColormap(display, screen), "red", &c, &exact) ? c.pixel
                                                                                       : white;
    XMapRaised(display, win);
    XEvent ev;
    XWindowEvent(display, win, ExposureMask, &ev);  // drawn before the map would be lost

    draw();
    if (handler && ticks > 0) {
        struct sigaction sa = {};
        sa.sa_handler = on_alarm;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &sa, nullptr);
        arm(ticks, true);
        while (ticks_seen < ticks)
            pause();
    } else {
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
    }
    XFreeFont(display, font);
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
