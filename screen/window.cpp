#include "screen/window.h"

#include "core/run_state.h"
#include "screen/resources.h"
#include "screen/xwayland.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <array>
#include <cstring>

Hold hold = Hold::server_grab;

// A property that a window manager left behind on a window since destroyed must not end
// the run through Xlib's default error handler.
static int ignore_error(Display *, XErrorEvent *)
{
    return 0;
}

// A window's property of this type, zero-terminated by Xlib, to be freed with XFree; null
// when the window does not have it.
static unsigned char *get_property(Window w, const char *name, Atom type, unsigned long *items)
{
    Atom actual;
    int format;
    unsigned long after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 16, False, type,
                           &actual, &format, items, &after, &data) == Success &&
        actual == type && *items > 0)
        return data;
    if (data)
        XFree(data);
    return nullptr;
}

enum class Manager { none, wlroots, other };

// Who manages the windows: the window manager names itself on the window that the root's
// _NET_SUPPORTING_WM_CHECK names; wlroots' own calls itself "wlroots wm".
static Manager window_manager()
{
    XSync(display, False);
    const XErrorHandler before = XSetErrorHandler(ignore_error);
    Manager m = Manager::none;
    unsigned long items;
    if (unsigned char *check = get_property(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &items)) {
        const Window wm = *reinterpret_cast<Window *>(check);  // 32-bit items come as longs
        XFree(check);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        if (unsigned char *name = get_property(wm, "_NET_WM_NAME", utf8, &items)) {
            m = strncmp(reinterpret_cast<char *>(name), "wlroots", 7) == 0 ? Manager::wlroots
                                                                           : Manager::other;
            XFree(name);
        }
    }
    XSync(display, False);
    XSetErrorHandler(before);
    return m;
}

static Hold choose_hold()
{
    if (!is_xwayland())
        return Hold::server_grab;
    // Xwayland started on demand may serve this client before the compositor's window
    // manager has named itself: a second for it, asked every 10 ms.
    Manager m = window_manager();
    for (int tries = 0; tries < 100 && m == Manager::none; tries++) {
        usleep(10000);
        m = window_manager();
    }
    return m == Manager::wlroots ? Hold::mapped_last : Hold::fullscreen;
}

// What a compositor and its rules know the window by.
static void name_window()
{
    char *name = const_cast<char *>(program_name());
    XStoreName(display, win, name);
    XClassHint hint = {.res_name = name, .res_class = const_cast<char *>("touchcal")};
    XSetClassHint(display, win, &hint);
}

// Asks the window manager to show the window full-screen above everything else.
static void ask_fullscreen()
{
    const Atom states[2] = {XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False),
                            XInternAtom(display, "_NET_WM_STATE_ABOVE", False)};
    XChangeProperty(display, win, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(states), 2);
}

void map_window()
{
    hold = choose_hold();
    XSetWindowAttributes attr = {};
    attr.background_pixel = BlackPixel(display, screen);
    attr.override_redirect = hold != Hold::fullscreen;  // no window manager decorates or moves it
    attr.event_mask = KeyPressMask | ExposureMask;
    if (hold != Hold::server_grab)
        attr.event_mask |= StructureNotifyMask;  // its map: the keyboard can be grabbed then
    attr.cursor = create_empty_cursor();

    win = XCreateWindow(display, root, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask | CWCursor,
                        &attr);
    if (hold != Hold::server_grab) {
        XSelectInput(display, root, SubstructureNotifyMask);  // others' windows mapped
        name_window();
    }
    if (hold == Hold::fullscreen)
        ask_fullscreen();
    XMapWindow(display, win);
}

// Whether a foreign window's map was answered already, and if not, remembers it. Another
// client that answers our map by mapping its window again (a program that keeps itself on
// top as this one does) gets the top after one round, rather than a fight at every tick.
static bool answered_before(Window w)
{
    static std::array<Window, 8> answered = {};
    static size_t next = 0;
    for (const Window a : answered)
        if (a == w)
            return true;
    answered[next] = w;
    next = (next + 1) % answered.size();
    return false;
}

bool keep_on_top(const XEvent &ev)
{
    // Our window among the root's children: the frame a window manager puts it in, if any.
    static Window top = 0;
    if (ev.type == ReparentNotify && ev.xreparent.window == win) {
        top = ev.xreparent.parent;
        return false;
    }
    if (ev.type != MapNotify || ev.xmap.window == win || ev.xmap.window == top ||
        answered_before(ev.xmap.window))
        return false;
    // Mapped anew, ours is shown last (wlroots) or focused and full-screen again (weston).
    XUnmapWindow(display, win);
    XMapRaised(display, win);
    return true;
}
